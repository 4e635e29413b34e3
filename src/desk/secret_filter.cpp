#include "desk/secret_filter.h"

#include <algorithm>

namespace {

bool IsWordChar(QChar C) {
    return C.isLetterOrNumber() || C == QLatin1Char('_');
}

} // namespace

void TSecretFilter::Add(const QString& Value, bool Secret) {
    if (Value.isEmpty()) {
        return;
    }
    for (TValue& Known : Values) {
        if (Known.Text.compare(Value, Qt::CaseInsensitive) == 0) {
            Known.Secret = Known.Secret || Secret;
            return;
        }
    }
    const auto Place = std::find_if(Values.begin(), Values.end(), [&](const TValue& Known) {
        return Known.Text.size() < Value.size();
    });
    Values.insert(Place, TValue{Value, Secret});
}

bool TSecretFilter::MatchesAt(const QString& Message, qsizetype At, const TValue& Value) const {
    const qsizetype Length = Value.Text.size();
    if (At + Length > Message.size() ||
        QStringView(Message).mid(At, Length).compare(Value.Text, Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (Value.Secret) {
        return true;
    }
    // A whole word: no word character runs on across either end of a value that ends in one.
    const bool OpenStart =
        At == 0 || !IsWordChar(Value.Text.front()) || !IsWordChar(Message.at(At - 1));
    const bool OpenEnd = At + Length == Message.size() || !IsWordChar(Value.Text.back()) ||
                         !IsWordChar(Message.at(At + Length));
    return OpenStart && OpenEnd;
}

QString TSecretFilter::Apply(const QString& Message) const {
    if (Values.empty()) {
        return Message;
    }
    // One pass: what was put in for a value is never looked at again.
    QString Result;
    Result.reserve(Message.size());
    qsizetype At = 0;
    while (At < Message.size()) {
        const auto Found = std::find_if(Values.begin(), Values.end(), [&](const TValue& Value) {
            return MatchesAt(Message, At, Value);
        });
        if (Found != Values.end()) {
            Result += QLatin1String(MASK);
            At += Found->Text.size();
        } else {
            Result += Message.at(At);
            ++At;
        }
    }
    return Result;
}
