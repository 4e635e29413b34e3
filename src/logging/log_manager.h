#pragma once

#include "log_settings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class TMailSender;

// The program's one log. Every module writes through WriteToLog, from any thread. Each line is
// stamped, kept in memory and saved at once to the current log file in "logs" (the folder
// Platform::AppFilePath gives for the layout: beside the executable when portable); a file is
// closed and a new one started after 10000 lines or 1000000 characters. A technical line also mails
// the newest lines of the log: the line is saved first, then its mail is queued for the mail thread
// (TMailSender), so that WriteToLog never waits for SMTP.
class TLogManager {
public:
    using TClock = std::function<QDateTime()>;
    // Sees each line WriteToLog appends for its caller, with the caller's level.
    using TLineObserver = std::function<void(const QString& Line, bool IsTech)>;

    static constexpr int MAX_LOG_SIZE = 10000;
    static constexpr qsizetype MAX_LOG_LENGTH = 1000000;
    static constexpr qsizetype MAX_LENGTH = 2000;

    // Settings: the log's and the mail's keys, as the program read them at start-up.
    explicit TLogManager(const TLogSettings& Settings);
    // With the settings file as it is now (tests and tools that make a log manager alone).
    TLogManager();
    ~TLogManager();
    TLogManager(const TLogManager&) = delete;
    TLogManager& operator=(const TLogManager&) = delete;

    void WriteToLog(const QString& Message, bool IsTech);
    QString GetLastLog();
    QString NewLogFileName();
    void OpenLogFile();

    // Reads the mail settings anew.
    void InitSMTP();
    // Queues one mail with the log extract of this moment and waits for the mail thread to
    // send it; true when the server took it. The console never calls it (WriteToLog queues
    // without waiting); it serves mails with attachments or to other recipients.
    bool SendByMail(const QString& Subject, const QStringList* Attachments, bool Tech);
    // Queues one mail of the operator aids to [escalation] mail_to, with this subject and body,
    // and returns at once (TMailSender::SubmitNotice): no extract, no burst limit; nothing
    // without a mail host or recipients.
    void SendNotice(const QString& Subject, const QString& Body);

    // The settings file's path; the only public member.
    QString IniFileName;

    // --- for tests and diagnostics ---
    // Replaces the clock used for stamps, file names and the mail burst state.
    void SetClock(TClock Clock);
    QString CurrentLogFileName();
    QStringList LinesInMemory();
    // Non-empty lines appended since the manager was made, over all its files.
    qint64 LinesLogged();
    static QString LogDirectory();
    // One observer for every manager of the process (tests); empty: none. It is called while
    // the manager's lock is held, so it must not log itself.
    static void SetLineObserver(TLineObserver Observer);

    // Waits until the mail thread has dealt with every queued mail (tests).
    void WaitForMail();
    // Mails waiting for the mail thread (TMailSender::QueuedMails); any thread, no lock.
    int QueuedMails() const;

    // Waits for a save under way and keeps every later one from starting, so that the process
    // can end (_exit) without cutting the log file short.
    void HoldForExit();

private:
    QDateTime Now() const;
    QString Stamp() const;
    static QString Normalize(const QString& Message);
    bool AppendLine(const QString& Line);
    // WriteToLog's work; returns the line as appended (empty when none was).
    QString Write(const QString& Message, bool IsTech);
    void SaveAndRotate();
    bool SaveIncremental(const QByteArray& Tail);
    bool WriteWholeFile(const QString& FileName, const QByteArray& Content);
    bool RewriteInPlace(const QString& Target, const QByteArray& Content);
    void HoldWritten(int Fd, const struct stat& After);
    void Observe(const QString& Line, bool IsTech);
    // Platform::OpenOwnFile that falls back on the reserved descriptor when every descriptor is
    // taken; a refusal is kept in Refusal.
    int OpenFile(const QString& Path, int Flags);
    void ReportRefusal();
    void KeepReserve();
    void CloseLogFd();
    QByteArray FileContent(qsizetype FirstLine, bool WithHeader, bool Closing);
    QString FallbackFileName() const;

    // Members of the original design, in its order; the mail client and its settings live in
    // the mail sender (Mail, below).
    QStringList LogStringList;
    QString LogFileName;
    bool UpToBrake = false;

    std::mutex LogMutex;
    TClock Clock;

    // What the current log file holds, so that a save only writes what is new.
    qint64 NonEmptyLines = 0;
    qsizetype TextLength = 0; // characters of LogStringList, each line counted with CR LF
    qsizetype SavedLines = 0; // lines of LogStringList already in the file
    bool FileKnown = false;   // the file is as we left it after our last save
    bool Exiting = false;     // HoldForExit was called: no more saves
    // The current file, held open from its first save on, so that a save needs no free
    // descriptor; and one descriptor kept in reserve for opening the next file.
    int LogFd = -1;
    int ReserveFd = -1;
    qint64 FileSize = 0; // its size after our last save
    quint64 FileInode = 0;
    quint64 FileDevice = 0;
    qint64 FileMtimeNs = 0;
    // Stamp of the first save of the current file that failed since the last that worked;
    // empty while saves work.
    QString InterruptedSince;
    // What the save under way refused to write ("<path>: ..."), the refusal last logged (until a
    // save works), and the mail of its line, for Write to queue.
    QString Refusal;
    QString RefusalLogged;
    QStringList RefusalExtract;
    bool RefusalMail = false;

    // The mail thread with its queue, client and burst state. It logs through Write, so it
    // ends (in the destructor) before anything else of the manager.
    std::unique_ptr<TMailSender> Mail;
};

// Writes Text and a line feed to the process's standard output.
void StringToConsol(const QString& Text);
