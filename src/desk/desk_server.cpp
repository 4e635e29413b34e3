#include "desk/desk_server.h"

#include <QHash>
#include <QSet>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// What the desk gives libpq for a password file libpq would pass over after a warning on the
// standard error that quotes its path: a path whose look-up always fails (/dev/null is never a
// folder), which libpq passes over without a word.
constexpr const char* PASSED_OVER_PASSFILE = "/dev/null/passfile";

const char* const SSL_MODES[] = {"disable", "allow",     "prefer",
                                 "require", "verify-ca", "verify-full"};

bool IsSpace(char C) {
    return C == ' ' || (C >= '\t' && C <= '\r');
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') {
        return C - '0';
    }
    if (C >= 'a' && C <= 'f') {
        return C - 'a' + 10;
    }
    if (C >= 'A' && C <= 'F') {
        return C - 'A' + 10;
    }
    return -1;
}

// libpq's keywords, and the aliases its parser takes besides ("requiressl"; "ssl" in a URI).
QSet<QByteArray> Keywords() {
    QSet<QByteArray> Known{"requiressl", "ssl"};
    if (PQconninfoOption* Defaults = PQconndefaults()) {
        for (const PQconninfoOption* Option = Defaults; Option->keyword != nullptr; ++Option) {
            Known.insert(QByteArray(Option->keyword));
        }
        PQconninfoFree(Defaults);
    }
    return Known;
}

bool IsUri(const QByteArray& Text) {
    return Text.startsWith("postgresql://") || Text.startsWith("postgres://");
}

// A '%' without two hexadecimal digits, or one that stands for the character 0.
bool HasBadPercent(const QByteArray& Text) {
    for (qsizetype At = Text.indexOf('%'); At >= 0; At = Text.indexOf('%', At + 1)) {
        if (At + 2 >= Text.size() || HexValue(Text[At + 1]) < 0 || HexValue(Text[At + 2]) < 0 ||
            (Text[At + 1] == '0' && Text[At + 2] == '0')) {
            return true;
        }
    }
    return false;
}

QByteArray PercentDecoded(const QByteArray& Text) {
    return QByteArray::fromPercentEncoding(Text);
}

// Why libpq refused a URI, found by walking it as libpq does: the part before '?', then each
// query parameter.
TDeskServer::TFault UriFault(const QByteArray& Text) {
    const qsizetype Query = Text.indexOf('?');
    const QByteArray Main = Query < 0 ? Text : Text.left(Query);
    if (HasBadPercent(Main)) {
        return TDeskServer::TFault::BadPercent;
    }
    if (Query >= 0) {
        const QSet<QByteArray> Known = Keywords();
        for (const QByteArray& Item : Text.mid(Query + 1).split('&')) {
            if (Item.count('=') != 1) {
                return TDeskServer::TFault::BadQuery;
            }
            const qsizetype Equals = Item.indexOf('=');
            if (HasBadPercent(Item)) {
                return TDeskServer::TFault::BadPercent;
            }
            if (!Known.contains(PercentDecoded(Item.left(Equals)))) {
                return TDeskServer::TFault::UnknownKeyword;
            }
        }
    }
    return TDeskServer::TFault::BadUri;
}

// Why libpq refused a string of keyword = value pairs, found by reading it as libpq's parser
// does: blanks, a keyword, blanks, '=', blanks, a value (in single quotes with backslash
// escapes, or up to the next blank).
TDeskServer::TFault KeywordFault(const QByteArray& Text) {
    const QSet<QByteArray> Known = Keywords();
    qsizetype At = 0;
    const qsizetype End = Text.size();
    for (;;) {
        while (At < End && IsSpace(Text[At])) {
            ++At;
        }
        if (At == End) {
            return TDeskServer::TFault::Other;
        }
        const qsizetype KeyStart = At;
        while (At < End && !IsSpace(Text[At]) && Text[At] != '=') {
            ++At;
        }
        const QByteArray Key = Text.mid(KeyStart, At - KeyStart);
        while (At < End && IsSpace(Text[At])) {
            ++At;
        }
        if (At == End || Text[At] != '=') {
            return TDeskServer::TFault::MissingEquals;
        }
        ++At;
        while (At < End && IsSpace(Text[At])) {
            ++At;
        }
        if (At < End && Text[At] == '\'') {
            ++At;
            for (;;) {
                if (At >= End) {
                    return TDeskServer::TFault::UnterminatedQuote;
                }
                if (Text[At] == '\\') {
                    At += 2;
                } else if (Text[At] == '\'') {
                    ++At;
                    break;
                } else {
                    ++At;
                }
            }
        } else {
            while (At < End && !IsSpace(Text[At])) {
                At += Text[At] == '\\' ? 2 : 1;
            }
        }
        if (!Known.contains(Key)) {
            return TDeskServer::TFault::UnknownKeyword;
        }
    }
}

// Every stretch of Text that reads as Value once its escapes are undone (%XX in a URI, a
// backslash in the keyword form), and the same with the single quotes around it: the forms
// in which the value stands in the string.
QStringList RawForms(const QByteArray& Text, const QByteArray& Value) {
    QStringList Forms;
    for (qsizetype Start = 0; Start < Text.size(); ++Start) {
        qsizetype At = Start, Matched = 0;
        while (Matched < Value.size() && At < Text.size()) {
            char C = Text[At];
            qsizetype Step = 1;
            if (C == '%' && At + 2 < Text.size() && HexValue(Text[At + 1]) >= 0 &&
                HexValue(Text[At + 2]) >= 0) {
                C = static_cast<char>(HexValue(Text[At + 1]) * 16 + HexValue(Text[At + 2]));
                Step = 3;
            } else if (C == '\\' && At + 1 < Text.size()) {
                C = Text[At + 1];
                Step = 2;
            }
            if (C != Value[Matched]) {
                break;
            }
            ++Matched;
            At += Step;
        }
        if (Matched < Value.size()) {
            continue;
        }
        const QByteArray Raw = Text.mid(Start, At - Start);
        if (Raw != Value) {
            Forms.append(QString::fromUtf8(Raw));
        }
        if (Start > 0 && Text[Start - 1] == '\'' && At < Text.size() && Text[At] == '\'') {
            Forms.append(QString::fromUtf8("'" + Raw + "'"));
        }
    }
    return Forms;
}

// Value in every form it may come back in: as libpq parsed it, as it stood in the string,
// percent-encoded, and (for the comma lists of host, hostaddr and port) each entry alone.
void AddValue(TSecretFilter& Filter, const QByteArray& Text, const QByteArray& Keyword,
              const QByteArray& Value, bool Secret) {
    QList<QByteArray> Parts{Value};
    if (Keyword == "host" || Keyword == "hostaddr" || Keyword == "port") {
        Parts += Value.split(',');
    }
    for (const QByteArray& Part : Parts) {
        Filter.Add(QString::fromUtf8(Part), Secret);
        Filter.Add(QString::fromUtf8(Part).simplified(), Secret);
        Filter.Add(QString::fromLatin1(Part.toPercentEncoding()), Secret);
        for (const QString& Form : RawForms(Text, Part)) {
            Filter.Add(Form, Secret);
        }
    }
}

bool IsLocalAddress(const QString& Address) {
    if (Address.isEmpty() || Address.startsWith(QLatin1Char('/')) ||
        Address.startsWith(QLatin1Char('@'))) {
        return true; // libpq's default socket, a socket's folder, an abstract socket
    }
    if (Address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QByteArray Latin = Address.toLatin1();
    in_addr V4{};
    if (inet_pton(AF_INET, Latin.constData(), &V4) == 1) {
        return (ntohl(V4.s_addr) >> 24) == 127;
    }
    in6_addr V6{};
    if (inet_pton(AF_INET6, Latin.constData(), &V6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&V6) || (IN6_IS_ADDR_V4MAPPED(&V6) && V6.s6_addr[12] == 127);
    }
    return false;
}

QString FaultKindText(TDeskServer::TFault Kind) {
    switch (Kind) {
    case TDeskServer::TFault::UnknownKeyword:
        return QStringLiteral("неизвестный параметр");
    case TDeskServer::TFault::MissingEquals:
        return QStringLiteral("после имени параметра нет «=» (значение с пробелами берут в "
                              "одинарные кавычки)");
    case TDeskServer::TFault::UnterminatedQuote:
        return QStringLiteral("не закрыта кавычка");
    case TDeskServer::TFault::BadPercent:
        return QStringLiteral("неверная %-последовательность (знак % в URI пишут как %25)");
    case TDeskServer::TFault::BadQuery:
        return QStringLiteral("неверный параметр после «?» (нужно имя=значение)");
    case TDeskServer::TFault::BadUri:
        return QStringLiteral("неверная запись URI");
    case TDeskServer::TFault::BadSslMode:
        return QStringLiteral("неизвестный режим sslmode");
    case TDeskServer::TFault::Other:
    case TDeskServer::TFault::None:
        break;
    }
    return QStringLiteral("строка не разбирается");
}

QString WeakModeNote(const QString& Mode) {
    QString Effect;
    if (Mode == QLatin1String("disable")) {
        Effect = QStringLiteral("sslmode=disable: соединение не шифруется");
    } else if (Mode == QLatin1String("allow")) {
        Effect = QStringLiteral("sslmode=allow: шифрование, только если сервер его требует, без "
                                "проверки сертификата");
    } else if (Mode == QLatin1String("prefer")) {
        Effect = QStringLiteral("sslmode=prefer: шифрование может отключить любой на пути к "
                                "серверу, сертификат не проверяется");
    } else {
        Effect = QStringLiteral("sslmode=require: сертификат и имя сервера не проверяются");
    }
    return QStringLiteral("Соединение со столом защищено слабее нужного (%1); для сервера на "
                          "другой машине задайте в [desk] server sslmode=verify-full")
        .arg(Effect);
}

} // namespace

bool IsLocalServer(const QString& Hosts, const QString& HostAddrs) {
    const QStringList Names = Hosts.split(QLatin1Char(','));
    const QStringList Addresses = HostAddrs.split(QLatin1Char(','));
    for (qsizetype I = 0; I < std::max(Names.size(), Addresses.size()); ++I) {
        QString Address = I < Addresses.size() ? Addresses[I] : QString();
        if (Address.isEmpty() && I < Names.size()) {
            Address = Names[I];
        }
        if (!IsLocalAddress(Address)) {
            return false;
        }
    }
    return true;
}

TTlsChoice ChooseTls(bool Local, const QString& GivenMode) {
    if (!GivenMode.isEmpty()) {
        const bool Weak =
            GivenMode == QLatin1String("disable") || GivenMode == QLatin1String("allow") ||
            GivenMode == QLatin1String("prefer") || GivenMode == QLatin1String("require");
        return TTlsChoice{QString(), !Local && Weak};
    }
    if (Local) {
        return TTlsChoice{};
    }
    return TTlsChoice{QStringLiteral("verify-full"), false};
}

TTlsChoice ChooseTls(const QString& Hosts, const QString& HostAddrs, const QString& GivenMode) {
    return ChooseTls(IsLocalServer(Hosts, HostAddrs), GivenMode);
}

QString TDeskServer::Fault() const {
    return QStringLiteral("Строка соединения в [desk] server не разбирается: %1")
        .arg(FaultKindText(Kind));
}

TDeskServer TDeskServer::Check(const QString& ConnectionString) {
    TDeskServer Server;
    const QByteArray Text = ConnectionString.toUtf8();
    char* Error = nullptr;
    PQconninfoOption* Options = PQconninfoParse(Text.constData(), &Error);
    if (Options == nullptr) {
        // libpq's message quotes the string: only its kind is kept. No message at all means
        // libpq ran out of memory.
        Server.Kind = Error == nullptr ? TFault::Other
                      : IsUri(Text)    ? UriFault(Text)
                                       : KeywordFault(Text);
        PQfreemem(Error);
        return Server;
    }
    QHash<QByteArray, QByteArray> Given;
    for (const PQconninfoOption* Option = Options; Option->keyword != nullptr; ++Option) {
        if (Option->val == nullptr) {
            continue;
        }
        const QByteArray Keyword(Option->keyword), Value(Option->val);
        const bool Secret = Option->dispchar != nullptr && std::strchr(Option->dispchar, '*');
        Given.insert(Keyword, Value);
        Server.Pairs.emplace_back(Keyword, Value);
        AddValue(Server.Values, Text, Keyword, Value, Secret);
    }
    PQconninfoFree(Options);

    const QString Mode = QString::fromUtf8(Given.value("sslmode"));
    if (!Mode.isEmpty() &&
        std::none_of(std::begin(SSL_MODES), std::end(SSL_MODES),
                     [&](const char* Known) { return Mode == QLatin1String(Known); })) {
        Server.Kind = TFault::BadSslMode;
        Server.Pairs.clear();
        return Server;
    }

    // Where the server is: the string's host and hostaddr; without them, the environment's
    // (PGHOST, PGHOSTADDR, the service PGSERVICE names), which libpq's defaults show. A service
    // the string names may put the server anywhere: it counts as another machine.
    bool Local = false;
    if (Given.contains("host") || Given.contains("hostaddr")) {
        Local = IsLocalServer(QString::fromUtf8(Given.value("host")),
                              QString::fromUtf8(Given.value("hostaddr")));
    } else if (!Given.contains("service")) {
        if (PQconninfoOption* Defaults = PQconndefaults()) {
            QString Host, HostAddr;
            for (const PQconninfoOption* Option = Defaults; Option->keyword != nullptr; ++Option) {
                if (Option->val != nullptr && std::strcmp(Option->keyword, "host") == 0) {
                    Host = QString::fromUtf8(Option->val);
                } else if (Option->val != nullptr &&
                           std::strcmp(Option->keyword, "hostaddr") == 0) {
                    HostAddr = QString::fromUtf8(Option->val);
                }
            }
            PQconninfoFree(Defaults);
            Local = IsLocalServer(Host, HostAddr);
        }
    }
    Server.Protection = ChooseTls(Local, Mode);
    if (!Server.Protection.Mode.isEmpty()) {
        Server.Pairs.emplace_back(QByteArray("sslmode"), Server.Protection.Mode.toUtf8());
    }
    if (Server.Protection.Weak) {
        Server.StartNotes.append(WeakModeNote(Mode));
    }

    // libpq reads the password file only when the string gives no password, and passes over
    // one that is not a plain file or that others may read, saying so on the standard error
    // with its path.
    const QByteArray PassFile = Given.value("passfile");
    struct stat Status {};
    if (Given.value("password").isEmpty() && !PassFile.isEmpty() &&
        stat(PassFile.constData(), &Status) == 0 &&
        (!S_ISREG(Status.st_mode) || (Status.st_mode & (S_IRWXG | S_IRWXO)) != 0)) {
        for (auto& [Keyword, Value] : Server.Pairs) {
            if (Keyword == "passfile") {
                Value = PASSED_OVER_PASSFILE;
            }
        }
        Server.StartNotes.append(
            S_ISREG(Status.st_mode)
                ? QStringLiteral("Файл паролей из [desk] server не читается: его могут читать "
                                 "другие (нужны права 0600)")
                : QStringLiteral("Файл паролей из [desk] server не читается: это не обычный файл"));
    }
    return Server;
}
