#include "logging/decision_outcome.h"

namespace DecisionOutcome {

const char* Name(TDecisionOutcome Outcome) {
    switch (Outcome) {
    case TDecisionOutcome::Delivered:
        return "delivered";
    case TDecisionOutcome::Refused:
        return "refused";
    case TDecisionOutcome::NotSent:
        return "not_sent";
    case TDecisionOutcome::Failed:
        break;
    }
    return "failed";
}

std::optional<TDecisionOutcome> FromName(QByteArrayView Text) {
    for (const TDecisionOutcome Outcome : ALL) {
        if (Text == QByteArrayView(Name(Outcome))) {
            return Outcome;
        }
    }
    return std::nullopt;
}

} // namespace DecisionOutcome
