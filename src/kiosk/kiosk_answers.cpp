#include "kiosk/kiosk_answers.h"

#include "kiosk/poll_state.h"
#include "platform/http_client.h"
#include "platform/json_utils.h"
#include "platform/text_utils.h"

#include <stdexcept>
#include <string>

namespace KioskAnswers {

namespace {

// The kiosk's field reader: the textual value of member FieldName, or empty; a null object, a
// missing member and a failed lookup each add an ordinary line.
QString JsonValue(TOutcome& Outcome, const rapidjson::Value* JSONObject, const QString& FieldName) {
    QString Result;
    try {
        switch (Platform::LookupJsonText(JSONObject, FieldName, Result)) {
        case Platform::TJsonLookup::NoObject:
            Outcome.Lines.push_back(
                {QStringLiteral("Ошибка определения объекта JSON при получении поля ") +
                 FieldName});
            break;
        case Platform::TJsonLookup::Missing:
            Outcome.Lines.push_back({QStringLiteral("Ошибка определения значения поля ") +
                                     FieldName + QStringLiteral(" объекта JSON")});
            break;
        case Platform::TJsonLookup::Found:
            break;
        }
    } catch (const std::exception& E) {
        Result.clear();
        Outcome.Lines.push_back(
            {QStringLiteral("Ошибка JSONObject->GetValue - ") + QString::fromUtf8(E.what())});
    }
    return Result;
}

QString DecodedText(const QByteArray& Body, const QByteArray& ContentType) {
    Platform::THttpResult Answer;
    Answer.Ok = true;
    Answer.Body = Body;
    Answer.ContentType = ContentType;
    return Answer.Text();
}

// The beginning of an answer that was read only up to its cap, as it goes into a log line: at
// most LOG_EXCERPT_LENGTH characters (a surrogate pair is never split).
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

// What was read and what had arrived when reading stopped.
QString CutAnswerMarker(qint64 Received, qint64 Kept) {
    return QStringLiteral(" …[ответ больше %1 байт, чтение прервано после %2 байт]")
        .arg(Kept)
        .arg(Received);
}

} // namespace

TOutcome JudgeStatus(const QString& Name, const QByteArray& Body, const QByteArray& ContentType,
                     qint64 ReceivedBytes) {
    TOutcome Outcome;
    // Whatever it says, the kiosk answered: red and its line when it is not "ok", but polled at
    // its pace.
    Outcome.Verdict = TVerdict::Answered;
    try {
        // The same answer is the same state: its lines are written once.
        Outcome.RepeatKey = TRepeatGuard::Digest(QByteArrayView(Body));
        const QString Text = DecodedText(Body, ContentType);
        // An answer cut at the cap is never "ok": it was larger than any status answer.
        if (ReceivedBytes < 0) {
            if (const auto Document = Platform::ParseJsonBounded(Text, Platform::MAX_JSON_TOKENS)) {
                if (JsonValue(Outcome, Document.get(), QStringLiteral("status")) ==
                    QStringLiteral("ok")) {
                    Outcome.Color = TColor::HealthyUnlessTask;
                    Outcome.StatusOk = true;
                    return Outcome;
                }
            }
        }
        Outcome.Color = TColor::Failure;
        const QString Line = Name + QStringLiteral(" не отвечает на пинг. Вернулся ответ: ");
        if (ReceivedBytes < 0) {
            Outcome.Lines.push_back({Line + Platform::LogExcerpt(Platform::TrimControls(Text))});
        } else {
            // How much had arrived differs from one poll to the next; the cut answer is the
            // same line.
            const QString Start = CutAnswerStart(Text);
            Outcome.Lines.push_back({Line + Start + CutAnswerMarker(ReceivedBytes, Body.size()),
                                     false, Line.size() + Start.size()});
        }
    } catch (...) {
        // A body that cannot even be looked at: red, nothing more logged; an answer all the same.
        Outcome.Color = TColor::Failure;
        Outcome.Verdict = TVerdict::Answered;
        Outcome.StatusOk = false;
    }
    return Outcome;
}

TOutcome JudgeStatusFailure(bool TimedOut) {
    // No connection, a time-out or any other transport failure: red, nothing logged. A time-out
    // has waited already; anything else makes the kiosk wait.
    TOutcome Outcome;
    Outcome.Color = TColor::Failure;
    Outcome.RepeatReset = true;
    Outcome.Verdict = TimedOut ? TVerdict::None : TVerdict::Unreached;
    return Outcome;
}

TOutcome JudgeTask(const TTaskContext& Kiosk, const QByteArray& Body,
                   const QByteArray& ContentType) {
    TOutcome Outcome;
    // An answer, whatever it holds: the kiosk is polled at its pace. Only an answer understood
    // ends a lasting request error.
    Outcome.Verdict = TVerdict::Answered;
    static const quint64 EMPTY_ANSWER = TRepeatGuard::Digest(QStringLiteral("{}"));
    // A kiosk with nothing to offer answers "{}" poll after poll: taken without decoding and
    // parsing it (the same bytes in any charset that keeps ASCII as it is).
    if (Body.size() == 2 && Body == "{}" && !ContentType.contains("harset")) {
        Outcome.RepeatKey = EMPTY_ANSWER;
        Outcome.Task = TTaskChange::Withdraw;
        Outcome.Understood = true;
        return Outcome;
    }
    const QString Text = DecodedText(Body, ContentType);
    try {
        Platform::TJsonParse Parse = Platform::TJsonParse::Ok;
        const auto Document = Platform::ParseJsonBounded(Text, Platform::MAX_JSON_TOKENS, &Parse);
        if (Parse == Platform::TJsonParse::TooManyValues) {
            Outcome.RepeatKey = TRepeatGuard::Digest(QByteArrayView(Body));
            throw std::runtime_error("В ответе больше " +
                                     std::to_string(Platform::MAX_JSON_TOKENS) + " элементов JSON");
        }
        if (!Document) {
            // Not JSON (an empty answer, an error page, broken JSON): nothing is logged and
            // nothing changes.
            return Outcome;
        }
        if (Platform::IsEmptyJsonObject(*Document)) {
            Outcome.RepeatKey = EMPTY_ANSWER;
            Outcome.Task = TTaskChange::Withdraw;
            Outcome.Understood = true;
            return Outcome;
        }
        if (!Document->IsObject()) {
            Outcome.RepeatKey = TRepeatGuard::Digest(QByteArrayView(Body));
            throw std::runtime_error("Ответ не является объектом JSON");
        }
        // The same task again, while the window still holds it, is not queued again.
        QString AnsweredId;
        Platform::LookupJsonText(Document.get(), QStringLiteral("id"), AnsweredId);
        const bool Repeated = AnsweredId == Kiosk.ActiveTaskId && Kiosk.WindowHoldsTask;
        Outcome.RepeatReset = !Repeated; // another task, or this one queued anew
        Outcome.RepeatKey = TRepeatGuard::Digest(QStringLiteral("task ") + AnsweredId);

        TTaskFields& Task = Outcome.NewTask;
        Task.Id = JsonValue(Outcome, Document.get(), QStringLiteral("id"));
        Task.Value = JsonValue(Outcome, Document.get(), QStringLiteral("data"));
        Task.Name = JsonValue(Outcome, Document.get(), QStringLiteral("name"));
        const rapidjson::Value* Matched =
            Platform::FindJsonMember(*Document, QStringLiteral("matched"));
        if (Matched && Matched->IsBool())
            Task.Matched = Matched->GetBool();
        // One task per kiosk: a kiosk that offers another id has given up the task before,
        // which leaves the queue as if withdrawn.
        if (Repeated)
            Outcome.Task = TTaskChange::None;
        else if (!Kiosk.ActiveTaskId.isEmpty() && AnsweredId != Kiosk.ActiveTaskId &&
                 Kiosk.WindowHoldsTask)
            Outcome.Task = TTaskChange::Replace;
        else
            Outcome.Task = TTaskChange::Show;
        Outcome.Color = TColor::TaskReceived;
        Outcome.Lines.push_back({QStringLiteral("Получили новое задание от киоска ") + Kiosk.Name +
                                 QStringLiteral(" (") + Platform::LogExcerpt(Task.Id) +
                                 QStringLiteral(")")});
        Outcome.Understood = true;
    } catch (const std::exception& E) {
        Outcome.Task = TTaskChange::None;
        Outcome.Lines.push_back({QStringLiteral("Ошибка парсинга JSON от киоска ") + Kiosk.Name +
                                     QStringLiteral(" - ") +
                                     Platform::LogExcerpt(QString::fromUtf8(E.what())),
                                 true});
        Outcome.Color = TColor::Failure;
        Outcome.Understood = false;
    }
    return Outcome;
}

TOutcome JudgeTaskFailure(const TTaskContext& Kiosk, const QString& Error, bool TimedOut) {
    TOutcome Outcome;
    if (TimedOut)
        return Outcome; // a time-out changes nothing: no line, no colour, the task stays
    Outcome.Verdict = TVerdict::Unreached;
    Outcome.RepeatKey = TRepeatGuard::Digest(QStringLiteral("error ") + Error);
    Outcome.Color = TColor::Failure;
    if (Kiosk.LastError != Error)
        Outcome.Lines.push_back({QStringLiteral("Получили ошибку от киоска ") + Kiosk.Name +
                                 QStringLiteral(" - ") + Platform::LogExcerpt(Error)});
    Outcome.LastError = Error;
    Outcome.Task = TTaskChange::Withdraw;
    return Outcome;
}

TOutcome JudgeUnreadableTask(const TTaskContext& Kiosk, const QString& Error) {
    TOutcome Outcome = JudgeTaskFailure(Kiosk, Error, false);
    Outcome.Verdict = TVerdict::Answered;
    return Outcome;
}

} // namespace KioskAnswers
