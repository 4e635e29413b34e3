#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// What a kiosk's answers mean, as values: each function takes what arrived (and the little it
// needs to know of the kiosk) and returns what follows from it, without touching the kiosk
// record, the window or the log. TKiosk applies an outcome (repeat guards, colour, lines, the
// task, the poll's verdict) in one place; both polling engines go through it, and tests can
// judge answers without a kiosk.
namespace KioskAnswers {

// One log line an answer calls for. SameAs: lines that agree in their first SameAs characters
// count as the same line for the repeat guard (all of them when negative).
struct TLine {
    QString Text;
    bool IsTech = false;
    qsizetype SameAs = -1;
    bool operator==(const TLine&) const = default;
};

// The colour an answer gives the circle.
enum class TColor {
    Unchanged,
    // Green unless the kiosk's task is on the console (then it stays yellow).
    HealthyUnlessTask,
    TaskReceived,
    Failure,
};

// Whether the kiosk was reached: the back-off's input. Only a kiosk that cannot be reached
// waits; one that answers is polled at its pace whatever it answers (a wrong answer too), so
// that its tasks come without delay once its answers are right again.
enum class TVerdict {
    None,      // nothing to say: a time-out, which has waited already
    Answered,  // an answer arrived, right or wrong: a back-off ends
    Unreached, // no answer (no connection, refused, reset, a transport error, a request that
               // could not be made): the kiosk waits
};

// What happens to the kiosk's task.
enum class TTaskChange {
    None,     // nothing, or the task the window holds already
    Show,     // a new task is handed to the window
    Withdraw, // the kiosk's task is withdrawn
    Replace,  // another id: the previous task is withdrawn, then the new one handed over
};

// A task as the kiosk sent it.
struct TTaskFields {
    QString Id;
    QString Name;
    QString Value;
    bool Matched = false;
    bool operator==(const TTaskFields&) const = default;
};

struct TOutcome {
    TColor Color = TColor::Unchanged;
    std::vector<TLine> Lines;
    TVerdict Verdict = TVerdict::None;
    TTaskChange Task = TTaskChange::None;
    // The task to hand over (Show, Replace), and the id named in the new-task line.
    TTaskFields NewTask;
    // The state the repeat guard enters (TRepeatGuard::Digest); none: the guard is left as is.
    std::optional<quint64> RepeatKey;
    // Another task than the one last seen: the repeat guard starts over before entering.
    bool RepeatReset = false;
    // The status answer is "ok" (it may be taken again without judging it anew).
    bool StatusOk = false;
    // The task answer was understood (a task, or nothing to offer): a lasting request error
    // ends with it. A wrong answer is an answer, but leaves that error standing.
    bool Understood = false;
    // The task fetch's request failed: its error text becomes the kiosk's lasting error.
    std::optional<QString> LastError;
};

// What the kiosk knows that a task answer is judged against.
struct TTaskContext {
    QString Name;
    // The id of the task the kiosk handed over and has not withdrawn; empty if none.
    QString ActiveTaskId;
    // The window still holds that task.
    bool WindowHoldsTask = false;
    // The kiosk's lasting request error (logged once until a fetch succeeds); empty if none.
    QString LastError;
};

// The status check's answer: Body decoded by the charset named in ContentType (UTF-8 when
// none). ReceivedBytes, when not negative: the answer was over the cap and Body is its
// beginning (never "ok"). Never throws: a body that cannot be looked at is red, no line.
TOutcome JudgeStatus(const QString& Name, const QByteArray& Body, const QByteArray& ContentType,
                     qint64 ReceivedBytes = -1);
// The status check's request failed (TimedOut: it waited already) or could not be made.
TOutcome JudgeStatusFailure(bool TimedOut);

// The task fetch's answer: a task, a withdrawal or nothing. Failures in processing are lines
// and a red circle; an error in decoding the body itself is thrown (JudgeUnreadableTask).
TOutcome JudgeTask(const TTaskContext& Kiosk, const QByteArray& Body,
                   const QByteArray& ContentType);
// The task fetch's request failed (not its answer): red, the task withdrawn, the error logged
// when it is not the lasting one already; a time-out changes nothing.
TOutcome JudgeTaskFailure(const TTaskContext& Kiosk, const QString& Error, bool TimedOut);
// The task fetch's answer arrived but could not be taken (its body not decoded): the same as a
// failed request, except that the kiosk answered and so does not wait.
TOutcome JudgeUnreadableTask(const TTaskContext& Kiosk, const QString& Error);

} // namespace KioskAnswers
