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

QString DecisionUrl(const QString& KioskUrl) {
    return KioskUrl + QStringLiteral("/facematch");
}

Platform::THttpResult SendDecision(Platform::THttpClient& Client, const QString& Url,
                                   const QByteArray& Body) {
    Client.SetContentType(QStringLiteral("application/json"));
    return Client.Post(Url, Body);
}

} // namespace KioskDecision
