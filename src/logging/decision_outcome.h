#pragma once

#include <QByteArrayView>

#include <array>
#include <optional>

// What became of an operator's decision, as every record of it keeps it: the decision journal's
// "outcome", the desk's claims (their outcome column, and the statements that read it) and the
// day's figures (--stats). It lives in the logging room, the room of the shift's records, because
// both rooms that need it stand on it and on nothing else they share: the kiosk room judges a
// post (KioskDecision::Judge) and the desk records it, and the desk includes no kiosk header.
//
// Only a 2xx answer means the kiosk took the decision: any other status is a refusal, and a post
// that brought no answer failed. A decision that was never posted (the console closed while it
// waited for its turn) was not sent; the desk records no outcome for it.
enum class TDecisionOutcome { Delivered, Refused, Failed, NotSent };

namespace DecisionOutcome {

// Every outcome, in the order above.
constexpr std::array<TDecisionOutcome, 4> ALL = {
    TDecisionOutcome::Delivered, TDecisionOutcome::Refused, TDecisionOutcome::Failed,
    TDecisionOutcome::NotSent};

// "delivered", "refused", "failed" or "not_sent": the one place these texts are spelled. Journals
// and desk rows written by every earlier version of the program hold exactly these.
const char* Name(TDecisionOutcome Outcome);
// The outcome a text names; none for any other text.
std::optional<TDecisionOutcome> FromName(QByteArrayView Name);

} // namespace DecisionOutcome
