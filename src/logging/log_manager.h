#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class TSmtpClient;

// The program's one log. Every module writes through WriteToLog, from any thread. Each line is
// stamped, kept in memory and saved at once to the current log file in "logs" beside the
// executable; a file is closed and a new one started after 10000 lines or 1000000 characters.
// A technical line also mails the newest lines of the log (see SendByMail).
class TLogManager {
public:
    using TClock = std::function<QDateTime()>;
    // Sees each line WriteToLog appends for its caller, with the caller's level.
    using TLineObserver = std::function<void(const QString& Line, bool IsTech)>;

    static constexpr int MAX_LOG_SIZE = 10000;
    static constexpr qsizetype MAX_LOG_LENGTH = 1000000;
    static constexpr qsizetype MAX_LENGTH = 2000;

    TLogManager();
    ~TLogManager();
    TLogManager(const TLogManager&) = delete;
    TLogManager& operator=(const TLogManager&) = delete;

    void WriteToLog(const QString& Message, bool IsTech);
    QString GetLastLog();
    QString NewLogFileName();
    void OpenLogFile();

    void InitSMTP();
    bool SendByMail(const QString& Subject, const QStringList* Attachments, bool Tech);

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

    // Waits for a save under way and keeps every later one from starting, so that the process
    // can end (_exit) without cutting the log file short.
    void HoldForExit();

private:
    QDateTime Now() const;
    QString Stamp() const;
    static QString Normalize(const QString& Message);
    bool AppendLine(const QString& Line);
    void SaveAndRotate();
    bool SaveIncremental(const QByteArray& Tail);
    bool WriteWholeFile(const QString& FileName, const QByteArray& Content);
    bool RewriteInPlace(const QByteArray& Target, const QByteArray& Content);
    void HoldWritten(int Fd, const struct stat& After);
    void Observe(const QString& Line, bool IsTech);
    // open(2) that falls back on the reserved descriptor when every descriptor is taken.
    int OpenFile(const QByteArray& Path, int Flags);
    void KeepReserve();
    void CloseLogFd();
    QByteArray FileContent(qsizetype FirstLine, bool WithHeader, bool Closing);
    QString FallbackFileName() const;

    // Members of the original design, in its order.
    std::unique_ptr<TSmtpClient> IdSMTP;
    QStringList LogStringList;
    QString LogFileName;
    QString MailFrom;
    QString TerminalShortName;
    bool UpToBrake = false;

    std::mutex LogMutex;
    std::mutex MailMutex;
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

    // Mail burst state (shared by every thread, guarded by MailMutex).
    bool BurstStarted = false;
    QDateTime TimeStart;
    int CountPerPeriod = 0;
};

// Writes Text and a line feed to the process's standard output.
void StringToConsol(const QString& Text);
