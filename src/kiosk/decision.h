#pragma once

#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

// The operator's decision as a kiosk receives it. The window builds the body, logs it, and posts
// it on its own (UI) thread with its one HTTP client.
namespace KioskDecision {

constexpr const char* ACCEPT = "accept";
constexpr const char* REJECT = "reject";

// {"id":…,"action":…,"operator_id":…} in compact form with the kiosk's escapes (slash escaped,
// \uXXXX with upper-case hexadecimal digits for control characters and everything above 127),
// in ASCII, followed by CR LF. The id is always a string.
QByteArray DecisionBody(const QString& TaskId, const QString& Action, const QString& OperatorId);

// KioskUrl + "/facematch" (the kiosk's base URL as read from the kiosk list).
QString DecisionUrl(const QString& KioskUrl);

// Sets the client's content type to "application/json" and posts the body. The answer's status
// is not looked at; on a transport failure Result.Ok is false and Result.ErrorText says why.
Platform::THttpResult SendDecision(Platform::THttpClient& Client, const QString& Url,
                                   const QByteArray& Body);

} // namespace KioskDecision
