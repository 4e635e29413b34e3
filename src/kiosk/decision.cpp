#include "kiosk/decision.h"

#include "platform/json_utils.h"

namespace KioskDecision {

QByteArray DecisionBody(const QString& TaskId, const QString& Action, const QString& OperatorId) {
    QByteArray Body = Platform::JsonStringObject({{QStringLiteral("id"), TaskId},
                                                  {QStringLiteral("action"), Action},
                                                  {QStringLiteral("operator_id"), OperatorId}});
    Body += "\r\n";
    return Body;
}

// The parts are joined as they are, so a base URL ending in a slash gives two in a row.
QString DecisionUrl(const QString& KioskUrl) {
    return KioskUrl + QStringLiteral("/facematch");
}

Platform::THttpResult SendDecision(Platform::THttpClient& Client, const QString& Url,
                                   const QByteArray& Body) {
    // Set before each post, so the request does not depend on the type the client had before.
    Client.SetContentType(QStringLiteral("application/json"));
    return Client.Post(Url, Body);
}

} // namespace KioskDecision

namespace KioskDecision {

QString StatusText(long HttpStatus) {
    // There are no 2xx phrases because Judge asks for a text only when the status is a refusal;
    // 204 would give just "HTTP 204".
    static const struct {
        long Code;
        const char* Phrase;
    } PHRASES[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {415, "Unsupported Media Type"},
        {422, "Unprocessable Content"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    QString Text = QStringLiteral("HTTP %1").arg(HttpStatus);
    for (const auto& P : PHRASES) {
        if (P.Code == HttpStatus)
            return Text + QLatin1Char(' ') + QString::fromLatin1(P.Phrase);
    }
    return Text;
}

TJudgement Judge(const Platform::THttpResult& Result) {
    TJudgement J;
    if (!Result.Ok) {
        J.Outcome = TDecisionOutcome::Failed;
        J.Error = Result.ErrorText;
        return J;
    }
    J.HttpStatus = Result.StatusCode;
    if (Result.StatusCode >= 200 && Result.StatusCode <= 299) {
        J.Outcome = TDecisionOutcome::Delivered;
        return J;
    }
    J.Outcome = TDecisionOutcome::Refused;
    J.Error = StatusText(Result.StatusCode);
    return J;
}

} // namespace KioskDecision
