#include "kiosk/kiosk.h"

#include "kiosk/decision.h"
#include "kiosk/poll_signal.h"
#include "kiosk/request_thread.h"
#include "logging/log_manager.h"
#include "platform/http_client.h"
#include "platform/json_utils.h"
#include "platform/text_utils.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

QString GetXmlValue(const pugi::xml_node& XMLNode, const QString& FieldName) {
    const QByteArray Name = FieldName.toUtf8();
    const pugi::xml_node Field = XMLNode.child(Name.constData());
    QString Text;
    if (Field) {
        QByteArray Raw;
        for (pugi::xml_node Part = Field.first_child(); Part; Part = Part.next_sibling()) {
            if (Part.type() == pugi::node_pcdata || Part.type() == pugi::node_cdata)
                Raw += Part.value();
            else if (Part.type() == pugi::node_element)
                throw std::runtime_error("Элемент " + Name.toStdString() +
                                         " содержит разметку вместо текста");
        }
        Text = QString::fromUtf8(Raw);
    }
    Text = Platform::TrimControls(Text);
    Text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    Text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return Text;
}

TKiosk::TKiosk(std::shared_ptr<TKioskHost> AMainForm) : MainForm(std::move(AMainForm)) {
    if (MainForm)
        Circle = MainForm->CreateCircle(KioskColors::NOT_CONTACTED);
}

TKiosk::~TKiosk() = default;

void TKiosk::LoadFromXML(const pugi::xml_node& XMLKiosk) {
    Name = GetXmlValue(XMLKiosk, QStringLiteral("name"));
    URL = GetXmlValue(XMLKiosk, QStringLiteral("url"));
}

void TKiosk::ShowTask(std::unique_ptr<TTask> Task) {
    ActiveTaskId = Task->Id;
    QueuedTask = Task->Queued;
    if (MainForm)
        MainForm->AddTask(std::move(Task));
}

void TKiosk::ClearTask() {
    // With no task handed over (no id, none held by the window) there is nothing to withdraw:
    // the window is not woken for it.
    if (ActiveTaskId.isEmpty() && QueuedTask.expired())
        return;
    Poll.Withdrew();
    if (MainForm)
        MainForm->ClearTask(ActiveTaskId);
    ActiveTaskId.clear();
    QueuedTask.reset();
}

void TKiosk::ForgetTask(const QString& TaskId) {
    std::lock_guard Lock(ForgetMutex);
    ForgottenTaskId = TaskId;
}

void TKiosk::TakeForgottenTask() {
    QString TaskId;
    {
        std::lock_guard Lock(ForgetMutex);
        TaskId.swap(ForgottenTaskId);
    }
    // A task fetch that ended meanwhile may have brought another task, or the same one again
    // (queued anew): that one stands.
    if (!TaskId.isEmpty() && TaskId == ActiveTaskId && QueuedTask.expired()) {
        ActiveTaskId.clear();
        Poll.TaskRepeats.Reset();
    }
}

void TKiosk::Log(const QString& Message, bool IsTech, qsizetype SameAs) {
    if (Repeats && !Repeats->FirstTime(SameAs < 0 ? Message : Message.left(SameAs)))
        return;
    if (LogManager)
        LogManager->WriteToLog(Message, IsTech);
}

void TKiosk::Paint(quint32 Color) {
    // A circle keeps its colour poll after poll: the window hears of changes only.
    if (Painted.exchange(Color, std::memory_order_relaxed) == Color)
        return;
    if (MainForm)
        MainForm->SetCircleColor(Circle, Color);
}

void TKiosk::ReachFailed(const QString& Error) {
    if (!Poll.Reach)
        return;
    try {
        const qint64 Now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        if (const auto Line = Poll.Reach->Failed(Name, Now, QDateTime::currentDateTime(), Error))
            Log(Line->Text, Line->IsTech);
        ShowReachHint();
    } catch (...) {
    }
}

void TKiosk::ReachAnswered() {
    if (!Poll.Reach)
        return;
    try {
        if (const auto Line = Poll.Reach->Answered(Name))
            Log(Line->Text, Line->IsTech);
        ShowReachHint();
    } catch (...) {
    }
}

void TKiosk::ShowReachHint() {
    if (Poll.Reach->TakeHintChange() && MainForm)
        MainForm->SetCircleHint(Circle, Poll.Reach->Hint(Name));
}

QString TKiosk::StatusUrl() const {
    return URL + QStringLiteral("/status");
}

QString TKiosk::TaskUrl() const {
    // The id goes into the path percent-encoded (letters, digits, "-", "_", "." and "~" stay),
    // so that whatever a kiosk sends as an id cannot change which path is asked for.
    return URL + QStringLiteral("/facematch/") +
           QString::fromLatin1(QUrl::toPercentEncoding(ActiveTaskId));
}

QString TKiosk::DecisionUrl() const {
    return KioskDecision::DecisionUrl(URL);
}

QString TKiosk::GetJsonValue(const rapidjson::Value* JSONObject, const QString& FieldName) {
    QString Result;
    try {
        switch (Platform::LookupJsonText(JSONObject, FieldName, Result)) {
        case Platform::TJsonLookup::NoObject:
            Log(QStringLiteral("Ошибка определения объекта JSON при получении поля ") + FieldName,
                false);
            break;
        case Platform::TJsonLookup::Missing:
            Log(QStringLiteral("Ошибка определения значения поля ") + FieldName +
                    QStringLiteral(" объекта JSON"),
                false);
            break;
        case Platform::TJsonLookup::Found:
            break;
        }
    } catch (const std::exception& E) {
        Result.clear();
        Log(QStringLiteral("Ошибка JSONObject->GetValue - ") + QString::fromUtf8(E.what()), false);
    }
    return Result;
}

namespace {

// Points the kiosk's lines at a repeat guard for as long as one answer is taken.
class TRepeatScope {
public:
    TRepeatScope(TRepeatGuard*& Slot, TRepeatGuard& Guard) : Slot(Slot), Saved(Slot) {
        Slot = &Guard;
    }
    ~TRepeatScope() { Slot = Saved; }
    TRepeatScope(const TRepeatScope&) = delete;
    TRepeatScope& operator=(const TRepeatScope&) = delete;

private:
    TRepeatGuard*& Slot;
    TRepeatGuard* Saved;
};

QString Excerpt(const char* Text) {
    return Platform::LogExcerpt(QString::fromUtf8(Text));
}

// The beginning of an answer that was read only up to its cap, as it goes into a log line: at
// most LOG_EXCERPT_LENGTH characters (a surrogate pair is never split), then a marker with what
// was read and what had arrived when reading stopped.
QString CutAnswerStart(const QString& Text) {
    QString Start = Platform::TrimControls(Text.left(Platform::LOG_EXCERPT_LENGTH + 1));
    if (Start.size() > Platform::LOG_EXCERPT_LENGTH) {
        qsizetype Cut = Platform::LOG_EXCERPT_LENGTH;
        if (Start[Cut - 1].isHighSurrogate())
            --Cut;
        Start.truncate(Cut);
    }
    return Start;
}

QString CutAnswerMarker(qint64 Received, qint64 Kept) {
    return QStringLiteral(" …[ответ больше %1 байт, чтение прервано после %2 байт]")
        .arg(Kept)
        .arg(Received);
}

} // namespace

Platform::THttpClient TKiosk::PollClient(Platform::THttpKind Kind) const {
    Platform::THttpClient Client(Kind);
    Client.SetConnectTimeoutMs(ConnectTimeoutMs);
    Client.SetResponseTimeoutMs(ResponseTimeoutMs);
    return Client;
}

void TKiosk::GetStatus() {
    try {
        const Platform::THttpResult Answer =
            PollClient(Platform::THttpKind::KioskStatus).Get(StatusUrl());
        TakeStatusResult(&Answer);
    } catch (...) {
        TakeStatusResult(nullptr);
    }
}

void TKiosk::TakeStatusResult(const Platform::THttpResult* Answer) {
    try {
        try {
            if (!Answer)
                throw std::runtime_error("Запрос не выполнен");
            if (!Answer->Ok) {
                if (!Answer->TimedOut)
                    ReachFailed(Platform::LogExcerpt(Answer->ErrorText));
                throw Platform::THttpError(*Answer);
            }
            ReachAnswered();
            TakeStatusAnswer(Answer->Body, Answer->ContentType,
                             Answer->Truncated ? Answer->ReceivedBytes : -1);
        } catch (const Platform::THttpError& E) {
            // No connection, a time-out or any other transport failure: red, nothing logged.
            // A time-out has waited already; anything else makes the kiosk wait.
            Paint(KioskColors::FAILURE);
            Poll.StatusRepeats.Reset();
            if (!E.TimedOut())
                Failed();
        } catch (...) {
            Paint(KioskColors::FAILURE);
            Poll.StatusRepeats.Reset();
            Failed();
        }
        if (MainForm)
            MainForm->PlaceCalloutUnder(Circle);
    } catch (...) {
        // Nothing of a status check may end the request.
        Failed();
    }
}

void TKiosk::GetTask() {
    try {
        TakeTaskResult(PollClient(Platform::THttpKind::KioskTask).Get(TaskUrl()));
    } catch (const std::exception& E) {
        TaskRequestFailed(QString::fromUtf8(E.what()), false);
    } catch (...) {
        TaskRequestFailed(QStringLiteral("Неизвестная ошибка"), false);
    }
}

void TKiosk::TakeTaskResult(const Platform::THttpResult& Answer) {
    if (!Answer.Ok) {
        TaskRequestFailed(Answer.ErrorText, Answer.TimedOut);
        return;
    }
    try {
        ReachAnswered();
        TakeTaskAnswer(Answer.Body, Answer.ContentType);
    } catch (const std::exception& E) {
        TaskRequestFailed(QString::fromUtf8(E.what()), false);
    } catch (...) {
        TaskRequestFailed(QStringLiteral("Неизвестная ошибка"), false);
    }
}

void TKiosk::TaskRequestFailed(const QString& RequestError, bool TimedOut) {
    if (TimedOut)
        return; // a time-out changes nothing: no log, no colour, the task stays
    Failed();
    ReachFailed(Platform::LogExcerpt(RequestError));
    try {
        Poll.TaskRepeats.Enter(TRepeatGuard::Digest(QStringLiteral("error ") + RequestError));
        Paint(KioskColors::FAILURE);
        if (LastError != RequestError) {
            Log(QStringLiteral("Получили ошибку от киоска ") + Name + QStringLiteral(" - ") +
                    Platform::LogExcerpt(RequestError),
                false);
            LastError = RequestError;
        }
        ClearTask();
    } catch (...) {
    }
}

void TKiosk::TakeTaskAnswer(const QByteArray& Body, const QByteArray& ContentType) {
    const TRepeatScope Scope(Repeats, Poll.TaskRepeats);
    // A kiosk with nothing to offer answers "{}" poll after poll: taken without decoding and
    // parsing it (the same bytes in any charset that keeps ASCII as it is).
    static const quint64 EMPTY_ANSWER = TRepeatGuard::Digest(QStringLiteral("{}"));
    if (Body.size() == 2 && Body == "{}" && !ContentType.contains("harset")) {
        try {
            Poll.TaskRepeats.Enter(EMPTY_ANSWER);
            ClearTask();
            TaskAnswerUnderstood();
        } catch (...) {
        }
        return;
    }
    Platform::THttpResult Answer;
    Answer.Ok = true;
    Answer.Body = Body;
    Answer.ContentType = ContentType;
    const QString Text = Answer.Text();
    try {
        Platform::TJsonParse Outcome = Platform::TJsonParse::Ok;
        const auto Document = Platform::ParseJsonBounded(Text, Platform::MAX_JSON_TOKENS, &Outcome);
        if (Outcome == Platform::TJsonParse::TooManyValues) {
            Poll.TaskRepeats.Enter(TRepeatGuard::Digest(QByteArrayView(Body)));
            throw std::runtime_error("В ответе больше " +
                                     std::to_string(Platform::MAX_JSON_TOKENS) + " элементов JSON");
        }
        if (!Document) {
            // Not JSON: nothing is logged and nothing changes. An empty answer is a kiosk with
            // nothing to say; anything else is a broken answer, and the kiosk waits.
            if (!Platform::TrimControls(Text).isEmpty())
                Failed();
            return;
        }
        if (Platform::IsEmptyJsonObject(*Document)) {
            Poll.TaskRepeats.Enter(EMPTY_ANSWER);
            ClearTask();
        } else {
            if (!Document->IsObject()) {
                Poll.TaskRepeats.Enter(TRepeatGuard::Digest(QByteArrayView(Body)));
                throw std::runtime_error("Ответ не является объектом JSON");
            }
            // The same task again, while the window still holds it, is not queued again.
            QString AnsweredId;
            Platform::LookupJsonText(Document.get(), QStringLiteral("id"), AnsweredId);
            const bool Repeated = AnsweredId == ActiveTaskId && !QueuedTask.expired();
            if (!Repeated)
                Poll.TaskRepeats.Reset(); // another task, or this one queued anew
            Poll.TaskRepeats.Enter(TRepeatGuard::Digest(QStringLiteral("task ") + AnsweredId));

            auto Task = std::make_unique<TTask>();
            Task->Id = GetJsonValue(Document.get(), QStringLiteral("id"));
            Task->Kiosk = this;
            Task->Value = GetJsonValue(Document.get(), QStringLiteral("data"));
            Task->Name = GetJsonValue(Document.get(), QStringLiteral("name"));
            const rapidjson::Value* Matched =
                Platform::FindJsonMember(*Document, QStringLiteral("matched"));
            if (Matched && Matched->IsBool())
                Task->Matched = Matched->GetBool();
            // The window may destroy the task as soon as it has it; keep the id.
            const QString TaskId = Task->Id;
            // One task per kiosk: a kiosk that offers another id has given up the task before,
            // which leaves the queue as if withdrawn.
            if (!Repeated && !ActiveTaskId.isEmpty() && AnsweredId != ActiveTaskId &&
                !QueuedTask.expired() && MainForm)
                MainForm->ClearTask(ActiveTaskId);
            if (!Repeated)
                ShowTask(std::move(Task));
            Paint(KioskColors::TASK_RECEIVED);
            Log(QStringLiteral("Получили новое задание от киоска ") + Name + QStringLiteral(" (") +
                    Platform::LogExcerpt(TaskId) + QStringLiteral(")"),
                false);
        }
        TaskAnswerUnderstood();
    } catch (const std::exception& E) {
        Repeats = &Poll.TaskRepeats;
        Log(QStringLiteral("Ошибка парсинга JSON от киоска ") + Name + QStringLiteral(" - ") +
                Excerpt(E.what()),
            true);
        Paint(KioskColors::FAILURE);
        Failed();
    }
}

void TKiosk::TaskAnswerUnderstood() {
    Answered();
    if (!LastError.isEmpty()) {
        Repeats = nullptr; // written once by its own rule: LastError
        Log(QStringLiteral("Соединение с киоском ") + Name + QStringLiteral(" установлено"), false);
        LastError.clear();
    }
}

void TKiosk::TakeStatusAnswer(const QByteArray& Body, const QByteArray& ContentType,
                              qint64 ReceivedBytes) {
    // The answer last judged "ok", again: the same judgement, without decoding and parsing it
    // anew (a healthy kiosk gives the same few bytes poll after poll).
    if (ReceivedBytes < 0 && !OkStatusBody.isNull() && Body == OkStatusBody &&
        ContentType == OkStatusType) {
        if (ActiveTaskId.isEmpty())
            Paint(KioskColors::HEALTHY);
        Answered();
        return;
    }
    OkStatusBody = QByteArray();
    const TRepeatScope Scope(Repeats, Poll.StatusRepeats);
    try {
        // The same answer is the same state: its lines are written once.
        Poll.StatusRepeats.Enter(TRepeatGuard::Digest(QByteArrayView(Body)));
        Platform::THttpResult Answer;
        Answer.Ok = true;
        Answer.Body = Body;
        Answer.ContentType = ContentType;
        bool Success = false;
        const QString Text = Answer.Text();
        // An answer cut at the cap is never "ok": it was larger than any status answer.
        if (ReceivedBytes < 0) {
            if (const auto Document = Platform::ParseJsonBounded(Text, Platform::MAX_JSON_TOKENS)) {
                if (GetJsonValue(Document.get(), QStringLiteral("status")) ==
                    QStringLiteral("ok")) {
                    Success = true;
                    if (ActiveTaskId.isEmpty())
                        Paint(KioskColors::HEALTHY);
                }
            }
        }
        if (!Success) {
            Paint(KioskColors::FAILURE);
            const QString Line = Name + QStringLiteral(" не отвечает на пинг. Вернулся ответ: ");
            if (ReceivedBytes < 0) {
                Log(Line + Platform::LogExcerpt(Platform::TrimControls(Text)), false);
            } else {
                // How much had arrived differs from one poll to the next; the cut answer is
                // the same line.
                const QString Start = CutAnswerStart(Text);
                Log(Line + Start + CutAnswerMarker(ReceivedBytes, Body.size()), false,
                    Line.size() + Start.size());
            }
            Failed();
        } else {
            OkStatusBody = Body;
            OkStatusType = ContentType;
            Answered();
        }
    } catch (...) {
        // A body that cannot even be looked at counts as no answer: red, nothing logged.
        Paint(KioskColors::FAILURE);
        Failed();
    }
}

void TKiosk::RequestNotStarted() {
    BeginPoll();
    Failed();
    EndPoll();
}

bool TKiosk::RequestFinished() const {
    return !RequestThread || RequestThread->Finished() ||
           RequestThread->ExecuteEnded.load(std::memory_order_acquire);
}

void TKiosk::NewRequest() {
    RequestThread.reset();
    auto Thread = std::make_shared<TRequestThread>();
    Thread->LogManager = LogManager;
    Thread->Kiosk = shared_from_this();
    Thread->PollSignal = PollSignal;
    // Should no thread be made, the kiosk keeps no request and is tried again after its
    // back-off.
    if (PollSignal)
        PollSignal->RequestStarted();
    try {
        Thread->Start();
    } catch (...) {
        if (PollSignal)
            PollSignal->RequestEnded();
        throw;
    }
    RequestThread = std::move(Thread);
}
