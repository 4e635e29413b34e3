#pragma once

#include "desk/secret_filter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// How the desk protects its connection: the sslmode it asks libpq for and whether the string's
// own choice is weaker than a server on another machine needs.
struct TTlsChoice {
    QString Mode;      // added to the string's settings; empty: nothing added
    bool Weak = false; // the string names a mode an attacker on the path can defeat
};

// The rule, from the string's host and hostaddr (libpq's comma lists) and its sslmode (empty
// when it names none). A server on this machine (every address a socket path, empty, localhost,
// 127.0.0.0/8 or ::1; hostaddr decides where it is given) keeps whatever the string says or
// libpq's default. Any other is asked for verify-full (TLS, the server's certificate and name
// checked) unless the string names a mode; disable, allow, prefer and require are then Weak.
TTlsChoice ChooseTls(const QString& Hosts, const QString& HostAddrs, const QString& GivenMode);
// The same for a server whose place is known (Local) or not.
TTlsChoice ChooseTls(bool Local, const QString& GivenMode);
bool IsLocalServer(const QString& Hosts, const QString& HostAddrs);

// The desk's connection string ([desk] server), checked with libpq's own parser before anything
// connects. A string that does not parse is never shown, nor libpq's message about it (which
// quotes it): Fault() names the setting and the kind of fault. A string that parses becomes the
// keyword/value pairs the desk connects with (Params: the string's own, the sslmode of
// ChooseTls added), and the filter that takes every one of its values out of libpq's and the
// server's messages.
class TDeskServer {
public:
    enum class TFault {
        None,
        UnknownKeyword,
        MissingEquals,
        UnterminatedQuote,
        BadPercent,
        BadQuery,
        BadUri,
        BadSslMode,
        Other,
    };

    static TDeskServer Check(const QString& ConnectionString);

    bool Valid() const { return Kind == TFault::None; }
    TFault FaultKind() const { return Kind; }
    // One fixed line for a string that does not parse: the setting and the kind of fault.
    QString Fault() const;
    // What the desk says once at the start of a run about a string that parses (a weak TLS
    // mode for a remote server, a password file libpq would pass over): ordinary lines.
    const QStringList& Notes() const { return StartNotes; }
    const std::vector<std::pair<QByteArray, QByteArray>>& Params() const { return Pairs; }
    const TSecretFilter& Filter() const { return Values; }
    const TTlsChoice& Tls() const { return Protection; }

private:
    TFault Kind = TFault::None;
    std::vector<std::pair<QByteArray, QByteArray>> Pairs;
    TSecretFilter Values;
    TTlsChoice Protection;
    QStringList StartNotes;
};
