#pragma once

#include <QString>

#include <vector>

// Takes the values of the desk's connection string out of a message before it is logged or
// printed: libpq and the server quote host names, user and database names, file names and, in
// a parse error, the password itself, and every line of the log may be mailed.
//
// Each value is replaced by MASK, the longest first at any place, so that a short value that is
// part of a longer one never leaves the rest behind. Matching ignores letter case (a host name
// may come back in another case). A secret (a password) goes wherever it stands, inside a
// word too; any other value only where it stands as a whole word, so that user "admin" leaves
// "administrator command" readable and port "5" leaves "15" alone.
class TSecretFilter {
public:
    static constexpr const char* MASK = "***";

    // Empty values are ignored; a value added twice keeps the wider of its two rules.
    void Add(const QString& Value, bool Secret);
    QString Apply(const QString& Message) const;
    bool IsEmpty() const { return Values.empty(); }

private:
    struct TValue {
        QString Text;
        bool Secret = false;
    };
    bool MatchesAt(const QString& Message, qsizetype At, const TValue& Value) const;

    std::vector<TValue> Values; // the longest first
};
