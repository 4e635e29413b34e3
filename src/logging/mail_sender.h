#pragma once

#include "log_settings.h"
#include "platform/work_pool.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

class TSmtpClient;

// The log's mail reports, sent on a thread of their own so that no thread that logs ever waits
// for a mail server. Submit (any thread, returns at once) applies the burst limit and queues
// the mail with the log extract as it was when its line was written; the mail thread sends the
// queued mails one at a time, in order, each a full exchange of up to two connection attempts,
// and logs its failures as ordinary lines through the log function it was given.
//
// The mail thread is one loop on the sender's work pool (Platform::TWorkPool, whose ownership
// and stop rules these are), started with the first queued mail: the loop keeps the queue, so
// that the order and the burst limit do not depend on any thread's event loop. The sender stops
// it with its own flag (the exchange under way ends at libcurl's next progress check, about a
// second), then stops the pool, which waits STOP_WAIT_MS at most.
class TMailSender {
public:
    // Logs one ordinary line (an empty message: an empty line) and returns the line as the log
    // holds it. Called on the mail thread, and by Submit for a dropped mail; it must never
    // submit a mail itself.
    using TLogLine = std::function<QString(const QString& Message)>;

    // Queued mails at most; a mail beyond them is dropped and says so in the log. The burst
    // limit keeps the queue short (five mails a burst); the bound holds when faults come just
    // over 10 s apart while every mail waits out its time-outs.
    static constexpr int MAX_QUEUED = 16;
    // How long the end waits for the mail thread, which the abandon flag stops within a second.
    static constexpr int STOP_WAIT_MS = 5000;

    // The client is built from Settings; the settings file they name is read again for the
    // recipients of every mail and for the server keys at a rebuild.
    TMailSender(const TLogSettings& Settings, TLogLine Log);
    // Ends the mail thread. A mail under way is abandoned at its next progress check (about a
    // second); queued mails are dropped. On the thread that made the sender.
    ~TMailSender();
    TMailSender(const TMailSender&) = delete;
    TMailSender& operator=(const TMailSender&) = delete;

    // Reads the server, login, sender and short name from the settings file anew into a new
    // client.
    void InitSMTP();

    // Queues one mail; returns at once. Nothing happens without a host (no count, no time
    // taken). Otherwise Now counts for the burst: a mail held back by it is not queued. The
    // future tells whether the server took the mail (false at once when it is not queued).
    // ExtractLines: the log's newest lines as ExtractLinesOf took them.
    std::future<bool> Submit(const QString& Subject, const QStringList& Attachments, bool Tech,
                             const QStringList& ExtractLines, const QDateTime& Now);

    // The addresses of a recipient text: separated by commas, each trimmed, empty ones and ones
    // holding a control character, a space or an angle bracket left out.
    static QStringList Recipients(const QString& Text);

    // Queues one mail of the operator aids to [escalation] mail_to with its own text (no log
    // extract); returns at once. Not a technical mail: the burst limit neither counts nor holds
    // it back, and nothing happens without a host or recipients. The mail thread sends it in
    // turn and logs its failures as for any mail.
    std::future<bool> SubmitNotice(const QString& Subject, const QString& Body);

    // Mails queued and not yet taken up by the mail thread (the one under way is not counted).
    // Any thread, without the sender's lock: a figure for the operations team, which may be a
    // moment old.
    int QueuedMails() const { return QueuedCount.load(std::memory_order_relaxed); }

    // Waits until every queued mail has been dealt with (tests).
    void WaitIdle();

    // The lines of a log extract, newest last: back from the newest line to the first blank
    // one (not taken), at most 21 unless UpToBrake, and no more than the extract's 2000
    // characters can show.
    static QStringList ExtractLinesOf(const QStringList& Log, bool UpToBrake);
    // The extract's text: each line and CR LF, at most 21 lines unless UpToBrake, cut to its
    // last 2000 characters.
    static QString ExtractText(const QStringList& Lines, bool UpToBrake);

private:
    struct TJob {
        QString Subject;
        QStringList Attachments;
        bool Tech = false;
        QStringList Extract;
        std::promise<bool> Result;
        // A notice (SubmitNotice): its own recipients, subject and body, no extract.
        bool Notice = false;
        QStringList Recipients;
        QString Body;
    };
    // Queues Job (StateMutex held), or says it is dropped.
    bool Enqueue(std::unique_ptr<TJob>& Job);
    // After Enqueue, outside the lock: a job the full queue refused (still in Job) is answered
    // "not sent" at once with one line; a queued one (Job now empty) wakes the mail thread.
    std::future<bool> Queued(const std::unique_ptr<TJob>& Job, bool Dropped,
                             std::future<bool> Result);

    void Run();
    bool Deliver(TJob& Job);
    // A new client for the server, login, sender and short name of Mail.
    void UseServer(const TLogSettings::TMail& Mail);
    std::shared_ptr<const TSmtpClient> Client();

    const QString IniFileName;
    const bool UpToBrake;
    const TLogLine Log;

    std::mutex StateMutex;
    std::condition_variable Changed;
    std::shared_ptr<const TSmtpClient> SmtpClient;
    QString MailFrom;
    QString TerminalShortName;
    // [escalation] mail_to, as addresses.
    QStringList Escalation;
    // Burst state.
    bool BurstStarted = false;
    QDateTime TimeStart;
    int CountPerPeriod = 0;
    // The queue and the mail thread, started with the first queued mail.
    std::deque<std::unique_ptr<TJob>> Queue;
    // Queue's size, written with it under StateMutex, read without it.
    std::atomic<int> QueuedCount{0};
    bool Busy = false;
    bool Stopping = false;
    bool Started = false;
    std::atomic<bool> Abandon{false};
    // Last: stopped before what the mail thread reaches goes.
    Platform::TWorkPool Worker{1, std::chrono::milliseconds(STOP_WAIT_MS)};
};
