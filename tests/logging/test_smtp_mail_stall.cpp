// Mail reports against a server that stalls: the threads that log never wait for it.

#include "smtp_mail_fixture.h"

#include "logging/mail_sender.h"

#include <QFile>

#include <chrono>
#include <thread>

namespace {

const QString Attention = QStringLiteral("требует внимания");
const QString Multiple = QStringLiteral("Множественные ошибки в сервисе");

QDateTime At(qint64 Msecs) {
    return QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)).addMSecs(Msecs);
}

QByteArray ReadFile(const QString& Name) {
    QFile File(Name);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Waits (at most 20 s) until Done holds.
template <typename TCondition> bool WaitFor(TCondition Done) {
    for (int Round = 0; Round < 400; ++Round) {
        if (Done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Done();
}

class SmtpStallTest : public SmtpMailTest {
protected:
    void StartHeldServer() {
        HoldFile = Dir.path() + QStringLiteral("/release");
        StartServer(QStringLiteral("server"), 0, QStringLiteral("S3cret-pa55"), HoldFile);
    }
    void Release() {
        QFile File(HoldFile);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    }
    QString HoldFile;
};

} // namespace

// The server takes the mail's content and then says nothing. WriteToLog has returned by then
// (the test goes on while the server holds; had the line waited for its mail, the server would
// have been released only after the client's time-out and the mail would have failed); the
// line is in the file before its mail leaves; the mail that arrives once the server answers
// carries the log as it was when the line was written, not the lines logged meanwhile.
TEST_F(SmtpStallTest, TechnicalLineReturnsWhileTheServerStallsAndItsMailArrivesLater) {
    StartHeldServer();
    WriteSettings(TMailSettings());
    TLogManager Log;
    Log.SetClock([] { return At(0); });

    Log.WriteToLog(QStringLiteral("Киоск 3 не отвечает"), false);
    Log.WriteToLog(QStringLiteral("Сбой решения"), true);
    ASSERT_TRUE(WaitFor([this] { return Server.MailsArrived() == 1; }));
    const QByteArray File = ReadFile(Log.CurrentLogFileName());
    EXPECT_TRUE(File.contains(QStringLiteral("09:05:07 Сбой решения\r\n").toUtf8()))
        << File.toStdString();
    Log.WriteToLog(QStringLiteral("Следующая строка, пока почта ждёт"), false);
    EXPECT_TRUE(Server.Mails().isEmpty());

    Release();
    Log.WaitForMail();
    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 1);
    EXPECT_EQ(Mails[0][QStringLiteral("subject")].toString(),
              QStringLiteral("Касса-7 - ") + Attention);
    EXPECT_EQ(Part(Mails[0], 0)[QStringLiteral("text")].toString(),
              QStringLiteral("14.12.2026 09:05:07 Киоск 3 не отвечает\r\n"
                             "14.12.2026 09:05:07 Сбой решения\r\n"));
    EXPECT_EQ(Log.LinesInMemory().size(), 3); // no failure lines
}

// Seven technical lines 10.9 s apart while the server stalls: the burst is counted as the lines
// are written, and the four mails and the "many faults" mail arrive in order once it answers,
// each with the extract of its own line.
TEST_F(SmtpStallTest, BurstCountsAsLinesAreWrittenAndMailsLeaveInOrder) {
    StartHeldServer();
    WriteSettings(TMailSettings());
    TLogManager Log;
    qint64 Now = 0;
    Log.SetClock([&Now] { return At(Now); });

    for (int Line = 1; Line <= 7; ++Line) {
        Log.WriteToLog(QStringLiteral("Сбой ") + QString::number(Line), true);
        Now += 10900;
    }
    ASSERT_TRUE(WaitFor([this] { return Server.MailsArrived() == 1; }));
    EXPECT_EQ(Log.LinesInMemory().size(), 7);
    Release();
    Log.WaitForMail();

    const QList<QJsonObject> Mails = Server.Mails();
    const QString Short = QStringLiteral("Касса-7 - ");
    EXPECT_EQ(Subjects(Mails), QStringList({Short + Attention, Short + Attention, Short + Attention,
                                            Short + Attention, Short + Multiple}));
    for (int Mail = 0; Mail < Mails.size(); ++Mail)
        EXPECT_TRUE(Part(Mails[Mail], 0)[QStringLiteral("text")].toString().endsWith(
            QStringLiteral(" Сбой %1\r\n").arg(Mail + 1)))
            << Mail;
    EXPECT_EQ(Log.LinesInMemory().size(), 7);
}

// The program ends while a mail waits for the server: the mail is abandoned at once, without a
// failure line (it would come with the exchange's time-out, a minute later).
TEST_F(SmtpStallTest, EndingAbandonsTheMailUnderWay) {
    StartHeldServer();
    WriteSettings(TMailSettings());
    QString FileName;
    {
        TLogManager Log;
        Log.WriteToLog(QStringLiteral("Сбой"), true);
        ASSERT_TRUE(WaitFor([this] { return Server.MailsArrived() == 1; }));
        FileName = Log.CurrentLogFileName();
    }
    const QByteArray File = ReadFile(FileName);
    EXPECT_TRUE(File.contains(QStringLiteral(" Сбой\r\n").toUtf8()));
    EXPECT_FALSE(File.contains(QStringLiteral("Ошибка отправки").toUtf8())) << File.toStdString();
    EXPECT_TRUE(Server.Mails().isEmpty());
}

// While the server stalls, mails wait in a queue of MAX_QUEUED: one more is refused at once with
// one ordinary line, and the queued ones all go once the server answers.
TEST_F(SmtpStallTest, AFullQueueRefusesTheNextMailWithOneLineAndSendsTheRest) {
    StartHeldServer();
    TMailSettings S;
    S.EscalationTo = QStringLiteral("shift@example.test");
    WriteSettings(S);
    TLogManager Log;
    const QString Subject = QStringLiteral("Клиент ждёт подтверждения дольше 3 мин");
    Log.SendNotice(Subject, QStringLiteral("Задание: 0\r\n"));
    // The first is with the server, which holds it; the queue is empty again.
    ASSERT_TRUE(WaitFor([this] { return Server.MailsArrived() == 1; }));
    for (int Mail = 1; Mail <= TMailSender::MAX_QUEUED; ++Mail) {
        Log.SendNotice(Subject, QStringLiteral("Задание: %1\r\n").arg(Mail));
    }
    const QString Refused = QStringLiteral("Письмо не отправлено: очередь писем переполнена");
    auto RefusedLines = [&Log, &Refused] {
        int Count = 0;
        for (const QString& Line : Log.LinesInMemory()) {
            Count += Line.endsWith(Refused) ? 1 : 0;
        }
        return Count;
    };
    EXPECT_EQ(RefusedLines(), 0);
    Log.SendNotice(Subject, QStringLiteral("Задание: лишнее\r\n"));
    EXPECT_EQ(RefusedLines(), 1);

    Release();
    Log.WaitForMail();
    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 1 + TMailSender::MAX_QUEUED);
    for (int Mail = 0; Mail < Mails.size(); ++Mail) {
        EXPECT_EQ(Part(Mails[Mail], 0)[QStringLiteral("text")].toString(),
                  QStringLiteral("Задание: %1\r\n").arg(Mail))
            << Mail;
    }
    EXPECT_EQ(RefusedLines(), 1);
}
