#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

// One mail as the log manager hands it over: plain text plus optional files.
struct TSmtpMessage {
    QString FromName;    // display name of the sender
    QString FromAddress; // sender address, also the envelope sender
    QStringList Recipients;
    QString Subject;
    QString Body;            // sent as text/plain in windows-1251
    QStringList Attachments; // file paths, one file part each, in this order
};

// What one exchange with the server came to.
struct TSmtpResult {
    enum class TOutcome {
        Sent,             // the server accepted the mail
        ConnectionFailed, // no session: address, TCP, TLS, certificate, greeting or EHLO failed
        SendFailed        // the session was up: login, envelope, data or building the mail failed
    };
    TOutcome Outcome = TOutcome::Sent;
    // libcurl's own text for the failure. It never holds the password: the login goes to
    // libcurl apart from the address, and nothing of the protocol trace is kept.
    QString Message;
    // The client itself is unusable (the handle could not be made or set up, or libcurl
    // rejected the address it was given): the caller rebuilds it from the settings.
    bool Damaged = false;
};

// The SMTP client: server, port and login. Every mail is a complete exchange of its own over
// a fresh libcurl transport: connect with TLS from the first byte (smtps://), log in with
// AUTH LOGIN when a user name is set, send, disconnect. Nothing is kept between mails, so
// the client may be used from any thread, one mail at a time.
class TSmtpClient {
public:
    // Time allowed for reaching the server up to its greeting, and for the whole exchange.
    static constexpr long DEFAULT_CONNECT_TIMEOUT_MS = 30000;
    static constexpr long DEFAULT_EXCHANGE_TIMEOUT_MS = 60000;

    QString Host;
    int Port = 25;
    QString Username;
    QString Password;
    // PEM file of certificate authorities trusted in addition to the system's; empty: none.
    QString CaFile;
    long ConnectTimeoutMs = DEFAULT_CONNECT_TIMEOUT_MS;
    long ExchangeTimeoutMs = DEFAULT_EXCHANGE_TIMEOUT_MS;
    // When set and true, an exchange under way ends at its next progress check (about once a
    // second while it waits) as a failure: the program is ending and abandons the mail.
    const std::atomic<bool>* Abandon = nullptr;

    // One full exchange. Never throws.
    TSmtpResult Send(const TSmtpMessage& Message) const;

    // Header text helpers, exposed for tests.
    // RFC 2047 form of a header text: printable ASCII stays as it is, anything else becomes
    // UTF-8 Base64 encoded words of at most 75 characters, folded onto continuation lines.
    static QByteArray EncodeHeaderText(const QString& Text);
    // The body in windows-1251; characters it cannot hold become "?".
    static QByteArray ToWindows1251(const QString& Text);
};
