#pragma once

#include "smtp_test_peer.h"

#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Settings of one mail test, written to the settings file beside the pretended executable.
struct TMailSettings {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 0; // 0: the test server's port
    QString Username = QStringLiteral("robot@example.test");
    QString Password = QStringLiteral("S3cret-pa55");
    QString MailFrom; // written only when not empty
    QString CaFile;   // empty: the throwaway authority
    QString TechRecipients = QStringLiteral("ops@example.test");
    QString PassRecipients = QStringLiteral("desk@example.test");
    QString ShortName = QStringLiteral("Касса-7");
    QString EscalationTo; // [escalation] mail_to, written only when not empty
};

// A temporary executable directory with its settings file, certificates made once per program,
// and a real SMTP server the test starts when it needs one.
class SmtpMailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Certificates = std::make_unique<QTemporaryDir>();
        // A failure is just stored here; SetUp asserts on it, so each test of the suite fails with
        // this text instead of running without certificates.
        CertificateError = Certificates->isValid()
                               ? TSmtpTestPeer::MakeCertificates(Certificates->path())
                               : QStringLiteral("no temporary directory");
    }
    // Destroying the object also deletes its directory, so no path from Certificate may be used
    // after this.
    static void TearDownTestSuite() { Certificates.reset(); }

    void SetUp() override {
        ASSERT_TRUE(CertificateError.isEmpty()) << CertificateError.toStdString();
        ASSERT_TRUE(Dir.isValid());
        Platform::SetExecutableFilePathForTesting(Dir.path() + QStringLiteral("/console"));
    }
    void TearDown() override {
        // The server writes into a folder inside Dir, so it has to end before the fixture's
        // members are destroyed and Dir is removed.
        Server.Stop();
        Platform::SetExecutableFilePathForTesting(QString());
    }

    static QString Certificate(const QString& Name) {
        return Certificates->path() + QLatin1Char('/') + Name;
    }

    // Starts the server with the certificate Name (server, untrusted or wrongname).
    void StartServer(const QString& Name = QStringLiteral("server"), int DropFirst = 0,
                     const QString& Password = QStringLiteral("S3cret-pa55"),
                     const QString& Hold = QString()) {
        TSmtpTestPeer::TOptions Options;
        Options.Certificate = Certificate(Name + QStringLiteral(".pem"));
        Options.Key = Certificate(Name + QStringLiteral(".key"));
        Options.User = QStringLiteral("robot@example.test");
        Options.Password = Password;
        Options.DropFirst = DropFirst;
        Options.Hold = Hold;
        // A failed ASSERT leaves just this helper, not the test body that called it.
        const QString Error = Server.Start(Options, Dir.path() + QStringLiteral("/server"));
        ASSERT_TRUE(Error.isEmpty()) << Error.toStdString();
    }

    void WriteSettings(const TMailSettings& S) {
        QByteArray Text =
            "[mail]\nhost=" + S.Host.toUtf8() +
            "\nport=" + QByteArray::number(S.Port ? S.Port : Server.Port()) +
            "\nusername=" + S.Username.toUtf8() + "\npassword=" + S.Password.toUtf8() +
            "\ncafile=" +
            (S.CaFile.isEmpty() ? Certificate(QStringLiteral("ca.pem")) : S.CaFile).toUtf8() +
            "\ntech_recipients=" + S.TechRecipients.toUtf8() +
            "\npass_recipients=" + S.PassRecipients.toUtf8() + "\n";
        if (!S.MailFrom.isEmpty())
            Text += "mailfrom=" + S.MailFrom.toUtf8() + "\n";
        Text += "[terminal]\nshort_name=" + S.ShortName.toUtf8() + "\n";
        if (!S.EscalationTo.isEmpty())
            Text += "[escalation]\nmail_to=" + S.EscalationTo.toUtf8() + "\n";
        QFile File(Platform::SettingsFilePath());
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(File.write(Text), Text.size());
    }

    // The log lines without their stamps ("DD.MM.YYYY hh:mm:ss "); empty lines stay empty.
    static QStringList Messages(const QStringList& Lines) {
        QStringList Result;
        // The stamp takes 19 characters and the space after it one, so "14.12.2026 09:05:07 sent"
        // becomes "sent".
        for (const QString& Line : Lines)
            Result.append(Line.isEmpty() ? Line : Line.mid(20));
        return Result;
    }

    static QStringList Subjects(const QList<QJsonObject>& Mails) {
        QStringList Result;
        for (const QJsonObject& Mail : Mails)
            Result.append(Mail[QStringLiteral("subject")].toString());
        return Result;
    }

    static QJsonObject Part(const QJsonObject& Mail, int Index) {
        // An index out of range gives an empty object, not a crash, so a missing part shows up as
        // missing fields.
        return Mail[QStringLiteral("parts")].toArray().at(Index).toObject();
    }

    static inline std::unique_ptr<QTemporaryDir> Certificates;
    static inline QString CertificateError;

    QTemporaryDir Dir;
    TSmtpTestPeer Server;
};
