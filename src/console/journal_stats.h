#pragma once

#include <QByteArray>
#include <QString>

// The figures of a day's decision journal, per operator id and in total: decisions, accepts,
// rejects, the median and 90th percentile of the handling time (shown to decided), how often
// the decision went against the kiosk's verdict, and how many decisions are not known to have
// reached their kiosk: all but those whose second line says delivered (refused, failed, not
// sent at close, and those without a second line, whose post the program did not see end).
namespace JournalStats {

// The table for the journal text Journal (the lines of one day's file). Each decision counts
// once, by its first line; lines that are not a decision's first line are passed over, and
// lines that cannot be read are counted in a note under the table. When any decision is not
// delivered, a note under the table says what that column counts, and how many of them have no
// outcome on record. When any rejection carries a reason ("reason", [operator] reject_reasons),
// a second table follows, "Отклонено по причинам": a row per reason (the most frequent first,
// "(без причины)" last), a column per operator who rejected, and the total; journals without
// reasons print the first table alone.
QString Table(const QByteArray& Journal);

// The median and the 90th percentile (nearest rank) of Values, in the same unit; 0 for none.
double Median(QList<qint64> Values);
double Percentile90(QList<qint64> Values);

} // namespace JournalStats
