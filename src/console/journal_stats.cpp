#include "console/journal_stats.h"

#include "logging/decision_outcome.h"
#include "platform/json_utils.h"
#include "platform/text_utils.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace JournalStats {

namespace {

// Decisions equals Accepts plus Rejects, while Disagreed and Undelivered mark some of those same
// decisions. The handling times are all kept because a median and a percentile cannot be built
// from a running sum.
struct TRow {
    int Decisions = 0;
    int Accepts = 0;
    int Rejects = 0;
    int Disagreed = 0;
    int Undelivered = 0;
    QList<qint64> HandlingMs;
};

QString Seconds(double Ms) {
    return QString::number(Ms / 1000.0, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Operator ids in their natural order: numbers by value, then the rest by text.
bool IdLess(const QString& A, const QString& B) {
    bool NumA = false, NumB = false;
    const qlonglong VA = A.toLongLong(&NumA), VB = B.toLongLong(&NumB);
    // Equal values with different spellings, such as "7" and "07", fall through to the text
    // comparison, so distinct ids still have a fixed order.
    if (NumA && NumB && VA != VB) {
        return VA < VB;
    }
    // Exactly one id is a number here, and it goes first. An empty id is not a number, so it
    // follows the numeric ones.
    if (NumA != NumB) {
        return NumA;
    }
    return A < B;
}

const rapidjson::Value* Member(const rapidjson::Value& Object, const char* Name) {
    return Platform::FindJsonMember(Object, QString::fromLatin1(Name));
}

QString TextMember(const rapidjson::Value& Object, const char* Name, bool& Ok) {
    const rapidjson::Value* V = Member(Object, Name);
    if (V == nullptr || !V->IsString()) {
        // Ok is only ever cleared, so a caller can pass one flag through several reads and test it
        // once at the end.
        Ok = false;
        return QString();
    }
    return QString::fromUtf8(V->GetString(), static_cast<qsizetype>(V->GetStringLength()));
}

// The decision a line belongs to: its first and second lines share it.
QString DecisionKey(const rapidjson::Value& Object) {
    bool Ok = true;
    // The separator keeps neighbouring parts from running together: "a" with "bc" differs from
    // "ab" with "c". Ok is not checked, so a missing member simply gives an empty part.
    return TextMember(Object, "task", Ok) + QChar(0x1F) + TextMember(Object, "kiosk", Ok) +
           QChar(0x1F) + TextMember(Object, "decided", Ok);
}

// Whether a second line tells of a decision the kiosk took: its outcome delivered, or, in a
// journal written before there was an outcome, "posted" true. An outcome of no known name is not
// delivered.
bool Delivered(const rapidjson::Value& Object) {
    const rapidjson::Value* Outcome = Member(Object, "outcome");
    if (Outcome != nullptr && Outcome->IsString()) {
        return DecisionOutcome::FromName(QByteArrayView(
                   Outcome->GetString(), static_cast<qsizetype>(Outcome->GetStringLength()))) ==
               TDecisionOutcome::Delivered;
    }
    const rapidjson::Value* Posted = Member(Object, "posted");
    return Posted != nullptr && Posted->IsBool() && Posted->GetBool();
}

// The rows as a table: the first column to the left, the others to the right, two blanks apart.
QString Columns(const QList<QStringList>& Lines) {
    QList<qsizetype> Widths(Lines.isEmpty() ? 0 : Lines.first().size(), 0);
    for (const QStringList& Cells : Lines) {
        for (qsizetype I = 0; I < Cells.size() && I < Widths.size(); ++I) {
            Widths[I] = std::max(Widths[I], Cells[I].size());
        }
    }
    QString Text;
    for (const QStringList& Cells : Lines) {
        QString Row = Cells[0].leftJustified(Widths[0]);
        for (qsizetype I = 1; I < Cells.size() && I < Widths.size(); ++I) {
            Row += QStringLiteral("  ") + Cells[I].rightJustified(Widths[I]);
        }
        Text += Row + QLatin1Char('\n');
    }
    return Text;
}

// A row per reason (the most frequent first, rejections without a reason last), a column per
// operator who rejected (in the main table's order) and the total.
QString ReasonTable(const QMap<QString, QMap<QString, int>>& Reasons, const QStringList& AllIds) {
    QStringList Ids;
    for (const QString& Id : AllIds) {
        for (const QMap<QString, int>& PerOperator : Reasons) {
            if (PerOperator.value(Id) > 0) {
                Ids.append(Id);
                break;
            }
        }
    }
    auto Sum = [](const QMap<QString, int>& PerOperator) {
        int Count = 0;
        for (const int N : PerOperator) {
            Count += N;
        }
        return Count;
    };
    QStringList Order = Reasons.keys();
    std::stable_sort(Order.begin(), Order.end(), [&](const QString& A, const QString& B) {
        if (A.isEmpty() != B.isEmpty()) {
            return B.isEmpty();
        }
        return Sum(Reasons[A]) > Sum(Reasons[B]);
    });
    QStringList Header = {QStringLiteral("Причина")};
    for (const QString& Id : Ids) {
        Header.append(Id.isEmpty() ? QStringLiteral("(нет)") : Id);
    }
    Header.append(QStringLiteral("Итого"));
    QList<QStringList> Lines = {Header};
    for (const QString& Reason : Order) {
        // The journal's text, whoever wrote it: a line break or an escape in it stays on its row.
        QStringList Cells = {Reason.isEmpty() ? QStringLiteral("(без причины)")
                                              : Platform::EscapeControls(Reason)};
        for (const QString& Id : Ids) {
            Cells.append(QString::number(Reasons[Reason].value(Id)));
        }
        Cells.append(QString::number(Sum(Reasons[Reason])));
        Lines.append(Cells);
    }
    return Columns(Lines);
}

} // namespace

double Median(QList<qint64> Values) {
    if (Values.isEmpty()) {
        return 0;
    }
    std::sort(Values.begin(), Values.end());
    const qsizetype N = Values.size();
    // An even count averages the middle two: 1000, 2000, 4000 and 9000 give 3000. Dividing by 2.0
    // keeps a half millisecond.
    return N % 2 == 1 ? static_cast<double>(Values[N / 2])
                      : (Values[N / 2 - 1] + Values[N / 2]) / 2.0;
}

double Percentile90(QList<qint64> Values) {
    if (Values.isEmpty()) {
        return 0;
    }
    std::sort(Values.begin(), Values.end());
    // Nearest rank, so the result is a time that really occurred: 12 values give ceil(10.8) = 11,
    // the item at index 10.
    const qsizetype Rank =
        static_cast<qsizetype>(std::ceil(0.9 * static_cast<double>(Values.size())));
    return static_cast<double>(Values[std::max<qsizetype>(Rank, 1) - 1]);
}

QString Table(const QByteArray& Journal) {
    QMap<QString, TRow> Rows;
    TRow Total;
    int Unreadable = 0;
    // The decisions with a second line, and those whose second line says they were delivered:
    // a decision is delivered only when its journal says so.
    QSet<QString> Ended;
    QSet<QString> DeliveredOnes;
    for (const QByteArray& Raw : Journal.split('\n')) {
        const QByteArray Line = Raw.trimmed();
        if (Line.isEmpty()) {
            continue;
        }
        const auto Document = Platform::ParseJsonUtf8(Line);
        if (Document != nullptr && Document->IsObject() &&
            Member(*Document, "post_ms") != nullptr) {
            Ended.insert(DecisionKey(*Document));
            if (Delivered(*Document)) {
                DeliveredOnes.insert(DecisionKey(*Document));
            }
        }
    }
    int WithoutOutcome = 0;
    // Rejections per reason and operator; those given without a reason under the empty text.
    QMap<QString, QMap<QString, int>> Reasons;
    bool AnyReason = false;
    for (const QByteArray& Raw : Journal.split('\n')) {
        const QByteArray Line = Raw.trimmed();
        if (Line.isEmpty()) {
            continue;
        }
        const auto Document = Platform::ParseJsonUtf8(Line);
        if (Document == nullptr || !Document->IsObject()) {
            ++Unreadable;
            continue;
        }
        if (Member(*Document, "post_ms") != nullptr) {
            continue; // the second line of a decision already counted
        }
        bool Ok = true;
        const QString OperatorId = TextMember(*Document, "operator_id", Ok);
        const QString Action = TextMember(*Document, "action", Ok);
        const QDateTime Shown =
            QDateTime::fromString(TextMember(*Document, "shown", Ok), Qt::ISODateWithMs);
        const QDateTime Decided =
            QDateTime::fromString(TextMember(*Document, "decided", Ok), Qt::ISODateWithMs);
        const rapidjson::Value* Verdict = Member(*Document, "kiosk_verdict");
        if (!Ok || Verdict == nullptr || !Verdict->IsBool() || !Shown.isValid() ||
            !Decided.isValid() ||
            (Action != QStringLiteral("accept") && Action != QStringLiteral("reject"))) {
            ++Unreadable;
            continue;
        }
        const bool Accepted = Action == QStringLiteral("accept");
        const QString Key = DecisionKey(*Document);
        const bool NotTaken = !DeliveredOnes.contains(Key);
        WithoutOutcome += Ended.contains(Key) ? 0 : 1;
        for (TRow* Row : {&Rows[OperatorId], &Total}) {
            ++Row->Decisions;
            Row->Undelivered += NotTaken ? 1 : 0;
            ++(Accepted ? Row->Accepts : Row->Rejects);
            Row->Disagreed += Accepted != Verdict->GetBool() ? 1 : 0;
            Row->HandlingMs.append(std::max<qint64>(0, Shown.msecsTo(Decided)));
        }
        if (!Accepted) {
            const rapidjson::Value* Reason = Member(*Document, "reason");
            QString Text;
            if (Reason != nullptr && Reason->IsString() && Reason->GetStringLength() > 0) {
                Text = QString::fromUtf8(Reason->GetString(),
                                         static_cast<qsizetype>(Reason->GetStringLength()));
                AnyReason = true;
            }
            ++Reasons[Text][OperatorId];
        }
    }

    const QStringList Header = {QStringLiteral("Оператор"),      QStringLiteral("Решений"),
                                QStringLiteral("Принято"),       QStringLiteral("Отклонено"),
                                QStringLiteral("Медиана, с"),    QStringLiteral("90 %, с"),
                                QStringLiteral("Против киоска"), QStringLiteral("Не доставлено")};
    QList<QStringList> Lines = {Header};
    auto AddRow = [&Lines](const QString& Name, const TRow& Row) {
        const int Percent = Row.Decisions == 0 ? 0 : qRound(100.0 * Row.Disagreed / Row.Decisions);
        Lines.append({Name, QString::number(Row.Decisions), QString::number(Row.Accepts),
                      QString::number(Row.Rejects), Seconds(Median(Row.HandlingMs)),
                      Seconds(Percentile90(Row.HandlingMs)),
                      QStringLiteral("%1 (%2 %)").arg(Row.Disagreed).arg(Percent),
                      QString::number(Row.Undelivered)});
    };
    QStringList Ids = Rows.keys();
    std::sort(Ids.begin(), Ids.end(), IdLess);
    for (const QString& Id : Ids) {
        AddRow(Id.isEmpty() ? QStringLiteral("(нет)") : Id, Rows[Id]);
    }
    AddRow(QStringLiteral("Итого"), Total);

    QString Text = Columns(Lines);
    if (Total.Undelivered > 0) {
        Text += QStringLiteral("Не доставлено: киоск отказал, отправка не удалась, решение не "
                               "отправлено (программа закрыта) или исход не записан (программа "
                               "завершилась во время отправки, или отправка ещё идёт)");
        Text += WithoutOutcome > 0 ? QStringLiteral("; без исхода: %1\n").arg(WithoutOutcome)
                                   : QStringLiteral("\n");
    }
    if (AnyReason) {
        Text += QStringLiteral("\nОтклонено по причинам\n") + ReasonTable(Reasons, Ids);
    }
    if (Unreadable > 0) {
        Text += QStringLiteral("Непрочитанных строк: %1\n").arg(Unreadable);
    }
    return Text;
}

} // namespace JournalStats
