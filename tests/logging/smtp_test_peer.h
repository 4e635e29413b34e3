#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A real SMTP server for the mail tests: tests/logging/smtp_test_server.py (aiosmtpd) on a
// loopback port with TLS from the first byte and AUTH LOGIN. The test starts it and it ends
// with the object; should the test die, the server ends by itself when its standard input
// closes, and after two minutes in any case.
class TSmtpTestPeer {
public:
    // Certificates made for one test program with the openssl command line, in Dir:
    //   ca.pem              the throwaway authority the client is told to trust
    //   server.pem/.key     for 127.0.0.1, signed by ca.pem
    //   untrusted.pem/.key  for 127.0.0.1, signed by another authority nobody trusts
    //   wrongname.pem/.key  signed by ca.pem, but for the name mail.example.test only
    // Returns an empty string on success, otherwise what went wrong.
    static QString MakeCertificates(const QString& Dir);

    struct TOptions {
        QString Certificate; // PEM certificate and key of the server
        QString Key;
        QString User; // the login the server accepts
        QString Password;
        int DropFirst = 0; // connections closed right after the TLS handshake
        QString Hold;      // not empty: no mail is answered until this file exists
    };

    TSmtpTestPeer() = default;
    ~TSmtpTestPeer();
    TSmtpTestPeer(const TSmtpTestPeer&) = delete;
    TSmtpTestPeer& operator=(const TSmtpTestPeer&) = delete;

    // Starts the server writing into OutDir; empty string on success, otherwise the reason.
    QString Start(const TOptions& Options, const QString& OutDir);
    void Stop();
    int Port() const { return ServerPort; }

    // What the server has seen so far.
    QList<QJsonObject> Mails() const;
    int Connections() const;
    // Mails whose content has reached the server, answered or still held.
    int MailsArrived() const;
    QStringList Logins() const;

private:
    QStringList ReadLines(const QString& Name) const;

    std::unique_ptr<QProcess> Process;
    QString Dir;
    int ServerPort = 0;
};

// A port on 127.0.0.1 where nothing listens (bound a moment ago and released).
int FreeLoopbackPort();
