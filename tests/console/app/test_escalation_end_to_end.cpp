// A customer waiting too long, in the real program under a private X server against the kiosk
// simulator and a real SMTP server over TLS (aiosmtpd with a throwaway authority): one mail per
// task past the alarm to [escalation] mail_to, one ordinary log line, nothing for a task decided
// before its alarm.

#include "end_to_end_harness.h"

#include "logging/smtp_test_peer.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

const QString SUBJECT = QStringLiteral("Клиент ждёт подтверждения дольше 3 с");

class EscalationEndToEndTest : public EndToEndTest {
protected:
    static void SetUpTestSuite() {
        Certificates = std::make_unique<QTemporaryDir>();
        CertificateError = TSmtpTestPeer::MakeCertificates(Certificates->path());
    }
    static void TearDownTestSuite() { Certificates.reset(); }

    void SetUp() override {
        EndToEndTest::SetUp();
        ASSERT_TRUE(CertificateError.isEmpty()) << CertificateError.toStdString();
        TSmtpTestPeer::TOptions Options;
        Options.Certificate = Certificates->filePath(QStringLiteral("server.pem"));
        Options.Key = Certificates->filePath(QStringLiteral("server.key"));
        Options.User = QStringLiteral("robot@example.test");
        Options.Password = QStringLiteral("S3cret-pa55");
        const QString Error = Smtp.Start(Options, Dir.filePath(QStringLiteral("smtp")));
        ASSERT_TRUE(Error.isEmpty()) << Error.toStdString();
        // Keys go to the window the window manager activates.
        QString Output;
        WindowManager = StartWindowManager(Env, Output);
        ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
    }
    void TearDown() override {
        if (Console != nullptr) {
            Console->Stop();
        }
        Smtp.Stop();
    }

    QByteArray Settings() const {
        return QStringLiteral("[operator]\r\nwait_alarm_s=3\r\n"
                              "[mail]\r\nhost=127.0.0.1\r\nport=%1\r\n"
                              "username=robot@example.test\r\npassword=S3cret-pa55\r\n"
                              "cafile=%2\r\ntech_recipients=ops@example.test\r\n"
                              "[terminal]\r\nshort_name=Пульт-1\r\n"
                              "[escalation]\r\nmail_to=shift@example.test, boss@example.test\r\n")
            .arg(Smtp.Port())
            .arg(Certificates->filePath(QStringLiteral("ca.pem")))
            .toUtf8();
    }

    // The mails about waiting customers; and the technical ones.
    QList<QJsonObject> Notices() const {
        QList<QJsonObject> Found;
        for (const QJsonObject& Mail : Smtp.Mails()) {
            if (Mail.value(QStringLiteral("subject")).toString() == SUBJECT) {
                Found.append(Mail);
            }
        }
        return Found;
    }
    static QString Text(const QJsonObject& Mail) {
        return Mail.value(QStringLiteral("parts"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("text"))
            .toString();
    }
    int Lines(const QString& Task) {
        return static_cast<int>(
            LogText().count(SUBJECT + QStringLiteral(": киоск Киоск 1, задание ") + Task));
    }
    void PressKey(const QString& Key) {
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), WindowId(),
                 QStringLiteral("key"), Key},
                Env);
    }
    bool Shown(const QString& Task) {
        return WaitUntil([&] { return Title().endsWith(QStringLiteral(" задание ") + Task); },
                         20000);
    }

    static inline std::unique_ptr<QTemporaryDir> Certificates;
    static inline QString CertificateError;
    TSmtpTestPeer Smtp;
    std::unique_ptr<TChild> WindowManager;
};

// k1-0001 waits past the 3 s alarm: one mail and one line, and no second one while it waits on.
// Decided, the next task is decided before its alarm: nothing. The third waits: its own mail.
TEST_F(EscalationEndToEndTest, EachTaskPastTheAlarmGivesOneMailAndOneLine) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), Settings());
    StartKiosks(1, QStringLiteral("interval=300"));
    StartConsole();
    ASSERT_TRUE(Shown(QStringLiteral("k1-0001"))) << Title().toStdString();
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(WaitUntil([&] { return Notices().size() == 1; }, 15000)) << LogText().toStdString();
    std::printf("mailed %lld ms after the task came on display (alarm 3 s)\n",
                static_cast<long long>(Clock.elapsed()));
    const QJsonObject First = Notices()[0];
    EXPECT_EQ(
        First.value(QStringLiteral("rcpt_tos")).toVariant().toStringList(),
        QStringList({QStringLiteral("shift@example.test"), QStringLiteral("boss@example.test")}));
    const QRegularExpression Body(QStringLiteral("^Киоск: Киоск 1\r\nЗадание: k1-0001\r\n"
                                                 "Клиент: [А-ЯЁа-яё]+( [А-ЯЁа-яё]+)+\r\n"
                                                 "Ждёт: 0:0[3-5]\r\nЗаданий ждёт всего: 1\r\n$"));
    EXPECT_TRUE(Body.match(Text(First)).hasMatch()) << Text(First).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Lines(QStringLiteral("k1-0001")) == 1; }, 5000))
        << LogText().toStdString();
    // It waits on: nothing more.
    QThread::msleep(4000);
    EXPECT_EQ(Notices().size(), 1);
    EXPECT_EQ(Lines(QStringLiteral("k1-0001")), 1);

    PressKey(QStringLiteral("a"));
    ASSERT_TRUE(Shown(QStringLiteral("k1-0002"))) << Title().toStdString();
    QThread::msleep(700); // past the guard, before the alarm
    PressKey(QStringLiteral("a"));
    ASSERT_TRUE(Shown(QStringLiteral("k1-0003"))) << Title().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Notices().size() == 2; }, 15000)) << LogText().toStdString();
    QThread::msleep(4000);
    const QList<QJsonObject> Both = Notices();
    ASSERT_EQ(Both.size(), 2);
    EXPECT_TRUE(Text(Both[1]).contains(QStringLiteral("Задание: k1-0003\r\n")))
        << Text(Both[1]).toStdString();
    EXPECT_EQ(Lines(QStringLiteral("k1-0002")), 0);
    EXPECT_EQ(Lines(QStringLiteral("k1-0003")), 1);
    // Ordinary lines: none of them went out as a technical mail.
    for (const QJsonObject& Mail : Smtp.Mails()) {
        EXPECT_FALSE(Text(Mail).contains(QStringLiteral("Клиент ждёт")) &&
                     Mail.value(QStringLiteral("subject")).toString() != SUBJECT)
            << Mail.value(QStringLiteral("subject")).toString().toStdString();
    }
    Console->Stop();
}

} // namespace
