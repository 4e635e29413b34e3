#include "kiosk/kiosk.h"

#include "kiosk/decision.h"
#include "kiosk/poll_signal.h"
#include "kiosk/request_thread.h"
#include "logging/log_manager.h"
#include "platform/http_client.h"
#include "platform/json_utils.h"
#include "platform/text_utils.h"

#include <QUrl>

#include <stdexcept>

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
    if (MainForm)
        MainForm->AddTask(std::move(Task));
}

void TKiosk::ClearTask() {
    if (MainForm)
        MainForm->ClearTask(ActiveTaskId);
    ActiveTaskId.clear();
}

void TKiosk::Log(const QString& Message, bool IsTech) const {
    if (LogManager)
        LogManager->WriteToLog(Message, IsTech);
}

void TKiosk::Paint(quint32 Color) const {
    if (MainForm)
        MainForm->SetCircleColor(Circle, Color);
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

void TKiosk::GetStatus() {
    try {
        Platform::THttpClient Client;
        Client.SetConnectTimeoutMs(ConnectTimeoutMs);
        Client.SetResponseTimeoutMs(ResponseTimeoutMs);
        try {
            const Platform::THttpResult Answer = Client.Get(StatusUrl());
            if (!Answer.Ok)
                throw Platform::THttpError(Answer);
            TakeStatusAnswer(Answer.Body, Answer.ContentType);
        } catch (...) {
            // No connection, a time-out or any other transport failure: red, nothing logged.
            Paint(KioskColors::FAILURE);
            LastPingAnswer = QString();
        }
        if (MainForm)
            MainForm->PlaceCalloutUnder(Circle);
    } catch (...) {
        // Nothing of a status check may end the request.
    }
}

void TKiosk::GetTask() {
    QString RequestError;
    bool TimedOut = false;
    try {
        Platform::THttpClient Client;
        Client.SetConnectTimeoutMs(ConnectTimeoutMs);
        Client.SetResponseTimeoutMs(ResponseTimeoutMs);
        const Platform::THttpResult Answer = Client.Get(TaskUrl());
        if (!Answer.Ok) {
            RequestError = Answer.ErrorText;
            TimedOut = Answer.TimedOut;
        } else {
            TakeTaskAnswer(Answer.Body, Answer.ContentType);
            return;
        }
    } catch (const std::exception& E) {
        RequestError = QString::fromUtf8(E.what());
    } catch (...) {
        RequestError = QStringLiteral("Неизвестная ошибка");
    }

    // The request itself failed.
    if (TimedOut)
        return; // a time-out changes nothing: no log, no colour, the task stays
    try {
        Paint(KioskColors::FAILURE);
        if (LastError != RequestError) {
            Log(QStringLiteral("Получили ошибку от киоска ") + Name + QStringLiteral(" - ") +
                    RequestError,
                false);
            LastError = RequestError;
        }
        ClearTask();
    } catch (...) {
    }
}

void TKiosk::TakeTaskAnswer(const QByteArray& Body, const QByteArray& ContentType) {
    Platform::THttpResult Answer;
    Answer.Ok = true;
    Answer.Body = Body;
    Answer.ContentType = ContentType;
    const QString Text = Answer.Text();
    try {
        const auto Document = Platform::ParseJson(Text);
        if (!Document)
            return; // not JSON: nothing is logged and nothing changes
        if (Platform::IsEmptyJsonObject(*Document)) {
            ClearTask();
        } else {
            if (!Document->IsObject())
                throw std::runtime_error("Ответ не является объектом JSON");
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
            ShowTask(std::move(Task));
            Paint(KioskColors::TASK_RECEIVED);
            Log(QStringLiteral("Получили новое задание от киоска ") + Name + QStringLiteral(" (") +
                    TaskId + QStringLiteral(")"),
                false);
        }
        if (!LastError.isEmpty()) {
            Log(QStringLiteral("Соединение с киоском ") + Name + QStringLiteral(" установлено"),
                false);
            LastError.clear();
        }
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка парсинга JSON от киоска ") + Name + QStringLiteral(" - ") +
                QString::fromUtf8(E.what()),
            true);
        Paint(KioskColors::FAILURE);
    }
}

void TKiosk::TakeStatusAnswer(const QByteArray& Body, const QByteArray& ContentType) {
    try {
        Platform::THttpResult Answer;
        Answer.Ok = true;
        Answer.Body = Body;
        Answer.ContentType = ContentType;
        bool Success = false;
        const QString Text = Answer.Text();
        if (const auto Document = Platform::ParseJson(Text)) {
            if (GetJsonValue(Document.get(), QStringLiteral("status")) == QStringLiteral("ok")) {
                Success = true;
                if (ActiveTaskId.isEmpty())
                    Paint(KioskColors::HEALTHY);
            }
        }
        if (!Success) {
            Paint(KioskColors::FAILURE);
            const QString Answer = Platform::TrimControls(Text);
            if (LastPingAnswer.isNull() || Answer != LastPingAnswer) {
                Log(Name + QStringLiteral(" не отвечает на пинг. Вернулся ответ: ") + Answer,
                    false);
                LastPingAnswer = Answer.isNull() ? QStringLiteral("") : Answer;
            }
        } else {
            LastPingAnswer = QString();
        }
    } catch (...) {
        // A body that cannot even be looked at counts as no answer: red, nothing logged.
        Paint(KioskColors::FAILURE);
    }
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
    // Should no thread be made, the kiosk keeps no request and the next pass tries again.
    Thread->Start();
    RequestThread = std::move(Thread);
}
