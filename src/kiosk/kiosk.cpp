#include "kiosk/kiosk.h"

#include "kiosk/decision.h"
#include "kiosk/kiosk_answers.h"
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
        // Text and CDATA pieces are joined as bytes and decoded once at the end, so a value broken
        // up by a comment still reads as one. Comments are skipped; a nested element is an error.
        for (pugi::xml_node Part = Field.first_child(); Part; Part = Part.next_sibling()) {
            if (Part.type() == pugi::node_pcdata || Part.type() == pugi::node_cdata)
                Raw += Part.value();
            else if (Part.type() == pugi::node_element)
                throw std::runtime_error("Элемент " + Name.toStdString() +
                                         " содержит разметку вместо текста");
        }
        Text = QString::fromUtf8(Raw);
    }
    // Trimming comes before the replacements, so a "&nbsp;" at either end of the value survives as
    // a real space.
    Text = Platform::TrimControls(Text);
    Text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    Text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return Text;
}

TKiosk::TKiosk(std::shared_ptr<TKioskHost> AMainForm) : MainForm(std::move(AMainForm)) {
    if (MainForm)
        Circle = MainForm->CreateCircle(TKioskState::NotContacted);
}

TKiosk::~TKiosk() = default;

void TKiosk::LoadFromXML(const pugi::xml_node& XMLKiosk) {
    Name = GetXmlValue(XMLKiosk, QStringLiteral("name"));
    URL = GetXmlValue(XMLKiosk, QStringLiteral("url"));
}

void TKiosk::ShowTask(std::unique_ptr<TTask> Task) {
    // The task is this kiosk's: its withdrawal names this kiosk.
    Task->Kiosk = this;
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
        MainForm->ClearTask({this, ActiveTaskId});
    ActiveTaskId.clear();
    QueuedTask.reset();
}

// There is room for one id: a second call before the next poll replaces the first.
void TKiosk::ForgetTask(const QString& TaskId) {
    std::lock_guard Lock(ForgetMutex);
    ForgottenTaskId = TaskId;
}

void TKiosk::TakeForgottenTask() {
    QString TaskId;
    {
        std::lock_guard Lock(ForgetMutex);
        // The swap empties the note as it reads it, so each note is tried once and dropped even
        // when it no longer matches. The lock covers only the swap, not the work on the poll
        // state.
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
    // With SameAs 3 the guard is shown "abc" for the line "abcdef", so a later "abcxyz" counts as
    // the same line. With no guard in force every line is written.
    if (Repeats && !Repeats->FirstTime(SameAs < 0 ? Message : Message.left(SameAs)))
        return;
    if (LogManager)
        LogManager->WriteToLog(Message, IsTech);
}

void TKiosk::Paint(TKioskState State) {
    // A kiosk keeps its state poll after poll: the window hears of changes only.
    const int Code = static_cast<int>(State) + 1;
    if (Painted.exchange(Code, std::memory_order_relaxed) == Code)
        return;
    if (MainForm)
        MainForm->SetKioskState(Circle, State);
}

void TKiosk::ReachFailed(const QString& Error) {
    if (!Poll.Reach)
        return;
    try {
        // Durations need the steady clock, which does not jump when the system time is set; the
        // calendar time is passed alongside it.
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
    if (Poll.Reach->TakeChange() && MainForm)
        MainForm->SetKioskReach(Circle, Poll.Reach->View());
}

QString TKiosk::StatusUrl() const {
    return URL + QStringLiteral("/status");
}

// An id "a/7" gives "/facematch/a%2F7"; with no task the path simply ends in "/facematch/".
QString TKiosk::TaskUrl() const {
    // The id goes into the path percent-encoded (letters, digits, "-", "_", "." and "~" stay),
    // so that whatever a kiosk sends as an id cannot change which path is asked for.
    return URL + QStringLiteral("/facematch/") +
           QString::fromLatin1(QUrl::toPercentEncoding(ActiveTaskId));
}

QString TKiosk::DecisionUrl() const {
    return KioskDecision::DecisionUrl(URL);
}

namespace {

// Points the kiosk's lines at a repeat guard for as long as one answer is taken.
class TRepeatScope {
public:
    // The old pointer is saved before it is overwritten, and the destructor puts it back on every
    // way out, exceptions included, so no guard stays in force after its answer.
    TRepeatScope(TRepeatGuard*& Slot, TRepeatGuard* Guard) : Slot(Slot), Saved(Slot) {
        Slot = Guard;
    }
    ~TRepeatScope() { Slot = Saved; }
    TRepeatScope(const TRepeatScope&) = delete;
    TRepeatScope& operator=(const TRepeatScope&) = delete;

private:
    TRepeatGuard*& Slot;
    TRepeatGuard* Saved;
};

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
        // TakeStatusResult absorbs its own failures, so this is reached when the request itself
        // threw; null stands for that.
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
            Apply(KioskAnswers::JudgeStatusFailure(E.TimedOut()), Poll.StatusRepeats, false);
        } catch (...) {
            Apply(KioskAnswers::JudgeStatusFailure(false), Poll.StatusRepeats, false);
        }
        if (MainForm)
            MainForm->PlaceCalloutUnder(Circle);
    } catch (...) {
        // Nothing of a status check may end the request. A kiosk that answered still keeps its
        // pace.
        if (!Answer || (!Answer->Ok && !Answer->TimedOut))
            Unreached();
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
        TaskRequestFailed(QString::fromUtf8(E.what()), false, true);
    } catch (...) {
        TaskRequestFailed(QStringLiteral("Неизвестная ошибка"), false, true);
    }
}

KioskAnswers::TTaskContext TKiosk::TaskContext() const {
    return {Name, ActiveTaskId, !QueuedTask.expired(), LastError};
}

void TKiosk::TaskRequestFailed(const QString& RequestError, bool TimedOut, bool AnswerArrived) {
    if (TimedOut)
        return; // a time-out changes nothing: no log, no colour, the task stays
    if (!AnswerArrived)
        Unreached(); // before anything else, which might fail
    ReachFailed(Platform::LogExcerpt(RequestError));
    try {
        // Its line is written once by its own rule (LastError), not by the repeat guard.
        const TRepeatScope Scope(Repeats, nullptr);
        Apply(AnswerArrived ? KioskAnswers::JudgeUnreadableTask(TaskContext(), RequestError)
                            : KioskAnswers::JudgeTaskFailure(TaskContext(), RequestError, false),
              Poll.TaskRepeats, true);
    } catch (...) {
    }
}

void TKiosk::TakeTaskAnswer(const QByteArray& Body, const QByteArray& ContentType) {
    const TRepeatScope Scope(Repeats, &Poll.TaskRepeats);
    // An error in decoding the body leaves here: a failed request.
    const KioskAnswers::TOutcome Outcome =
        KioskAnswers::JudgeTask(TaskContext(), Body, ContentType);
    try {
        Apply(Outcome, Poll.TaskRepeats, true);
    } catch (const std::exception& E) {
        Repeats = &Poll.TaskRepeats;
        Log(QStringLiteral("Ошибка парсинга JSON от киоска ") + Name + QStringLiteral(" - ") +
                Platform::LogExcerpt(QString::fromUtf8(E.what())),
            true);
        Paint(TKioskState::Failure);
        Answered(); // an answer all the same: the kiosk keeps its pace
    }
}

void TKiosk::TaskAnswerUnderstood() {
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
            Paint(TKioskState::Healthy);
        Answered();
        return;
    }
    OkStatusBody = QByteArray();
    const TRepeatScope Scope(Repeats, &Poll.StatusRepeats);
    try {
        const KioskAnswers::TOutcome Outcome =
            KioskAnswers::JudgeStatus(Name, Body, ContentType, ReceivedBytes);
        if (Outcome.StatusOk) {
            OkStatusBody = Body;
            OkStatusType = ContentType;
        }
        Apply(Outcome, Poll.StatusRepeats, false);
    } catch (...) {
        // Red, whatever was left undone; an answer all the same: the kiosk keeps its pace.
        Paint(TKioskState::Failure);
        Answered();
    }
}

void TKiosk::Apply(const KioskAnswers::TOutcome& Outcome, TRepeatGuard& Guard, bool TaskFetch) {
    using namespace KioskAnswers;
    if (Outcome.RepeatReset)
        Guard.Reset();
    if (Outcome.RepeatKey)
        Guard.Enter(*Outcome.RepeatKey);
    for (const TLine& Line : Outcome.Lines)
        Log(Line.Text, Line.IsTech, Line.SameAs);
    if (Outcome.LastError)
        LastError = *Outcome.LastError;
    // The window sees a new task before its yellow, and a red circle before the withdrawal.
    if (Outcome.Task == TTaskChange::Show || Outcome.Task == TTaskChange::Replace) {
        auto Task = std::make_unique<TTask>();
        Task->Id = Outcome.NewTask.Id;
        Task->Kiosk = this;
        Task->Value = Outcome.NewTask.Value;
        Task->Name = Outcome.NewTask.Name;
        Task->Matched = Outcome.NewTask.Matched;
        if (Outcome.Task == TTaskChange::Replace && MainForm)
            MainForm->ClearTask({this, ActiveTaskId});
        ShowTask(std::move(Task));
    }
    switch (Outcome.Color) {
    case TColor::Unchanged:
        break;
    case TColor::HealthyUnlessTask:
        if (ActiveTaskId.isEmpty())
            Paint(TKioskState::Healthy);
        break;
    case TColor::TaskReceived:
        Paint(TKioskState::TaskReceived);
        break;
    case TColor::Failure:
        Paint(TKioskState::Failure);
        break;
    }
    if (Outcome.Task == TTaskChange::Withdraw)
        ClearTask();
    switch (Outcome.Verdict) {
    case TVerdict::None:
        break;
    case TVerdict::Answered:
        Answered();
        break;
    case TVerdict::Unreached:
        Unreached();
        break;
    }
    if (TaskFetch && Outcome.Understood)
        TaskAnswerUnderstood();
}

void TKiosk::RequestNotStarted() {
    BeginPoll();
    Unreached();
    EndPoll();
}

bool TKiosk::RequestFinished() const {
    // ExecuteEnded is enough by itself, even while Finished still says no.
    return !RequestThread || RequestThread->Finished() ||
           RequestThread->ExecuteEnded.load(std::memory_order_acquire);
}

// The old thread is released first, so a failure further down leaves RequestThread null and
// RequestFinished true. The kiosk must be owned by a shared_ptr, or shared_from_this throws; the
// new thread's share keeps the record alive while it runs.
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
