#include "mail_sender.h"

#include "platform/ini_file.h"
#include "platform/text_utils.h"
#include "smtp_client.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int EXTRACT_LINES = 21;
constexpr qsizetype EXTRACT_LENGTH = 2000;

} // namespace

TMailSender::TMailSender(const TLogSettings& Settings, TLogLine LogLine)
    : IniFileName(Settings.FileName), UpToBrake(Settings.UpToBrake), Log(std::move(LogLine)) {
    UseServer(Settings.Mail);
}

TMailSender::~TMailSender() {
    {
        std::lock_guard Lock(StateMutex);
        Stopping = true;
    }
    Abandon = true;
    Changed.notify_all();
    Worker.Stop();
    // Mails still queued are dropped; whoever waits for one hears false.
    std::lock_guard Lock(StateMutex);
    for (const auto& Job : Queue)
        Job->Result.set_value(false);
}

void TMailSender::InitSMTP() {
    UseServer(TLogSettings::Read(TIniFile(IniFileName)).Mail);
}

void TMailSender::UseServer(const TLogSettings::TMail& Mail) {
    auto NewClient = std::make_shared<TSmtpClient>();
    NewClient->Host = Mail.Host;
    NewClient->Port = Mail.Port;
    NewClient->Username = Mail.Username;
    NewClient->Password = Mail.Password;
    NewClient->CaFile = Mail.CaFile;
    NewClient->Abandon = &Abandon;
    std::lock_guard Lock(StateMutex);
    SmtpClient = std::move(NewClient);
    MailFrom = Mail.MailFrom;
    TerminalShortName = Mail.ShortName;
    Escalation = Recipients(Mail.EscalationRecipients);
}

std::shared_ptr<const TSmtpClient> TMailSender::Client() {
    std::lock_guard Lock(StateMutex);
    return SmtpClient;
}

std::future<bool> TMailSender::Submit(const QString& Subject, const QStringList& Attachments,
                                      bool Tech, const QStringList& ExtractLines,
                                      const QDateTime& Now) {
    auto Job = std::make_unique<TJob>();
    std::future<bool> Result = Job->Result.get_future();
    bool Dropped = false;
    {
        std::lock_guard Lock(StateMutex);
        if (!SmtpClient || SmtpClient->Host.isEmpty() || Stopping) {
            Job->Result.set_value(false);
            return Result;
        }
        // Burst limit: a burst is a run of calls each less than 11 whole seconds after the one
        // before; its fifth technical mail says so in the subject and the later ones are
        // dropped. It counts when the line is written, however long the queue.
        if (!BurstStarted) {
            TimeStart = Now;
            BurstStarted = true;
        }
        if (Tech && CountPerPeriod < std::numeric_limits<int>::max())
            ++CountPerPeriod;
        const qint64 Seconds = TimeStart.msecsTo(Now) / 1000;
        TimeStart = Now;
        if (Seconds > 10)
            CountPerPeriod = 1;
        Job->Subject = Subject;
        if (Tech && CountPerPeriod == 5)
            Job->Subject = QStringLiteral("Множественные ошибки в сервисе");
        if (Tech && CountPerPeriod > 5) {
            Job->Result.set_value(false);
            return Result;
        }
        Job->Attachments = Attachments;
        Job->Tech = Tech;
        Job->Extract = ExtractLines;
        Dropped = !Enqueue(Job);
    }
    return Queued(Job, Dropped, std::move(Result));
}

std::future<bool> TMailSender::SubmitNotice(const QString& Subject, const QString& Body) {
    auto Job = std::make_unique<TJob>();
    std::future<bool> Result = Job->Result.get_future();
    bool Dropped = false;
    {
        std::lock_guard Lock(StateMutex);
        if (!SmtpClient || SmtpClient->Host.isEmpty() || Escalation.isEmpty() || Stopping) {
            Job->Result.set_value(false);
            return Result;
        }
        Job->Notice = true;
        Job->Subject = Subject;
        Job->Body = Body;
        Job->Recipients = Escalation;
        Dropped = !Enqueue(Job);
    }
    return Queued(Job, Dropped, std::move(Result));
}

std::future<bool> TMailSender::Queued(const std::unique_ptr<TJob>& Job, bool Dropped,
                                      std::future<bool> Result) {
    if (Dropped) {
        Job->Result.set_value(false);
        Log(QStringLiteral("Письмо не отправлено: очередь писем переполнена"));
        return Result;
    }
    Changed.notify_all();
    return Result;
}

bool TMailSender::Enqueue(std::unique_ptr<TJob>& Job) {
    if (Queue.size() >= MAX_QUEUED)
        return false;
    Queue.push_back(std::move(Job));
    QueuedCount.store(static_cast<int>(Queue.size()), std::memory_order_relaxed);
    if (!Started) {
        Worker.RunLoop([this] { Run(); });
        Started = true;
    }
    return true;
}

QStringList TMailSender::Recipients(const QString& Text) {
    // An address goes into the envelope between angle brackets and into the To header as it is:
    // one holding a control character, a space or an angle bracket is no address, and would
    // make the server refuse the whole mail (or read more into it than an address).
    const auto IsAddress = [](const QString& Address) {
        return std::none_of(Address.cbegin(), Address.cend(), [](QChar C) {
            return C.unicode() <= 0x20 || C.unicode() == 0x7F ||
                   (C.unicode() >= 0x80 && C.unicode() <= 0x9F) || C == QLatin1Char('<') ||
                   C == QLatin1Char('>') || C.category() == QChar::Separator_Line ||
                   C.category() == QChar::Separator_Paragraph;
        });
    };
    QStringList Addresses;
    for (const QString& Part : Text.split(QLatin1Char(',')))
        if (const QString Address = Part.trimmed(); !Address.isEmpty() && IsAddress(Address))
            Addresses.append(Address);
    return Addresses;
}

void TMailSender::WaitIdle() {
    std::unique_lock Lock(StateMutex);
    Changed.wait(Lock, [this] { return Stopping || (Queue.empty() && !Busy); });
}

void TMailSender::Run() {
    std::unique_lock Lock(StateMutex);
    for (;;) {
        Changed.wait(Lock, [this] { return Stopping || !Queue.empty(); });
        if (Stopping)
            return;
        std::unique_ptr<TJob> Job = std::move(Queue.front());
        Queue.pop_front();
        QueuedCount.store(static_cast<int>(Queue.size()), std::memory_order_relaxed);
        Busy = true;
        Lock.unlock();
        bool Sent = false;
        try {
            Sent = Deliver(*Job);
        } catch (...) {
            // Nothing a mail does may end the mail thread.
        }
        Job->Result.set_value(Sent);
        Lock.lock();
        Busy = false;
        Changed.notify_all();
    }
}

// One mail: two attempts, one right after the other, each a whole exchange on a fresh
// transport. After a failed first attempt the extract gains the connection failure line, as the
// log then holds it after the faulty line.
bool TMailSender::Deliver(TJob& Job) {
    // Recipients are read anew for every mail (TMailSender::Recipients); a notice brings its own.
    QStringList Recipients = Job.Recipients;
    if (!Job.Notice) {
        const TLogSettings::TMail Current = TLogSettings::Read(TIniFile(IniFileName)).Mail;
        Recipients =
            TMailSender::Recipients(Job.Tech ? Current.TechRecipients : Current.PassRecipients);
    }

    std::shared_ptr<const TSmtpClient> Smtp = Client();
    for (int Attempt = 1;; ++Attempt) {
        TSmtpMessage Mail;
        {
            std::lock_guard Lock(StateMutex);
            Mail.FromAddress = Smtp->Username.isEmpty() ? MailFrom : Smtp->Username;
            Mail.Subject =
                Job.Notice ? Job.Subject : TerminalShortName + QStringLiteral(" - ") + Job.Subject;
        }
        Mail.FromName = QStringLiteral("Dalvinest");
        Mail.Recipients = Recipients;
        Mail.Attachments = Job.Attachments;
        Mail.Body = Job.Notice ? Job.Body : ExtractText(Job.Extract, UpToBrake);
        const TSmtpResult Result = Smtp->Send(Mail);
        if (Abandon)
            return false; // the program is ending: nothing more is logged for this mail
        switch (Result.Outcome) {
        case TSmtpResult::TOutcome::Sent:
            return true;
        case TSmtpResult::TOutcome::SendFailed:
            Log(QString());
            Log(QStringLiteral("Ошибка отправки сообщения по электронной почте - ") +
                Result.Message);
            return false;
        case TSmtpResult::TOutcome::ConnectionFailed: {
            const QString Line =
                Log(QStringLiteral("Ошибка соединения с сервером SMTP - ") + Result.Message);
            if (!Line.isEmpty() && !Job.Notice) {
                Job.Extract.append(Line);
                Job.Extract = ExtractLinesOf(Job.Extract, UpToBrake);
            }
            if (Result.Damaged) {
                // The client cannot work as it is: build it again from the settings.
                InitSMTP();
                Smtp = Client();
            }
            if (Attempt >= 2)
                return false;
            break;
        }
        }
    }
}

QStringList TMailSender::ExtractLinesOf(const QStringList& Log, bool UpTo) {
    QStringList Taken;
    qsizetype Length = 0;
    for (qsizetype I = Log.size() - 1; I >= 0; --I) {
        if (Platform::TrimControls(Log[I]).isEmpty())
            break;
        Taken.prepend(Log[I]);
        Length += Log[I].size() + 2;
        if (!UpTo && Taken.size() >= EXTRACT_LINES)
            break;
        // Older lines would fall outside the extract's last 2000 characters.
        if (Length >= EXTRACT_LENGTH)
            break;
    }
    return Taken;
}

QString TMailSender::ExtractText(const QStringList& Lines, bool UpTo) {
    const qsizetype First =
        !UpTo && Lines.size() > EXTRACT_LINES ? Lines.size() - EXTRACT_LINES : 0;
    QString Extract;
    for (qsizetype I = First; I < Lines.size(); ++I)
        Extract += Lines[I] + QStringLiteral("\r\n");
    if (Extract.size() > EXTRACT_LENGTH)
        Extract = Extract.right(EXTRACT_LENGTH);
    return Extract;
}
