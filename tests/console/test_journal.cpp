// The decision journal's lines and the figures --stats prints from them.

#include "console/decision_journal.h"
#include "console/journal_stats.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Checks the exact bytes TDecisionJournal::Line makes for a decision, the file Append puts them
// in, and the table JournalStats computes from them. A decision gives two lines, one before its
// post (second argument false) and one after it (true), and both are built from one TJournalEntry.
// Entry supplies the shared sample, its times parsed by At, and the tests change fields of it. The
// table tests take their decisions from Line rather than from hand-written JSON, so a change of
// the line format reaches them too.
QDateTime At(const char* Iso) {
    return QDateTime::fromString(QString::fromLatin1(Iso), Qt::ISODateWithMs);
}

// The quote in Task and the Cyrillic kiosk name exercise escaping and UTF-8. Shown and Decided lie
// 3.755 s apart, a figure the table test relies on. Outcome, HttpStatus and Error are not set
// here.
TJournalEntry Entry() {
    TJournalEntry E;
    E.Shown = At("2026-12-15T14:03:07.250+03:00");
    E.Decided = At("2026-12-15T14:03:11.005+03:00");
    E.Task = QStringLiteral("42\"x");
    E.Kiosk = QStringLiteral("Киоск 1");
    E.OperatorId = QStringLiteral("5");
    E.Action = QStringLiteral("accept");
    E.KioskVerdict = true;
    return E;
}

TEST(DecisionJournal, LinesBeforeAndAfterThePost) {
    TJournalEntry E = Entry();
    EXPECT_EQ(TDecisionJournal::Line(E, false),
              QByteArray("{\"shown\":\"2026-12-15T14:03:07.250+03:00\",\"decided\":\"2026-12-15T14:"
                         "03:11.005+03:00\",\"task\":\"42\\\"x\",\"kiosk\":\"Киоск 1\","
                         "\"operator_id\":\"5\",\"action\":\"accept\",\"kiosk_verdict\":true,"
                         "\"posted\":false}\n"));
    // Outcome is still unset, so the line derives it from Posted: true gives "delivered", false
    // gives "failed". The unset status is written as null, and no "error" key appears while Error
    // is empty.
    E.Posted = true;
    E.PostMs = 37;
    EXPECT_TRUE(TDecisionJournal::Line(E, true).endsWith(
        "\"posted\":true,\"post_ms\":37,\"outcome\":\"delivered\",\"http_status\":null}\n"));
    E.Posted = false;
    E.Error = QStringLiteral("Connection refused");
    EXPECT_TRUE(TDecisionJournal::Line(E, true).endsWith(
        "\"posted\":false,\"post_ms\":37,\"outcome\":\"failed\",\"http_status\":null,"
        "\"error\":\"Connection refused\"}\n"));
}

// The second line tells what became of the decision: "posted" only when delivered, the
// outcome, and the kiosk's status (null when no answer came).
TEST(DecisionJournal, SecondLineCarriesTheOutcome) {
    const struct {
        const char* Outcome;
        bool Posted;
        long Status;
        const char* Error;
        const char* Tail;
    } Cases[] = {
        {"delivered", true, 200, "",
         "\"posted\":true,\"post_ms\":5,\"outcome\":\"delivered\",\"http_status\":200}\n"},
        {"refused", false, 503, "HTTP 503 Service Unavailable",
         "\"posted\":false,\"post_ms\":5,\"outcome\":\"refused\",\"http_status\":503,"
         "\"error\":\"HTTP 503 Service Unavailable\"}\n"},
        {"failed", false, 0, "(52) Empty reply from server",
         "\"posted\":false,\"post_ms\":5,\"outcome\":\"failed\",\"http_status\":null,"
         "\"error\":\"(52) Empty reply from server\"}\n"},
    };
    for (const auto& C : Cases) {
        TJournalEntry E = Entry();
        E.Posted = C.Posted;
        E.PostMs = 5;
        E.Outcome = QString::fromLatin1(C.Outcome);
        // A status of 0 stands for no answer and must come out as null, while 200 and 503 are
        // written as numbers.
        E.HttpStatus = C.Status;
        E.Error = QString::fromLatin1(C.Error);
        const QByteArray Line = TDecisionJournal::Line(E, true);
        EXPECT_TRUE(Line.endsWith(C.Tail)) << Line.toStdString();
        // The first line knows nothing of the outcome yet.
        EXPECT_TRUE(TDecisionJournal::Line(E, false).endsWith("\"posted\":false}\n"));
    }
}

// The offset is always written as sign, hours and minutes. The first case is -(10800 + 1800) =
// -12600 s, which must give -03:30, and a zero offset must give +00:00 rather than Z.
TEST(DecisionJournal, TimesCarryTheirOffset) {
    EXPECT_EQ(TDecisionJournal::IsoTime(
                  QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone(-(3 * 3600 + 1800)))),
              QStringLiteral("2026-01-02T03:04:05.006-03:30"));
    EXPECT_EQ(TDecisionJournal::IsoTime(
                  QDateTime(QDate(2026, 1, 2), QTime(23, 59, 59, 999), QTimeZone(0))),
              QStringLiteral("2026-01-02T23:59:59.999+00:00"));
    // The current time and the machine's zone vary from run to run, so only the shape of the text
    // can be checked.
    const QString Local = TDecisionJournal::IsoTime(QDateTime::currentDateTime());
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"))
            .match(Local)
            .hasMatch())
        << Local.toStdString();
}

TEST(DecisionJournal, AppendsToTheFileOfTheDecisionsDayAndReportsFailures) {
    QTemporaryDir Dir;
    // Nothing in the test creates this folder, so the first Append succeeds only if the journal
    // makes it.
    const TDecisionJournal Journal(Dir.filePath(QStringLiteral("journal")));
    TJournalEntry E = Entry();
    QString Error;
    ASSERT_TRUE(Journal.Append(E, false, Error)) << Error.toStdString();
    E.Posted = true;
    ASSERT_TRUE(Journal.Append(E, true, Error));
    QFile File(Dir.filePath(QStringLiteral("journal/2026-12-15.jsonl")));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    // The first line is computed again here after Posted became true. It still matches what was
    // written earlier because a line made before the post says "posted":false whatever the entry
    // holds.
    EXPECT_EQ(File.readAll(), TDecisionJournal::Line(E, false) + TDecisionJournal::Line(E, true));

    // A folder that cannot be made: false and a reason, nothing thrown.
    QFile Blocker(Dir.filePath(QStringLiteral("file")));
    // A plain file where the path needs a folder makes creation fail even for root, which a folder
    // without write permission would not.
    ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    const TDecisionJournal Broken(Dir.filePath(QStringLiteral("file/journal")));
    EXPECT_FALSE(Broken.Append(E, false, Error));
    EXPECT_FALSE(Error.isEmpty());
}

TEST(JournalStats, MedianAndPercentile) {
    struct TCase {
        QList<qint64> Values;
        double Median, P90;
    };
    // The values come unsorted. An even count takes the mean of the middle two: {4, 1} gives 2.5.
    // The 90 % figure is the value at rank ceil(0.9 * n) of the sorted list: rank 9 of 10 gives 9,
    // and rank 10 of 11 gives 10, so the outlier 100 is left out. An empty list gives 0 for both.
    const TCase Cases[] = {
        {{}, 0, 0},
        {{7}, 7, 7},
        {{4, 1}, 2.5, 4},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5.5, 9},
        {{10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100}, 6, 10},
    };
    for (const TCase& C : Cases) {
        EXPECT_DOUBLE_EQ(JournalStats::Median(C.Values), C.Median) << C.Values.size();
        EXPECT_DOUBLE_EQ(JournalStats::Percentile90(C.Values), C.P90) << C.Values.size();
    }
}

// Returns both lines of one delivered decision, which the table must count once. The time to
// decide is Seconds * 1000 + Millis after Shown, so (3, 500) gives 3.5 s.
QByteArray Decision(const char* Operator, const char* Action, bool Verdict, int Seconds,
                    int Millis = 0) {
    TJournalEntry E = Entry();
    E.OperatorId = QString::fromLatin1(Operator);
    E.Action = QString::fromLatin1(Action);
    E.KioskVerdict = Verdict;
    E.Decided = E.Shown.addMSecs(Seconds * 1000 + Millis);
    E.Posted = true;
    return TDecisionJournal::Line(E, false) + TDecisionJournal::Line(E, true);
}

TEST(JournalStats, OneRowPerOperatorAndATotal) {
    QByteArray Journal = Decision("17", "accept", true, 4) + Decision("5", "accept", true, 2) +
                         Decision("5", "reject", true, 6) + Decision("5", "accept", false, 10) +
                         Decision("", "reject", false, 3, 500);
    // A decision whose post never finished counts (operator 5, 3.755 s, as the kiosk said); a
    // broken line is noted.
    TJournalEntry Died = Entry();
    Journal += TDecisionJournal::Line(Died, false);
    // The blank line that follows the broken one is not counted as unreadable, so the note below
    // the table says 1.
    Journal += "{not json\n\n";
    // Operator 5 took 2, 3.755, 6 and 10 s: the median is (3.755 + 6) / 2 = 4.8775, shown as 4,9,
    // and rank ceil(3.6) = 4 gives 10,0. Two of the four went against the kiosk: a reject of a
    // true verdict and an accept of a false one. Row 5 stands before 17 although 17 comes first in
    // the journal and would also sort first as text.
    EXPECT_EQ(
        JournalStats::Table(Journal).toStdString(),
        "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  Не доставлено\n"
        "5               4        3          1         4,9     10,0       2 (50 %)              0\n"
        "17              1        1          0         4,0      4,0        0 (0 %)              0\n"
        "(нет)           1        0          1         3,5      3,5        0 (0 %)              0\n"
        "Итого           6        4          2         3,9     10,0       2 (33 %)              0\n"
        "Непрочитанных строк: 1\n");
    // With no decisions the total row still appears, and its share is 0 % instead of a division by
    // zero.
    EXPECT_EQ(
        JournalStats::Table(QByteArray()).toStdString(),
        "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  Не доставлено\n"
        "Итого           0        0          0         0,0      0,0        0 (0 %)              "
        "0\n");
}

// Decisions the kiosk did not take are counted per operator, from the second lines: by their
// outcome, or, in a journal written before there was one, by "posted" false.
TEST(JournalStats, UndeliveredDecisionsPerOperator) {
    // Second serves as both the task and the seconds to decide, which keeps the decisions distinct
    // and their medians easy to work out.
    auto Line = [](const char* Operator, int Second, const char* Outcome, bool Posted,
                   bool Completed) {
        TJournalEntry E = Entry();
        E.OperatorId = QString::fromLatin1(Operator);
        E.Task = QString::number(Second);
        E.Decided = E.Shown.addMSecs(Second * 1000);
        E.Posted = Posted;
        E.Outcome = QString::fromLatin1(Outcome);
        E.HttpStatus = Posted ? 200 : 0;
        QByteArray Bytes = TDecisionJournal::Line(E, Completed);
        if (Completed && Outcome[0] == 0) { // as an older console wrote it
            // Line fills in an outcome even when it is empty, so the two keys are cut out again to
            // get the older form. These texts must match Line's output exactly, key order
            // included, or replace does nothing.
            Bytes.replace(",\"outcome\":\"failed\",\"http_status\":null", "");
            Bytes.replace(",\"outcome\":\"delivered\",\"http_status\":200", "");
        }
        return Bytes;
    };
    QByteArray Journal;
    for (const auto& [Operator, Second, Outcome, Posted] :
         std::initializer_list<std::tuple<const char*, int, const char*, bool>>{
             {"5", 1, "delivered", true},
             {"5", 2, "refused", false},
             {"5", 3, "failed", false},
             {"17", 4, "", false}, // older line: posted false
             {"17", 5, "", true}}) {
        Journal += Line(Operator, Second, Outcome, Posted, false);
        Journal += Line(Operator, Second, Outcome, Posted, true);
    }
    Journal += Line("17", 6, "", false, false); // died during the post: not counted
    // Five second lines were written and two were stripped, which leaves three. This catches a
    // replace that found nothing, in which case the older form would go untested.
    EXPECT_EQ(Journal.count("\"outcome\""), 3);
    // Operator 5 has one refused and one failed decision, hence 2. Operator 17 has 1, from
    // "posted" false alone; the decision at 6 s has no second line and adds to the decisions but
    // not to the undelivered.
    EXPECT_EQ(
        JournalStats::Table(Journal).toStdString(),
        "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  Не доставлено\n"
        "5               3        3          0         2,0      3,0        0 (0 %)              2\n"
        "17              3        3          0         5,0      6,0        0 (0 %)              1\n"
        "Итого           6        6          0         3,5      6,0        0 (0 %)              "
        "3\n");
}

} // namespace
