#pragma once

#include "logging/decision_outcome.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

// The operator's decision as a kiosk receives it. The window builds the body and logs it; the
// plain console posts it on the window's thread with its one HTTP client, the operator aids on a
// thread of the decision poster with a client of that post's own.
namespace KioskDecision {

constexpr const char* ACCEPT = "accept";
constexpr const char* REJECT = "reject";

// {"id":…,"action":…,"operator_id":…} in compact form with the kiosk's escapes (slash escaped,
// \uXXXX with upper-case hexadecimal digits for control characters and everything above 127),
// in ASCII, followed by CR LF. The id is always a string.
QByteArray DecisionBody(const QString& TaskId, const QString& Action, const QString& OperatorId);

// KioskUrl + "/facematch" (the kiosk's base URL as read from the kiosk list).
QString DecisionUrl(const QString& KioskUrl);

// Sets the client's content type to "application/json" and posts the body. On a transport
// failure Result.Ok is false and Result.ErrorText says why; the status is judged by Judge.
Platform::THttpResult SendDecision(Platform::THttpClient& Client, const QString& Url,
                                   const QByteArray& Body);

struct TJudgement {
    TDecisionOutcome Outcome = TDecisionOutcome::Failed;
    // The answer's HTTP status; 0 when no answer came.
    long HttpStatus = 0;
    // Why it was not delivered ("HTTP 503 Service Unavailable", or the transport's error
    // text); empty when delivered.
    QString Error;
};

// Only a 2xx answer is delivered; any other status is refused, and no answer failed (Judge never
// gives NotSent).
TJudgement Judge(const Platform::THttpResult& Result);
// "HTTP 503 Service Unavailable": the status with its standard reason phrase ("HTTP 599" for a
// status without one).
QString StatusText(long HttpStatus);

} // namespace KioskDecision
