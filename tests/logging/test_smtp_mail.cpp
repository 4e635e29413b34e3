// Mail reports against a real SMTP server (aiosmtpd) over TLS from the first byte.

#include "smtp_mail_fixture.h"

#include "logging/smtp_client.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Exercises mail sending from the log against a local TLS mail server, checking both the mails
// received and the lines the log gains. The usual path saves settings first, since a log manager
// reads host and port when it is built, then writes a technical line, calls WaitForMail and
// compares the server's records with the lines in memory. Waiting comes before reading because a
// technical line's mail leaves after WriteToLog has returned. Tests that depend on time replace
// the manager's clock. The last three tests use the SMTP client directly, for its time-out and its
// two text encodings.
const QString Attention = QStringLiteral("требует внимания");
// Subject text of the fifth mail in a burst; the first four carry Attention, and later lines of
// the burst send nothing.
const QString Multiple = QStringLiteral("Множественные ошибки в сервисе");
// Each failed attempt to reach the server logs one line with this prefix. A failure after that
// point logs an empty line and then one line beginning with SendLine, so the two kinds differ in
// line count as well as in text.
const QString ConnectionLine = QStringLiteral("Ошибка соединения с сервером SMTP - ");
const QString SendLine = QStringLiteral("Ошибка отправки сообщения по электронной почте - ");

// A fixed start, 14.12.2026 09:05:07, plus an offset, so expected time stamps can be written out:
// At(60000) is 09:06:07. Milliseconds are needed for the burst test, which steps by 10900.
QDateTime At(qint64 Msecs) {
    return QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)).addMSecs(Msecs);
}

// Matches by prefix because the rest of a failure line is a reason whose wording varies. The
// messages must come without their time stamps, or no prefix would match.
int CountStarting(const QStringList& Messages, const QString& Prefix) {
    int Count = 0;
    for (const QString& Message : Messages)
        Count += Message.startsWith(Prefix) ? 1 : 0;
    return Count;
}

// Everything the program writes to its standard output and error while it lives.
class TCapturedOutput {
public:
    // Redirects file descriptors 1 and 2 themselves, so text written by C libraries such as
    // libcurl is caught too. The flushes come first, or text buffered before the capture would end
    // up in the file.
    explicit TCapturedOutput(const QString& Path) : FileName(Path) {
        std::fflush(stdout);
        std::fflush(stderr);
        // These duplicates keep the original destinations open while 1 and 2 point at the file;
        // Finish needs them to put the streams back.
        SavedOut = ::dup(1);
        SavedErr = ::dup(2);
        // One descriptor serves both streams, so they share a file offset and follow each other
        // instead of overwriting. It can be closed after the copies are made, as 1 and 2 keep the
        // file open. O_TRUNC lets a repeated run reuse the same path without seeing earlier
        // output.
        const int Fd =
            ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(Fd, 1);
        ::dup2(Fd, 2);
        ::close(Fd);
    }
    // Puts the streams back and returns what was caught. Call it once, after WaitForMail, so that
    // anything printed during sending is included; the saved descriptors are closed here and
    // cannot be restored from again.
    QByteArray Finish() {
        // Flush while 1 and 2 still point at the file; after the switch back, buffered text would
        // go to the real output and be missing from the result.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(SavedOut, 1);
        ::dup2(SavedErr, 2);
        ::close(SavedOut);
        ::close(SavedErr);
        QFile File(FileName);
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
    }

private:
    QString FileName;
    int SavedOut = -1;
    int SavedErr = -1;
};

// Joins the raw bytes of the files in the folder and its subfolders, so a search does not depend
// on how log files are named. The order of the files is not defined, which suits a search but not
// a comparison.
QByteArray AllLogFiles(const QString& Dir) {
    QByteArray All;
    for (QDirIterator It(Dir, QDir::Files, QDirIterator::Subdirectories); It.hasNext();) {
        QFile File(It.next());
        if (File.open(QIODevice::ReadOnly))
            All += File.readAll();
    }
    return All;
}

} // namespace

TEST_F(SmtpMailTest, TechnicalLineArrivesAsMailWithTheExtract) {
    StartServer();
    TMailSettings S;
    S.MailFrom = QStringLiteral("other@example.test"); // the user name wins
    // Split at commas and trimmed, this gives two addresses; the blank piece after the last comma
    // is dropped.
    S.TechRecipients = QStringLiteral("  ops@example.test ,second@example.test , ");
    WriteSettings(S);
    TLogManager Log;
    Log.SetClock([] { return At(0); });

    // An ordinary line sends nothing by itself but is part of the extract of the next technical
    // line, hence one mail with two lines below.
    Log.WriteToLog(QStringLiteral("Киоск 3 не отвечает"), false);
    Log.WriteToLog(QStringLiteral("Сбой: цена 5 € - 中"), true);
    Log.WaitForMail();

    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 1);
    const QJsonObject Mail = Mails[0];
    EXPECT_EQ(Mail[QStringLiteral("mail_from")].toString(), QStringLiteral("robot@example.test"));
    EXPECT_EQ(
        Mail[QStringLiteral("rcpt_tos")].toVariant().toStringList(),
        QStringList({QStringLiteral("ops@example.test"), QStringLiteral("second@example.test")}));
    EXPECT_EQ(Mail[QStringLiteral("from_name")].toString(), QStringLiteral("Dalvinest"));
    EXPECT_EQ(Mail[QStringLiteral("from_address")].toString(),
              QStringLiteral("robot@example.test"));
    EXPECT_EQ(Mail[QStringLiteral("subject")].toString(), QStringLiteral("Касса-7 - ") + Attention);
    EXPECT_TRUE(Mail[QStringLiteral("authenticated")].toBool());
    EXPECT_EQ(Server.Logins(), QStringList({QStringLiteral("LOGIN robot@example.test ok")}));
    // The raw subject is encoded for mail clients, not sent as bare 8-bit text.
    const QByteArray Raw =
        QByteArray::fromBase64(Mail[QStringLiteral("raw")].toString().toLatin1());
    EXPECT_TRUE(Raw.contains("Subject: =?UTF-8?B?")) << Raw.left(600).toStdString();

    const QJsonArray Parts = Mail[QStringLiteral("parts")].toArray();
    ASSERT_EQ(Parts.size(), 1);
    const QJsonObject Text = Parts[0].toObject();
    EXPECT_EQ(Text[QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(Text[QStringLiteral("charset")].toString(), QStringLiteral("windows-1251"));
    // The extract, with the character windows-1251 cannot hold replaced by "?".
    EXPECT_EQ(Text[QStringLiteral("text")].toString(),
              QStringLiteral("14.12.2026 09:05:07 Киоск 3 не отвечает\r\n"
                             "14.12.2026 09:05:07 Сбой: цена 5 € - ?\r\n"));
    // Checks the bytes on the wire apart from the server's decoding. The decoded text already has
    // "?" in place of the lost character, so encoding it again must give the same bytes.
    EXPECT_EQ(QByteArray::fromBase64(Text[QStringLiteral("payload")].toString().toLatin1()),
              TSmtpClient::ToWindows1251(Text[QStringLiteral("text")].toString()));
    EXPECT_EQ(Log.LinesInMemory().size(), 2); // no failure lines

    // The recipients are read anew for every mail.
    S.TechRecipients = QStringLiteral("night@example.test");
    // No InitSMTP is needed for new recipients, whereas a running manager goes on using its old
    // host and port until InitSMTP or a rebuild.
    WriteSettings(S);
    Log.SetClock([] { return At(60000); });
    Log.WriteToLog(QStringLiteral("Снова сбой"), true);
    Log.WaitForMail();
    ASSERT_EQ(Server.Mails().size(), 2);
    EXPECT_EQ(Server.Mails()[1][QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              QStringList({QStringLiteral("night@example.test")}));
}

// The program reads the settings once at start-up and hands the log manager its keys; the
// recipients are still read from the file for every mail, the server keys are not.
TEST_F(SmtpMailTest, RecipientsChangedWhileRunningApplyToTheNextMail) {
    StartServer();
    WriteSettings(TMailSettings());
    TLogManager Log(TLogSettings::Read(TIniFile(Platform::SettingsFilePath())));
    Log.SetClock([] { return At(0); });
    Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();
    ASSERT_EQ(Server.Mails().size(), 1);
    EXPECT_EQ(Server.Mails()[0][QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              QStringList({QStringLiteral("ops@example.test")}));

    TMailSettings Changed;
    Changed.TechRecipients = QStringLiteral("night@example.test, chief@example.test");
    Changed.PassRecipients = QStringLiteral("day@example.test");
    Changed.Port = FreeLoopbackPort(); // a server key: it waits for a restart or a rebuild
    Changed.ShortName = QStringLiteral("Другая касса");
    WriteSettings(Changed);
    Log.SetClock([] { return At(60000); });
    Log.WriteToLog(QStringLiteral("Снова сбой"), true);
    Log.WaitForMail();
    EXPECT_TRUE(Log.SendByMail(QStringLiteral("отчёт"), nullptr, false));

    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 3) << Messages(Log.LinesInMemory()).join('|').toStdString();
    EXPECT_EQ(
        Mails[1][QStringLiteral("rcpt_tos")].toVariant().toStringList(),
        QStringList({QStringLiteral("night@example.test"), QStringLiteral("chief@example.test")}));
    EXPECT_EQ(Mails[1][QStringLiteral("subject")].toString(),
              QStringLiteral("Касса-7 - ") + Attention);
    EXPECT_EQ(Mails[2][QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              QStringList({QStringLiteral("day@example.test")}));
}

TEST_F(SmtpMailTest, WithoutUserNameSendsFromMailFromWithoutLogin) {
    StartServer();
    TMailSettings S;
    // An empty user name means no login even though a password is set, and the sender then comes
    // from MailFrom, both in the envelope and in the From header.
    S.Username.clear();
    S.Password = QStringLiteral("never-used");
    S.MailFrom = QStringLiteral("kiosk-desk@example.test");
    S.ShortName.clear();
    WriteSettings(S);
    TLogManager Log;

    Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();

    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 1);
    EXPECT_EQ(Mails[0][QStringLiteral("mail_from")].toString(),
              QStringLiteral("kiosk-desk@example.test"));
    EXPECT_EQ(Mails[0][QStringLiteral("from_address")].toString(),
              QStringLiteral("kiosk-desk@example.test"));
    EXPECT_FALSE(Mails[0][QStringLiteral("authenticated")].toBool());
    EXPECT_TRUE(Server.Logins().isEmpty());
    // An empty short name: the subject begins with " - ".
    EXPECT_EQ(Mails[0][QStringLiteral("subject")].toString(), QStringLiteral(" - ") + Attention);
}

TEST_F(SmtpMailTest, WrongPasswordIsASendFailureAndThePasswordStaysSecret) {
    // The server expects a different password from the one in the settings, so the connection
    // succeeds and the login is refused.
    StartServer(QStringLiteral("server"), 0, QStringLiteral("the-real-one"));
    TMailSettings S;
    S.Password = QStringLiteral("Wr0ng-Secret");
    WriteSettings(S);
    TLogManager Log;
    Log.SetClock([] { return At(0); });

    TCapturedOutput Output(Dir.path() + QStringLiteral("/output.txt"));
    Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();
    const QByteArray Printed = Output.Finish();

    EXPECT_TRUE(Server.Mails().isEmpty());
    EXPECT_EQ(Server.Logins(), QStringList({QStringLiteral("LOGIN robot@example.test refused")}));
    const QStringList Lines = Messages(Log.LinesInMemory());
    // The technical line, the empty line and the failure line. The login was tried once, as the
    // server's record shows: a send failure gets no second attempt.
    ASSERT_EQ(Lines.size(), 3) << Lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Lines[0], QStringLiteral("Сбой"));
    EXPECT_EQ(Lines[1], QString());
    EXPECT_TRUE(Lines[2].startsWith(SendLine)) << Lines[2].toStdString();
    EXPECT_GT(Lines[2].size(), SendLine.size());
    EXPECT_EQ(CountStarting(Lines, ConnectionLine), 0);

    const QByteArray Secret = "Wr0ng-Secret";
    const QByteArray Saved = AllLogFiles(TLogManager::LogDirectory());
    // With nothing saved, the searches below would pass without proving anything.
    EXPECT_FALSE(Saved.isEmpty());
    // SMTP's LOGIN authentication sends the password in base64, so a printed protocol trace would
    // show that form and not the plain one.
    for (const QByteArray& Form : {Secret, Secret.toBase64()}) {
        EXPECT_FALSE(Saved.contains(Form));
        EXPECT_FALSE(Printed.contains(Form)) << Printed.toStdString();
        EXPECT_FALSE(Log.LinesInMemory().join(QLatin1Char('\n')).toUtf8().contains(Form));
    }

    // The failed send's empty line bounds the next extract.
    StartServer(QStringLiteral("server"), 0, QStringLiteral("Wr0ng-Secret"));
    // The newly started server has its own port, and its password now equals the one in S.
    // InitSMTP makes the running manager take up the new port.
    S.Port = Server.Port();
    WriteSettings(S);
    Log.InitSMTP();
    Log.SetClock([] { return At(60000); });
    Log.WriteToLog(QStringLiteral("Следующий сбой"), true);
    Log.WaitForMail();
    ASSERT_EQ(Server.Mails().size(), 1);
    // The log holds "Сбой", an empty line, the failure line and the new line. The extract starts
    // after the empty line, so it has the last two and does not repeat "Сбой".
    const QString Body = Part(Server.Mails()[0], 0)[QStringLiteral("text")].toString();
    EXPECT_TRUE(Body.startsWith(QStringLiteral("14.12.2026 09:05:07 ") + SendLine))
        << Body.toStdString();
    EXPECT_TRUE(Body.endsWith(QStringLiteral("14.12.2026 09:06:07 Следующий сбой\r\n")));
    // The mail itself, headers and body, carries the failure line but not the password.
    const QByteArray Raw =
        QByteArray::fromBase64(Server.Mails()[0][QStringLiteral("raw")].toString().toLatin1());
    EXPECT_FALSE(Raw.isEmpty());
    for (const QByteArray& Form : {Secret, Secret.toBase64()})
        EXPECT_FALSE(Raw.contains(Form));
    EXPECT_FALSE(Body.contains(QString::fromLatin1(Secret)));
}

// libcurl's failure texts never hold the password (the address carries no login), so they are
// logged as libcurl gives them: whatever the password, even one letter that occurs in them, the
// lines come out the same, whole, and without the password.
TEST_F(SmtpMailTest, FailureLinesAreTheSameWhateverThePassword) {
    StartServer(QStringLiteral("server"), 0, QStringLiteral("the-real-one"));
    const int Closed = FreeLoopbackPort();
    ASSERT_GT(Closed, 0);
    // The elapsed time in libcurl's message changes from run to run; it is masked below so that
    // whole lines can be compared.
    const QRegularExpression Elapsed(QStringLiteral("after \\d+ ms"));
    QList<QStringList> Runs;
    // "e" and "1" occur in ordinary failure text and in the address 127.0.0.1. If the password
    // were masked by text replacement, these runs would give damaged lines that differ from the
    // first run.
    for (const QString& Password :
         {QStringLiteral("Wr0ng-Secret"), QStringLiteral("e"), QStringLiteral("1")}) {
        SCOPED_TRACE(Password.toStdString());
        TMailSettings S;
        S.Password = Password;
        WriteSettings(S);
        TLogManager Log;
        Log.SetClock([] { return At(0); });
        TCapturedOutput Output(Dir.path() + QStringLiteral("/output.txt"));
        Log.WriteToLog(QStringLiteral("Сбой"), true); // the login is refused: a send failure
        Log.WaitForMail();
        S.Port = Closed;
        WriteSettings(S);
        Log.InitSMTP();
        Log.SetClock([] { return At(60000); });
        Log.WriteToLog(QStringLiteral("Сбой"), true); // nothing listens: two connection failures
        Log.WaitForMail();
        const QByteArray Printed = Output.Finish();

        QStringList Lines = Messages(Log.LinesInMemory());
        // Indices 0 to 2 are the line, an empty line and the send failure; 3 to 5 are the second
        // line and its two connection failures.
        ASSERT_EQ(Lines.size(), 6) << Lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(Lines[2].startsWith(SendLine)) << Lines[2].toStdString();
        for (int I : {4, 5}) {
            EXPECT_TRUE(Lines[I].startsWith(ConnectionLine)) << Lines[I].toStdString();
            EXPECT_TRUE(Lines[I].contains(QStringLiteral("127.0.0.1")) &&
                        Lines[I].contains(QString::number(Closed)))
                << Lines[I].toStdString();
        }
        for (QString& Line : Lines) {
            EXPECT_FALSE(Line.contains(QStringLiteral("***"))) << Line.toStdString();
            Line.replace(Elapsed, QStringLiteral("after N ms"));
        }
        Runs.append(Lines);
        // A one-letter password occurs in the log for other reasons, so its absence can be tested
        // just for the long one.
        if (Password.size() > 1) {
            const QByteArray Secret = Password.toUtf8();
            const QByteArray Saved = AllLogFiles(TLogManager::LogDirectory());
            for (const QByteArray& Form : {Secret, Secret.toBase64()}) {
                EXPECT_FALSE(Saved.contains(Form));
                EXPECT_FALSE(Printed.contains(Form)) << Printed.toStdString();
                EXPECT_FALSE(Lines.join(QLatin1Char('\n')).toUtf8().contains(Form));
            }
        }
    }
    for (const QStringList& Run : Runs)
        EXPECT_EQ(Run, Runs[0]);
    EXPECT_TRUE(Server.Mails().isEmpty());
}

// Every way of not reaching the server gives two connection lines, no send line and no mail.
struct TUnreachable {
    const char* Name;
    const char* Certificate; // nullptr: nothing listens
    // Compared just when a server was started, so the value for the case without a certificate has
    // no effect.
    int ExpectedConnections;
};

// WithParamInterface adds GetParam to the existing fixture, which already brings the googletest
// base class with it.
class SmtpUnreachableTest : public SmtpMailTest,
                            public ::testing::WithParamInterface<TUnreachable> {};

TEST_P(SmtpUnreachableTest, TwoConnectionLinesAndNoMail) {
    const TUnreachable Case = GetParam();
    TMailSettings S;
    if (Case.Certificate) {
        StartServer(QString::fromLatin1(Case.Certificate));
    } else {
        S.Port = FreeLoopbackPort();
        ASSERT_GT(S.Port, 0);
    }
    WriteSettings(S);
    TLogManager Log;

    Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();

    const QStringList Lines = Messages(Log.LinesInMemory());
    // The technical line plus one line for each of the two attempts. Unlike a send failure, a
    // connection failure puts no empty line in front.
    ASSERT_EQ(Lines.size(), 3) << Lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Lines[1].startsWith(ConnectionLine)) << Lines[1].toStdString();
    EXPECT_TRUE(Lines[2].startsWith(ConnectionLine)) << Lines[2].toStdString();
    EXPECT_GT(Lines[1].size(), ConnectionLine.size());
    EXPECT_EQ(CountStarting(Lines, SendLine), 0);
    if (Case.Certificate) {
        // The server's records mean something just in the cases that started it. There the
        // certificate is refused during the TLS handshake, so the server counts two connections
        // but sees neither a login nor a mail.
        EXPECT_TRUE(Server.Mails().isEmpty());
        EXPECT_TRUE(Server.Logins().isEmpty()); // nothing was said before the check
        EXPECT_EQ(Server.Connections(), Case.ExpectedConnections);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SmtpUnreachableTest,
                         ::testing::Values(TUnreachable{"NothingListens", nullptr, 0},
                                           TUnreachable{"UntrustedAuthority", "untrusted", 2},
                                           TUnreachable{"CertificateForAnotherHost", "wrongname",
                                                        2}),
                         [](const ::testing::TestParamInfo<TUnreachable>& Info) {
                             // This becomes part of the test's name, so googletest requires it to
                             // be unique and made of letters, digits and underscores, without
                             // spaces or hyphens.
                             return std::string(Info.param.Name);
                         });

TEST_F(SmtpMailTest, FirstConnectionDroppedSecondDeliversTheFailureLine) {
    // The server drops its first connection and serves the next, which puts the success on the
    // second attempt.
    StartServer(QStringLiteral("server"), 1);
    WriteSettings(TMailSettings());
    TLogManager Log;

    Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();

    const QStringList Lines = Log.LinesInMemory();
    ASSERT_EQ(Lines.size(), 2) << Lines.join(QLatin1Char('|')).toStdString();
    // Skips the time stamp: "14.12.2026 09:05:07 " is 10 + 1 + 8 + 1 = 20 characters.
    EXPECT_TRUE(Lines[1].mid(20).startsWith(ConnectionLine));
    EXPECT_EQ(Server.Connections(), 2);
    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 1);
    // The mail of the second attempt already reports the failure of the first, so its extract must
    // be taken after that failure is logged.
    EXPECT_EQ(Part(Mails[0], 0)[QStringLiteral("text")].toString(),
              Lines[0] + QStringLiteral("\r\n") + Lines[1] + QStringLiteral("\r\n"));
}

// Technical lines 10.9 s apart form one burst: four mails, the fifth says "many faults",
// then nothing, however long the stream; a pause of 11 s starts a new burst.
TEST_F(SmtpMailTest, BurstLimit) {
    StartServer();
    WriteSettings(TMailSettings());
    TLogManager Log;
    qint64 Now = 0;
    // The clock reads Now by reference, so the test moves time just by changing the variable.
    Log.SetClock([&Now] { return At(Now); });

    // Lines are written at 0, 10.9, 21.8 and so on up to 65.4 s. The held-back lines also prolong
    // the burst: the seventh comes 21.8 s after the fifth, the last one mailed, and still sends
    // nothing, so the pause is measured from the previous technical line.
    for (int Line = 1; Line <= 7; ++Line) {
        Log.WriteToLog(QStringLiteral("Сбой ") + QString::number(Line), true);
        Now += 10900;
    }
    Log.WaitForMail(); // the burst counts when the line is written, not when its mail leaves
    const QString Short = QStringLiteral("Касса-7 - ");
    EXPECT_EQ(Subjects(Server.Mails()),
              QStringList({Short + Attention, Short + Attention, Short + Attention,
                           Short + Attention, Short + Multiple}));
    // One connection for each mail sent; the sixth and seventh lines do not reach the server at
    // all.
    EXPECT_EQ(Server.Connections(), 5);
    EXPECT_EQ(Log.LinesInMemory().size(), 7); // held-back mails leave no line

    // The loop left Now at 76300, already 10900 past the seventh line at 65400. Adding 100 gives
    // 76400, exactly 11000 after it, so a pause equal to the limit already starts a new burst.
    Now += 11000 - 10900; // 11 s after the seventh line
    Log.WriteToLog(QStringLiteral("Сбой 8"), true);
    Log.WaitForMail();
    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 6);
    EXPECT_EQ(Mails[5][QStringLiteral("subject")].toString(), Short + Attention);
    EXPECT_TRUE(Part(Mails[5], 0)[QStringLiteral("text")].toString().endsWith(
        QStringLiteral("Сбой 8\r\n")));
}

TEST_F(SmtpMailTest, NoHostSendsNothingAndLeavesTheBurstAlone) {
    StartServer();
    TMailSettings S;
    WriteSettings(S);
    TLogManager Log;
    qint64 Now = 0;
    Log.SetClock([&Now] { return At(Now); });
    // Four lines at time 0 use up the ordinary mails of a burst, so one more counted line would
    // change the next subject.
    for (int Line = 0; Line < 4; ++Line)
        Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();
    ASSERT_EQ(Server.Mails().size(), 4);

    // Without a host, technical lines neither count nor take the time.
    S.Host.clear();
    WriteSettings(S);
    Log.InitSMTP();
    Now = 5000;
    for (int Line = 0; Line < 3; ++Line)
        Log.WriteToLog(QStringLiteral("Без почты"), true);
    Log.WaitForMail();
    EXPECT_EQ(Server.Connections(), 4);
    EXPECT_EQ(Messages(Log.LinesInMemory()).mid(4),
              QStringList(3, QStringLiteral("Без почты"))); // no extra lines

    // 12 s after the last mail: a new burst. Had the calls without host counted or taken the
    // time, this would be the fifth or sixth mail of the old one.
    S.Host = QStringLiteral("127.0.0.1");
    WriteSettings(S);
    Log.InitSMTP();
    // This is 7 s after the lines written without a host, under the 11 s limit. Had they taken the
    // time, the old burst would still be running here.
    Now = 12000;
    Log.WriteToLog(QStringLiteral("Снова с почтой"), true);
    Log.WaitForMail();
    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 5);
    EXPECT_EQ(Mails[4][QStringLiteral("subject")].toString(),
              QStringLiteral("Касса-7 - ") + Attention);
}

// A client libcurl cannot use as it is (here an address it rejects) is rebuilt from the
// settings before the second attempt; a server that cannot be reached is not.
struct TRebuild {
    const char* Name;
    const char* FirstHost; // the host read when the log manager starts
    bool FirstPortClosed;  // the port read when the log manager starts
    // A rejected host name costs one connection line, then the rebuilt client delivers: 1 and 1.
    // With a closed port both attempts go to the old port, though the settings already name the
    // right one: 0 and 2.
    int ExpectedMails;
    int ExpectedConnectionLines;
};

class SmtpRebuildTest : public SmtpMailTest, public ::testing::WithParamInterface<TRebuild> {};

TEST_P(SmtpRebuildTest, SettingsAreReadAgainOnlyForADamagedClient) {
    const TRebuild Case = GetParam();
    StartServer();
    TMailSettings S;
    S.Host = QString::fromLatin1(Case.FirstHost);
    if (Case.FirstPortClosed)
        S.Port = FreeLoopbackPort();
    WriteSettings(S);
    TLogManager Log;
    // Written after the manager was built and without InitSMTP, so a mail can arrive just if the
    // manager reads the settings again by itself.
    WriteSettings(TMailSettings()); // the settings now name the working server

    Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();

    const QStringList Lines = Messages(Log.LinesInMemory());
    EXPECT_EQ(CountStarting(Lines, ConnectionLine), Case.ExpectedConnectionLines)
        << Lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(CountStarting(Lines, SendLine), 0);
    EXPECT_EQ(Server.Mails().size(), Case.ExpectedMails);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpRebuildTest,
    ::testing::Values(TRebuild{"HostLibcurlRejects", "bad host name", false, 1, 1},
                      TRebuild{"PortWithoutServer", "127.0.0.1", true, 0, 2}),
    [](const ::testing::TestParamInfo<TRebuild>& Info) { return std::string(Info.param.Name); });

TEST_F(SmtpMailTest, OtherMailsGoToPassRecipientsWithAttachmentsAndDoNotCount) {
    StartServer();
    WriteSettings(TMailSettings());
    TLogManager Log;
    Log.WriteToLog(QStringLiteral("Смена закрыта"), false);
    const QString First = Dir.path() + QStringLiteral("/отчёт.txt");
    const QString Second = Dir.path() + QStringLiteral("/data.bin");
    // The explicit length 3 is needed because the data begins with a zero byte; without it
    // QByteArray would stop there and be empty. These bytes and the CRLF of the other file show
    // that attachments arrive unchanged.
    for (const auto& [Name, Bytes] : {std::pair{First, QByteArray("итоги\r\n")},
                                      std::pair{Second, QByteArray("\x00\x01\xFF", 3)}}) {
        QFile File(Name);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Bytes);
    }

    // The empty name in the middle is skipped without an error: the mail has three parts, the text
    // and two files.
    const QStringList Attachments{First, QString(), Second};
    // SendByMail returns the result of the sending itself, so the server can be read right after
    // the loop without WaitForMail.
    for (int Mail = 0; Mail < 6; ++Mail)
        ASSERT_TRUE(Log.SendByMail(QStringLiteral("отчёт"), &Attachments, false));

    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 6); // mails that are not technical are not limited
    const QJsonObject Mail = Mails[5];
    EXPECT_EQ(Mail[QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              QStringList({QStringLiteral("desk@example.test")}));
    EXPECT_EQ(Mail[QStringLiteral("subject")].toString(), QStringLiteral("Касса-7 - отчёт"));
    const QJsonArray Parts = Mail[QStringLiteral("parts")].toArray();
    ASSERT_EQ(Parts.size(), 3);
    EXPECT_EQ(Part(Mail, 0)[QStringLiteral("text")].toString(),
              Log.LinesInMemory()[0] + QStringLiteral("\r\n"));
    // The attachment is named by its file name without the folder, and a Cyrillic name comes
    // through whole.
    EXPECT_EQ(Part(Mail, 1)[QStringLiteral("filename")].toString(), QStringLiteral("отчёт.txt"));
    EXPECT_EQ(
        QByteArray::fromBase64(Part(Mail, 1)[QStringLiteral("payload")].toString().toLatin1()),
        QByteArray("итоги\r\n"));
    EXPECT_EQ(Part(Mail, 2)[QStringLiteral("filename")].toString(), QStringLiteral("data.bin"));
    EXPECT_EQ(
        QByteArray::fromBase64(Part(Mail, 2)[QStringLiteral("payload")].toString().toLatin1()),
        QByteArray("\x00\x01\xFF", 3));

    // They did not count towards a burst: five technical mails still go out.
    for (int Line = 0; Line < 5; ++Line)
        Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();
    // Six earlier mails plus five technical ones. The last, at index 10, is the fifth of its
    // burst; had the earlier six counted, these lines would have been held back. The real clock is
    // used, so the lines must follow each other within 11 s.
    EXPECT_EQ(Server.Mails().size(), 11);
    EXPECT_EQ(Server.Mails()[10][QStringLiteral("subject")].toString(),
              QStringLiteral("Касса-7 - ") + Multiple);
}

// The operator aids' notice of a customer waiting too long: to [escalation] mail_to, with its
// own subject and text, through the server of section "mail"; outside the burst limit both ways
// (held back by none, and counting as no call of a burst).
TEST_F(SmtpMailTest, NoticesGoToTheEscalationRecipientsWithTheirOwnTextOutsideTheBurst) {
    StartServer();
    TMailSettings S;
    S.EscalationTo = QStringLiteral(" shift@example.test , boss@example.test ,");
    WriteSettings(S);
    TLogManager Log;
    qint64 Now = 0;
    Log.SetClock([&Now] { return At(Now); });
    for (int Line = 1; Line <= 6; ++Line) {
        Log.WriteToLog(QStringLiteral("Сбой ") + QString::number(Line), true);
        Now += 1000;
    }
    const QString Subject = QStringLiteral("Клиент ждёт подтверждения дольше 3 мин");
    const QString Body = QStringLiteral("Киоск: Киоск 1\r\nЗадание: k1-0007\r\n"
                                        "Клиент: Петрова Анна\r\nЖдёт: 3:05\r\n");
    // The sixth technical mail was held back; the notice is not.
    Now += 6000;
    Log.SendNotice(Subject, Body);
    Log.WaitForMail();
    QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 6);
    const QJsonObject Mail = Mails[5];
    EXPECT_EQ(Mail[QStringLiteral("subject")].toString(), Subject);
    EXPECT_EQ(
        Mail[QStringLiteral("rcpt_tos")].toVariant().toStringList(),
        QStringList({QStringLiteral("shift@example.test"), QStringLiteral("boss@example.test")}));
    EXPECT_EQ(Mail[QStringLiteral("from_name")].toString(), QStringLiteral("Dalvinest"));
    EXPECT_EQ(Mail[QStringLiteral("mail_from")].toString(), QStringLiteral("robot@example.test"));
    EXPECT_EQ(Part(Mail, 0)[QStringLiteral("text")].toString(), Body);
    EXPECT_EQ(Part(Mail, 0)[QStringLiteral("charset")].toString(), QStringLiteral("windows-1251"));
    // The burst's last call is still the sixth line, 11 s before this one: a new burst.
    Now += 5000;
    Log.WriteToLog(QStringLiteral("Сбой 7"), true);
    Log.WaitForMail();
    Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 7);
    EXPECT_EQ(Mails[6][QStringLiteral("subject")].toString(),
              QStringLiteral("Касса-7 - ") + Attention);
    EXPECT_EQ(Log.LinesInMemory().size(), 7); // the notice logs nothing of its own

    // Without recipients no notice is sent, nor any connection made.
    S.EscalationTo.clear();
    WriteSettings(S);
    Log.InitSMTP();
    const int Connections = Server.Connections();
    Log.SendNotice(Subject, Body);
    Log.WaitForMail();
    EXPECT_EQ(Server.Connections(), Connections);
    EXPECT_EQ(Server.Mails().size(), 7);
}

// An address of [escalation] mail_to that holds a control character, a space or an angle bracket
// cannot be one: it is left out, and the mail goes to the others, with nothing of it in the
// envelope or the headers.
TEST_F(SmtpMailTest, ANoticeGoesOnlyToAddressesThatAreAddresses) {
    StartServer();
    TMailSettings S;
    S.EscalationTo = QStringLiteral("shift@example.test\rBcc: evil@example.test, "
                                    "boss@example.test> NOTIFY=NEVER, <x@example.test>, "
                                    "a b@example.test, ok@example.test");
    WriteSettings(S);
    TLogManager Log;
    Log.SendNotice(QStringLiteral("Клиент ждёт подтверждения дольше 3 мин"),
                   QStringLiteral("Киоск: Киоск 1\r\n"));
    Log.WaitForMail();
    const QList<QJsonObject> Mails = Server.Mails();
    ASSERT_EQ(Mails.size(), 1);
    EXPECT_EQ(Mails[0][QStringLiteral("rcpt_tos")].toVariant().toStringList(),
              QStringList({QStringLiteral("ok@example.test")}));
    EXPECT_FALSE(QJsonDocument(Mails[0]).toJson().contains("evil"));
}

TEST_F(SmtpMailTest, UnreadableAttachmentIsASendFailure) {
    StartServer();
    WriteSettings(TMailSettings());
    TLogManager Log;
    const QStringList Attachments{Dir.path() + QStringLiteral("/missing.txt")};

    EXPECT_FALSE(Log.SendByMail(QStringLiteral("отчёт"), &Attachments, false));

    const QStringList Lines = Messages(Log.LinesInMemory());
    // SendByMail writes no line of its own text, so just the empty line and the failure line are
    // there. The reason names the file that could not be read.
    ASSERT_EQ(Lines.size(), 2) << Lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Lines[0], QString());
    EXPECT_TRUE(Lines[1].startsWith(SendLine));
    EXPECT_TRUE(Lines[1].contains(QStringLiteral("missing.txt"))) << Lines[1].toStdString();
    EXPECT_TRUE(Server.Mails().isEmpty());
}

TEST_F(SmtpMailTest, EmptyRecipientListIsASendFailureAndSendsNoMail) {
    StartServer();
    TMailSettings S;
    // Both pieces are blank after trimming, which leaves no recipient. This is reported like any
    // other send failure: an empty line, then the reason.
    S.TechRecipients = QStringLiteral(" , ");
    WriteSettings(S);
    TLogManager Log;

    Log.WriteToLog(QStringLiteral("Сбой"), true);
    Log.WaitForMail();

    const QStringList Lines = Messages(Log.LinesInMemory());
    ASSERT_EQ(Lines.size(), 3) << Lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Lines[1], QString());
    EXPECT_TRUE(Lines[2].startsWith(SendLine));
    EXPECT_TRUE(Server.Mails().isEmpty());
}

// A server that takes the connection but never answers holds the caller no longer than the
// connect time-out.
TEST(SmtpClientTest, SilentServerEndsInAConnectionFailureAfterTheTimeOut) {
    // A bare listening socket stands in for the server. The kernel completes the TCP connection
    // from the backlog without accept, so the client connects and then waits for a TLS answer that
    // does not come; the connect time-out must cover that wait too.
    const int Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(Listener, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    ASSERT_EQ(::listen(Listener, 4), 0); // connections wait in the backlog, unanswered
    // Address was zeroed, so bind asked for port 0 and the kernel chose a free one; this reads it
    // back for the client.
    ASSERT_EQ(::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);

    TSmtpClient Client;
    Client.Host = QStringLiteral("127.0.0.1");
    Client.Port = ntohs(Address.sin_port);
    // One second keeps the test short. The defaults are checked separately below, since the test
    // does not run with the default connect time-out.
    Client.ConnectTimeoutMs = 1000;
    EXPECT_EQ(TSmtpClient::DEFAULT_CONNECT_TIMEOUT_MS, 30000);
    EXPECT_EQ(TSmtpClient::DEFAULT_EXCHANGE_TIMEOUT_MS, 60000);
    TSmtpMessage Mail;
    Mail.FromAddress = QStringLiteral("robot@example.test");
    Mail.Recipients = {QStringLiteral("ops@example.test")};
    const TSmtpResult Result = Client.Send(Mail);
    ::close(Listener);

    EXPECT_EQ(Result.Outcome, TSmtpResult::TOutcome::ConnectionFailed);
    // Being unreachable does not mark the client as damaged, so a time-out is no reason to rebuild
    // it from the settings.
    EXPECT_FALSE(Result.Damaged);
    // Without its first letter the word matches both "Timeout" and "timeout".
    EXPECT_TRUE(Result.Message.contains(QStringLiteral("imeout"))) << Result.Message.toStdString();
}

TEST(SmtpClientTest, HeaderTextIsEncodedInWordsMailClientsRead) {
    struct TCase {
        QString Text;
        QByteArray Expected; // empty: encoded words that decode back to Text
    };
    // Plain ASCII passes unchanged, but a tab forces encoding although it is ASCII. The long case
    // needs several words: a 75-character word has 63 left for base64, that is 60 usable
    // characters or 45 bytes, while the forty "ж" alone take 80 bytes.
    const QList<TCase> Cases = {
        {QStringLiteral("Plain subject - ok"), "Plain subject - ok"},
        {QStringLiteral(" - ") + Attention, {}},
        {QStringLiteral("Касса-7 - ") + Multiple + QStringLiteral(" 😀 ") + QString(40, QChar(u'ж')),
         {}},
        {QStringLiteral("tab\there"), {}},
    };
    for (const TCase& Case : Cases) {
        const QByteArray Encoded = TSmtpClient::EncodeHeaderText(Case.Text);
        if (!Case.Expected.isEmpty()) {
            EXPECT_EQ(Encoded, Case.Expected);
            continue;
        }
        QByteArray Decoded;
        // Long text is folded with one encoded word to a line; trimming removes the line-end
        // remainder and the space that marks a continuation.
        for (const QByteArray& Line : Encoded.split('\n')) {
            const QByteArray Word = Line.trimmed();
            // RFC 2047 limits an encoded word to 75 characters, delimiters included.
            EXPECT_LE(Word.size(), 75) << Encoded.toStdString();
            ASSERT_TRUE(Word.startsWith("=?UTF-8?B?") && Word.endsWith("?="))
                << Encoded.toStdString();
            // The opening "=?UTF-8?B?" has 10 characters and the closing "?=" has 2, hence 12
            // less. A character cut in two would turn into a replacement character in the round
            // trip below and the bytes would differ.
            const QByteArray Bytes = QByteArray::fromBase64(Word.mid(10, Word.size() - 12));
            // No word ends inside a character.
            EXPECT_EQ(QString::fromUtf8(Bytes).toUtf8(), Bytes);
            Decoded += Bytes;
        }
        EXPECT_EQ(QString::fromUtf8(Decoded), Case.Text);
    }
}

TEST(SmtpClientTest, BodyIsWindows1251WithQuestionMarksForTheRest) {
    // Characters outside windows-1251 give one "?" each, not one for every UTF-16 unit: the emoji
    // is two units in a QString, yet "x😀y" becomes "x?y". Line ends pass through untouched.
    const QList<std::pair<QString, QByteArray>> Cases = {
        {QStringLiteral("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {QStringLiteral("ёЁ№ €"), "\xB8\xA8\xB9 \x88"},
        {QStringLiteral("a中b"), "a?b"},
        {QStringLiteral("x😀y"), "x?y"},
        {QStringLiteral("line\r\nnext"), "line\r\nnext"},
    };
    for (const auto& [Text, Bytes] : Cases)
        EXPECT_EQ(TSmtpClient::ToWindows1251(Text), Bytes) << Text.toStdString();
}
