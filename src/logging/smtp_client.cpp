#include "smtp_client.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QUuid>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void GlobalInit() {
    static std::once_flag Once;
    std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TEasyFree {
    void operator()(CURL* Easy) const { curl_easy_cleanup(Easy); }
};
struct TUrlFree {
    void operator()(CURLU* Url) const { curl_url_cleanup(Url); }
};
struct TMimeFree {
    void operator()(curl_mime* Mime) const { curl_mime_free(Mime); }
};
struct TListFree {
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};
using TEasy = std::unique_ptr<CURL, TEasyFree>;
using TUrl = std::unique_ptr<CURLU, TUrlFree>;
using TMime = std::unique_ptr<curl_mime, TMimeFree>;
using TList = std::unique_ptr<curl_slist, TListFree>;

// A libcurl call that failed while the transport was being made or the mail was being built.
struct TCurlFailure {
    CURLcode Code;
    QString Detail;
};

void Check(CURLcode Code, const QString& Detail = QString()) {
    if (Code != CURLE_OK)
        throw TCurlFailure{Code, Detail};
}

void Append(TList& List, const QByteArray& Item) {
    curl_slist* Longer = curl_slist_append(List.get(), Item.constData());
    if (!Longer)
        throw TCurlFailure{CURLE_OUT_OF_MEMORY, QString()};
    (void)List.release();
    List.reset(Longer);
}

// How far the exchange got, seen through libcurl's protocol trace. The session counts as
// established once the client sends its first command after the greeting and EHLO: AUTH when
// it logs in, MAIL otherwise. Only the first four bytes of each command are looked at; nothing
// of the trace is kept or printed, so the login never leaves this function.
struct TProgress {
    bool SessionUp = false;
};

int TraceCommands(CURL*, curl_infotype Type, char* Data, size_t Size, void* User) {
    if (Type == CURLINFO_HEADER_OUT && Size >= 4 &&
        (strncasecmp(Data, "AUTH", 4) == 0 || strncasecmp(Data, "MAIL", 4) == 0))
        static_cast<TProgress*>(User)->SessionUp = true;
    return 0;
}

size_t DiscardReply(char*, size_t Size, size_t Count, void*) {
    return Size * Count;
}

// Adds the authorities of the configured PEM file to those libcurl has already loaded from the
// system store, so that the file extends the trusted set rather than replacing it.
CURLcode AddAuthorities(CURL*, void* SslContext, void* User) {
    X509_STORE* Store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(SslContext));
    if (!Store || X509_STORE_load_file(Store, static_cast<const char*>(User)) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// The library's own text: its error buffer, with the general text of the code where the buffer
// does not already say it.
QString CurlText(CURLcode Code, const char* Buffer) {
    const QString General = QString::fromUtf8(curl_easy_strerror(Code));
    const QString Detail = QString::fromUtf8(Buffer).trimmed();
    if (Detail.isEmpty() || Detail == General)
        return General;
    if (Detail.contains(General))
        return Detail;
    return Detail + QStringLiteral(" (") + General + QLatin1Char(')');
}

// Failures that say the client cannot work as it is, rather than that the server could not be
// reached: the handle cannot be made or set up, or libcurl rejects the address it was given.
// Such a client is rebuilt from the settings before the next attempt.
bool MeansDamaged(CURLcode Code) {
    switch (Code) {
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return true;
    default:
        return false;
    }
}

bool IsAtext(char16_t C) {
    return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
           QStringView(u"!#$%&'*+-/=?^_`{|}~ ").contains(QChar(C));
}

// A display name as a header phrase: plain words as they are, other ASCII quoted, anything
// else as encoded words.
QByteArray DisplayName(const QString& Name) {
    bool Plain = true, Ascii = true;
    for (QChar C : Name) {
        if (C.unicode() < 0x20 || C.unicode() > 0x7E)
            Ascii = false;
        else if (!IsAtext(C.unicode()))
            Plain = false;
    }
    if (!Ascii)
        return TSmtpClient::EncodeHeaderText(Name);
    if (Plain)
        return Name.toLatin1();
    QByteArray Quoted = "\"";
    for (QChar C : Name) {
        if (C == QLatin1Char('"') || C == QLatin1Char('\\'))
            Quoted += '\\';
        Quoted += C.toLatin1();
    }
    return Quoted + '"';
}

QByteArray EnvelopeAddress(const QString& Address) {
    return '<' + Address.toUtf8() + '>';
}

} // namespace

QByteArray TSmtpClient::EncodeHeaderText(const QString& Text) {
    bool Plain = true;
    for (QChar C : Text)
        if (C.unicode() < 0x20 || C.unicode() > 0x7E)
            Plain = false;
    if (Plain && Text.size() <= 900)
        return Text.toLatin1();
    // Each word: "=?UTF-8?B?" + at most 60 Base64 characters (45 bytes) + "?=" = 72 characters,
    // never splitting a character between two words.
    constexpr qsizetype MaxBytes = 45;
    QByteArray Result;
    QByteArray Chunk;
    auto Flush = [&] {
        if (Chunk.isEmpty())
            return;
        if (!Result.isEmpty())
            Result += "\r\n ";
        Result += "=?UTF-8?B?" + Chunk.toBase64() + "?=";
        Chunk.clear();
    };
    for (const char32_t Code : Text.toUcs4()) {
        const QByteArray One = QString::fromUcs4(&Code, 1).toUtf8();
        if (Chunk.size() + One.size() > MaxBytes)
            Flush();
        Chunk += One;
    }
    Flush();
    return Result;
}

QByteArray TSmtpClient::ToWindows1251(const QString& Text) {
    QStringEncoder Encoder("windows-1251");
    if (!Encoder.isValid())
        throw std::runtime_error("windows-1251 encoder is not available");
    QByteArray Bytes = Encoder.encode(Text);
    if (!Encoder.hasError())
        return Bytes;
    // Some characters have no place in windows-1251: each becomes one "?".
    Bytes.clear();
    for (const char32_t Code : Text.toUcs4()) {
        QStringEncoder One("windows-1251");
        const QByteArray Encoded = One.encode(QString::fromUcs4(&Code, 1));
        Bytes += One.hasError() || Encoded.isEmpty() ? QByteArray("?") : Encoded;
    }
    return Bytes;
}

namespace {

// The exchange's socket, noted so that it can be shut when the exchange has failed or is
// abandoned.
struct TAbandonCheck {
    const std::atomic<bool>* Abandon = nullptr;
    curl_socket_t Socket = CURL_SOCKET_BAD; // the exchange's connection, while it is open
};

int NoteSocket(void* User, curl_socket_t Socket, curlsocktype) {
    static_cast<TAbandonCheck*>(User)->Socket = Socket;
    return CURL_SOCKOPT_OK;
}

int CloseSocket(void* User, curl_socket_t Socket) {
    auto* Check = static_cast<TAbandonCheck*>(User);
    if (Check->Socket == Socket)
        Check->Socket = CURL_SOCKET_BAD;
    return ::close(Socket);
}

// libcurl's progress check: a non-zero answer ends the transfer. The socket is shut first, so
// that the clean-up's QUIT fails at once instead of waiting for a server that says nothing.
int CheckAbandon(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* Check = static_cast<const TAbandonCheck*>(User);
    if (!Check->Abandon->load(std::memory_order_relaxed))
        return 0;
    if (Check->Socket != CURL_SOCKET_BAD)
        ::shutdown(Check->Socket, SHUT_RDWR);
    return 1;
}

} // namespace

// The exchange is one libcurl transfer: connect, TLS handshake, greeting, EHLO, login, MAIL,
// RCPT, DATA, QUIT. Its failure is split where the session is established (see TProgress):
// everything before is a connection failure (address, TCP, time-out while connecting, TLS,
// certificate, host name, greeting, EHLO); everything after is a send failure (refused login,
// refused sender or recipient, data, time-out of the exchange). A refused login is a send
// failure in any case. Failures while making the transport count as connection failures of a
// damaged client; failures while building the mail are send failures.
TSmtpResult TSmtpClient::Send(const TSmtpMessage& Message) const {
    using TOutcome = TSmtpResult::TOutcome;
    TSmtpResult Result;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    TProgress Progress;
    // Outlives the transfer's handle, whose clean-up may still look at it.
    TAbandonCheck AbandonCheck;
    bool Building = false;
    auto Fail = [&](TOutcome Outcome, const QString& Text, bool Damaged) {
        Result.Outcome = Outcome;
        Result.Message = Text;
        Result.Damaged = Damaged;
        return Result;
    };
    try {
        GlobalInit();
        // The transport of this mail.
        TEasy Easy(curl_easy_init());
        if (!Easy)
            throw TCurlFailure{CURLE_FAILED_INIT, QString()};
        CURL* E = Easy.get();
        Check(curl_easy_setopt(E, CURLOPT_ERRORBUFFER, ErrorBuffer));
        Check(curl_easy_setopt(E, CURLOPT_NOSIGNAL, 1L));
        Check(curl_easy_setopt(E, CURLOPT_DEBUGFUNCTION, TraceCommands));
        Check(curl_easy_setopt(E, CURLOPT_DEBUGDATA, &Progress));
        Check(curl_easy_setopt(E, CURLOPT_VERBOSE, 1L)); // feeds TraceCommands only

        TUrl Url(curl_url());
        if (!Url)
            throw TCurlFailure{CURLE_OUT_OF_MEMORY, QString()};
        QString HostPart = Host;
        if (HostPart.contains(QLatin1Char(':')) && !HostPart.startsWith(QLatin1Char('[')))
            HostPart = QLatin1Char('[') + HostPart + QLatin1Char(']');
        for (const auto& [Part, Value] : {std::pair{CURLUPART_SCHEME, QByteArray("smtps")},
                                          std::pair{CURLUPART_HOST, HostPart.toUtf8()},
                                          std::pair{CURLUPART_PORT, QByteArray::number(Port)}}) {
            const CURLUcode Code = curl_url_set(Url.get(), Part, Value.constData(), 0);
            if (Code != CURLUE_OK)
                throw TCurlFailure{CURLE_URL_MALFORMAT, QString::fromUtf8(curl_url_strerror(Code))};
        }
        Check(curl_easy_setopt(E, CURLOPT_CURLU, Url.get()));
        Check(curl_easy_setopt(E, CURLOPT_PROTOCOLS_STR, "smtps"));
        Check(curl_easy_setopt(E, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)));
        Check(curl_easy_setopt(E, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
        Check(curl_easy_setopt(E, CURLOPT_SSL_VERIFYPEER, 1L));
        Check(curl_easy_setopt(E, CURLOPT_SSL_VERIFYHOST, 2L));
        const QByteArray CaPath = QFile::encodeName(CaFile);
        if (!CaFile.isEmpty()) {
            Check(curl_easy_setopt(E, CURLOPT_SSL_CTX_FUNCTION, AddAuthorities));
            Check(curl_easy_setopt(E, CURLOPT_SSL_CTX_DATA, CaPath.constData()));
        }
        Check(curl_easy_setopt(E, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs));
        Check(curl_easy_setopt(E, CURLOPT_TIMEOUT_MS, ExchangeTimeoutMs));
        AbandonCheck.Abandon = Abandon;
        Check(curl_easy_setopt(E, CURLOPT_SOCKOPTFUNCTION, NoteSocket));
        Check(curl_easy_setopt(E, CURLOPT_SOCKOPTDATA, &AbandonCheck));
        Check(curl_easy_setopt(E, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket));
        Check(curl_easy_setopt(E, CURLOPT_CLOSESOCKETDATA, &AbandonCheck));
        if (Abandon) {
            Check(curl_easy_setopt(E, CURLOPT_XFERINFOFUNCTION, CheckAbandon));
            Check(curl_easy_setopt(E, CURLOPT_XFERINFODATA, &AbandonCheck));
            Check(curl_easy_setopt(E, CURLOPT_NOPROGRESS, 0L));
        }
        const QByteArray User = Username.toUtf8();
        const QByteArray Secret = Password.toUtf8();
        if (!Username.isEmpty()) {
            Check(curl_easy_setopt(E, CURLOPT_USERNAME, User.constData()));
            Check(curl_easy_setopt(E, CURLOPT_PASSWORD, Secret.constData()));
            Check(curl_easy_setopt(E, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN"));
        }

        // Replies are never written anywhere.
        Check(curl_easy_setopt(E, CURLOPT_WRITEFUNCTION, DiscardReply));

        // The mail.
        Building = true;
        // Without a recipient libcurl would not send a mail at all but ask the server for
        // help instead; this is a mail that cannot be sent.
        if (Message.Recipients.isEmpty())
            return Fail(TOutcome::SendFailed, QStringLiteral("No recipients"), false);
        const QByteArray From = EnvelopeAddress(Message.FromAddress);
        Check(curl_easy_setopt(E, CURLOPT_MAIL_FROM, From.constData()));
        TList Recipients;
        QByteArrayList ToHeader;
        for (const QString& Recipient : Message.Recipients) {
            Append(Recipients, EnvelopeAddress(Recipient));
            ToHeader += Recipient.toUtf8();
        }
        Check(curl_easy_setopt(E, CURLOPT_MAIL_RCPT, Recipients.get()));

        TList Headers;
        Append(Headers,
               "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
        Append(Headers, "From: " + DisplayName(Message.FromName) + ' ' + From);
        if (!ToHeader.isEmpty())
            Append(Headers, "To: " + ToHeader.join(", "));
        Append(Headers, "Subject: " + EncodeHeaderText(Message.Subject));
        const qsizetype At = Message.FromAddress.lastIndexOf(QLatin1Char('@'));
        const QString Domain =
            At >= 0 ? Message.FromAddress.mid(At + 1) : QStringLiteral("localhost");
        Append(Headers, "Message-ID: <" +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' +
                            Domain.toUtf8() + '>');
        Check(curl_easy_setopt(E, CURLOPT_HTTPHEADER, Headers.get()));

        TMime Mime(curl_mime_init(E));
        if (!Mime)
            throw TCurlFailure{CURLE_OUT_OF_MEMORY, QString()};
        curl_mimepart* TextPart = curl_mime_addpart(Mime.get());
        if (!TextPart)
            throw TCurlFailure{CURLE_OUT_OF_MEMORY, QString()};
        const QByteArray Body = ToWindows1251(Message.Body);
        Check(curl_mime_data(TextPart, Body.constData(), static_cast<size_t>(Body.size())));
        Check(curl_mime_type(TextPart, "text/plain; charset=windows-1251"));
        Check(curl_mime_encoder(TextPart, "base64"));
        for (const QString& FileName : Message.Attachments) {
            if (FileName.isEmpty())
                continue;
            curl_mimepart* File = curl_mime_addpart(Mime.get());
            if (!File)
                throw TCurlFailure{CURLE_OUT_OF_MEMORY, QString()};
            Check(curl_mime_filedata(File, QFile::encodeName(FileName).constData()), FileName);
            Check(curl_mime_filename(File,
                                     EncodeHeaderText(QFileInfo(FileName).fileName()).constData()));
            Check(curl_mime_encoder(File, "base64"));
        }
        Check(curl_easy_setopt(E, CURLOPT_MIMEPOST, Mime.get()));
        Building = false;

        // The exchange.
        const CURLcode Code = curl_easy_perform(E);
        if (Code == CURLE_OK)
            return Result;
        // A failed exchange says no QUIT: a server that stopped answering would hold the
        // clean-up for libcurl's two-minute reply time-out.
        if (AbandonCheck.Socket != CURL_SOCKET_BAD)
            ::shutdown(AbandonCheck.Socket, SHUT_RDWR);
        const QString Text = CurlText(Code, ErrorBuffer);
        if (Progress.SessionUp || Code == CURLE_LOGIN_DENIED)
            return Fail(TOutcome::SendFailed, Text, false);
        return Fail(TOutcome::ConnectionFailed, Text, MeansDamaged(Code));
    } catch (const TCurlFailure& Failure) {
        QString Text = CurlText(Failure.Code, ErrorBuffer);
        if (!Failure.Detail.isEmpty())
            Text += QStringLiteral(": ") + Failure.Detail;
        if (Building)
            return Fail(TOutcome::SendFailed, Text, false);
        return Fail(TOutcome::ConnectionFailed, Text, MeansDamaged(Failure.Code));
    } catch (const std::exception& Failure) {
        return Fail(Building ? TOutcome::SendFailed : TOutcome::ConnectionFailed,
                    QString::fromLocal8Bit(Failure.what()), !Building);
    }
}
