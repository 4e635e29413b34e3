#pragma once

#include "kiosk/kiosk_answers.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/kiosk_reach.h"
#include "kiosk/poll_state.h"
#include "kiosk/task.h"

#include <QString>

#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class TLogManager;
class TPollSignal;

namespace Platform {
class THttpClient;
struct THttpResult;
enum class THttpKind;
} // namespace Platform
class TRequestThread;

// The cleaned text of the first child element FieldName of XMLNode: the parser's decoded text,
// trimmed of characters with codes 32 or less, then every "&quot;" replaced by a double quote and
// every "&nbsp;" by a space. Empty when there is no such child. Throws std::runtime_error when
// the element holds markup instead of plain text.
QString GetXmlValue(const pugi::xml_node& XMLNode, const QString& FieldName);

// One kiosk from the kiosk list file. Records are created by the polling thread (always through
// std::make_shared) and live until the process ends; an abandoned request keeps its record alive.
//
// ActiveTaskId, LastError and the poll state are written only by whoever runs the kiosk's poll
// (its request thread, or the polling thread); Name, URL, Circle, LogManager and MainForm are not
// written after loading.
class TKiosk : public std::enable_shared_from_this<TKiosk> {
public:
    // The kiosk's current or last request thread; null until the first poll. Owned.
    std::shared_ptr<TRequestThread> RequestThread;
    // Id of the task this kiosk has handed to the console and not yet withdrawn; empty if none.
    QString ActiveTaskId;
    // Not owned; set by the caller right after construction.
    TLogManager* LogManager = nullptr;
    // The window, reached through its host interface.
    std::shared_ptr<TKioskHost> MainForm;
    // Handle of the kiosk's status circle (TKioskHost::CreateCircle).
    int Circle = -1;
    QString Name;
    QString URL;
    // Text of the last request error logged for this kiosk; empty while the connection is fine.
    QString LastError;
    // The task last handed to the window, while the window still holds it (it expires when the
    // window destroys the task): an answer repeating that task is not queued again.
    std::weak_ptr<void> QueuedTask;
    // Pace, back-off, repeat guards and the watch on whether the kiosk answers (Poll.Reach, set
    // by the polling thread before the first request when the operator asks for it).
    TPollState Poll;

    // Wakes the polling thread when this kiosk's request ends; set by the polling thread.
    std::shared_ptr<TPollSignal> PollSignal;
    // Time-outs of the status check and the task fetch, for connecting and for the answer.
    int ConnectTimeoutMs = 60000;
    int ResponseTimeoutMs = 60000;

    // The window has marked the kiosk itself (a failed decision): the next state of a poll is
    // handed over even if the kiosk gave the same one last. Any thread.
    void RepaintNext() { Painted.store(0, std::memory_order_relaxed); }

    // Creates the status circle (grey) through the host.
    explicit TKiosk(std::shared_ptr<TKioskHost> AMainForm);
    ~TKiosk();
    TKiosk(const TKiosk&) = delete;
    TKiosk& operator=(const TKiosk&) = delete;

    // Name = GetXmlValue("name"), then URL = GetXmlValue("url").
    void LoadFromXML(const pugi::xml_node& XMLKiosk);
    // Notes the task's id and hands the task to the window (which owns it from then on).
    void ShowTask(std::unique_ptr<TTask> Task);
    // Withdraws the kiosk's task from the window and forgets its id.
    void ClearTask();
    // A decision about the task TaskId did not reach the kiosk (refused or failed): the record
    // forgets the id, so that the next task fetch asks "/facematch/" without it and a kiosk that
    // still holds the task offers it again. Any thread (the window calls it); it takes effect
    // at the start of the kiosk's next poll, and only while TaskId is still the kiosk's task and
    // the window no longer holds it.
    void ForgetTask(const QString& TaskId);

    // The status check (GET URL + "/status"); absorbs every failure.
    void GetStatus();
    // The task fetch (GET URL + "/facematch/" + the percent-encoded ActiveTaskId); absorbs every
    // failure.
    void GetTask();
    // What the status check makes of its request's result, whoever made the request; null: the
    // request could not be made. Absorbs every failure.
    void TakeStatusResult(const Platform::THttpResult* Answer);
    // What the task fetch makes of its request's result, whoever made the request. Absorbs
    // every failure.
    void TakeTaskResult(const Platform::THttpResult& Answer);
    // A client for the status check or the task fetch, with the kiosk's time-outs.
    Platform::THttpClient PollClient(Platform::THttpKind Kind) const;
    // What the status check makes of an answer that arrived: Body decoded by the charset named
    // in ContentType (UTF-8 when none), then judged, logged and painted. ReceivedBytes, when not
    // negative: the answer was over the cap and Body is its beginning (never "ok"; the line
    // names what had arrived). Absorbs every failure (red circle). TakeStatusResult calls it
    // with the real answer; fuzzing feeds it directly.
    void TakeStatusAnswer(const QByteArray& Body, const QByteArray& ContentType,
                          qint64 ReceivedBytes = -1);
    // What the task fetch makes of an answer that arrived: a task, a withdrawal or nothing.
    // Failures in processing are logged and paint the circle red; an error in decoding the
    // body itself is thrown to TakeTaskResult, which treats it as a failed request (from a kiosk
    // that answered).
    void TakeTaskAnswer(const QByteArray& Body, const QByteArray& ContentType);
    // True when the kiosk may get a new request: none yet, or the last one has ended.
    bool RequestFinished() const;
    // Replaces the kiosk's (finished) request thread by a new one and starts it. Throws when no
    // thread can be had; the caller then counts a failed poll (RequestNotStarted).
    void NewRequest();

    // The frame around one poll: its start sets the pace; a request that got no answer (not a
    // time-out) starts or lengthens the back-off, and an answer of any kind ends it.
    void BeginPoll() {
        TakeForgottenTask();
        Poll.Begin();
    }
    void EndPoll() { Poll.End(); }
    // A request thread that could not be had: the kiosk was not reached.
    void RequestNotStarted();
    // True when pace and back-off let the kiosk be polled at Now.
    bool DueAt(std::chrono::steady_clock::time_point Now) const { return Poll.DueAt(Now); }

    QString StatusUrl() const;
    QString TaskUrl() const;
    // Where decisions about this kiosk's tasks are posted: URL + "/facematch".
    QString DecisionUrl() const;

private:
    // Writes the line, once per state when a repeat guard is in force (see TRepeatGuard); lines
    // that agree in their first SameAs characters (all of them when negative) count as one.
    void Log(const QString& Message, bool IsTech, qsizetype SameAs = -1);
    // The task fetch's request failed (not its answer), or its answer arrived and could not be
    // read (AnswerArrived): logged once per error text, red, the task withdrawn; a time-out
    // changes nothing. Only a request without an answer makes the kiosk wait.
    void TaskRequestFailed(const QString& RequestError, bool TimedOut, bool AnswerArrived = false);
    // A task answer was understood: the end of a lasting error (logged once).
    void TaskAnswerUnderstood();
    // What the kiosk knows that a task answer is judged against.
    KioskAnswers::TTaskContext TaskContext() const;
    // Carries out what an answer (or a failed request) means: the repeat guard's state, the
    // lines (through the guard in force), the task, the colour and the poll's verdict; for the
    // task fetch (TaskFetch) a good answer also ends a lasting error.
    void Apply(const KioskAnswers::TOutcome& Outcome, TRepeatGuard& Guard, bool TaskFetch);
    // Hands the state to the window unless the kiosk is in it already.
    void Paint(TKioskState State);
    void Unreached() { Poll.Unreached(); }
    void Answered() { Poll.Answered(); }

    // Applies a ForgetTask call, on the polling side (BeginPoll).
    void TakeForgottenTask();
    std::mutex ForgetMutex;
    QString ForgottenTaskId; // guarded by ForgetMutex

    // The guard that the lines of the answer being taken go through; null outside.
    TRepeatGuard* Repeats = nullptr;
    // The state last handed to the window, as 1 + its value (0: none yet, or the window marked
    // the kiosk itself).
    std::atomic<int> Painted{0};
    // The status answer last judged "ok" and its content type; null: none.
    QByteArray OkStatusBody;
    QByteArray OkStatusType;
    void ReachFailed(const QString& Error);
    void ReachAnswered();
    void ShowReachHint();
};
