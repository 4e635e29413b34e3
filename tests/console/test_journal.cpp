// The decision journal's lines and the figures --stats prints from them.

#include "console/decision_journal.h"
#include "console/journal_stats.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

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
                         "\"operator_id\":\"5\",\"action\":\"accept\",\"reason\":null,"
                         "\"kiosk_verdict\":true,\"posted\":false}\n"));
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
    using TOutcome = TDecisionOutcome;
    const struct {
        TOutcome Outcome;
        bool Posted;
        long Status;
        const char* Error;
        const char* Tail;
    } Cases[] = {
        {TOutcome::Delivered, true, 200, "",
         "\"posted\":true,\"post_ms\":5,\"outcome\":\"delivered\",\"http_status\":200}\n"},
        {TOutcome::Refused, false, 503, "HTTP 503 Service Unavailable",
         "\"posted\":false,\"post_ms\":5,\"outcome\":\"refused\",\"http_status\":503,"
         "\"error\":\"HTTP 503 Service Unavailable\"}\n"},
        {TOutcome::Failed, false, 0, "(52) Empty reply from server",
         "\"posted\":false,\"post_ms\":5,\"outcome\":\"failed\",\"http_status\":null,"
         "\"error\":\"(52) Empty reply from server\"}\n"},
        {TOutcome::NotSent, false, 0, "not sent",
         "\"posted\":false,\"post_ms\":5,\"outcome\":\"not_sent\",\"http_status\":null,"
         "\"error\":\"not sent\"}\n"},
    };
    for (const auto& C : Cases) {
        TJournalEntry E = Entry();
        E.Posted = C.Posted;
        E.PostMs = 5;
        E.Outcome = C.Outcome;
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

// Lines the folder refused are written, in order, without a new decision once it takes them
// again (WriteHeld, the window's retry timer); lines lost beyond the bound are reported then.
TEST(DecisionJournal, HeldLinesAreWrittenLaterWithoutANewLine) {
    QTemporaryDir Dir;
    const QString Folder = Dir.filePath(QStringLiteral("journal"));
    const TDecisionJournal Journal(Folder);
    QString Error;
    EXPECT_TRUE(Journal.WriteHeld(Error)); // nothing held
    // The folder cannot be made: a file stands in its place.
    QFile Blocker(Folder);
    ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    TJournalEntry First = Entry();
    TJournalEntry Second = Entry();
    Second.Task = QStringLiteral("43");
    EXPECT_FALSE(Journal.Append(First, false, Error));
    EXPECT_FALSE(Journal.Append(First, true, Error));
    EXPECT_FALSE(Journal.Append(Second, false, Error));
    EXPECT_EQ(Journal.HeldLines(), 3);
    Error.clear();
    EXPECT_FALSE(Journal.WriteHeld(Error));
    EXPECT_TRUE(Error.contains(QStringLiteral("ждут в памяти 3"))) << Error.toStdString();
    EXPECT_EQ(Journal.HeldLines(), 3);

    ASSERT_TRUE(QFile::remove(Folder));
    Error.clear();
    EXPECT_TRUE(Journal.WriteHeld(Error)) << Error.toStdString();
    EXPECT_EQ(Journal.HeldLines(), 0);
    QFile File(Journal.FilePath(First.Decided.date()));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    EXPECT_EQ(File.readAll(), TDecisionJournal::Line(First, false) +
                                  TDecisionJournal::Line(First, true) +
                                  TDecisionJournal::Line(Second, false));
    File.close();

    // Beyond the bound lines are lost; once the held ones are written, how many is said once.
    ASSERT_TRUE(QDir(Folder).removeRecursively());
    ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    for (int N = 0; N < TDecisionJournal::MAX_BACKLOG + 2; ++N) {
        Journal.Append(First, false, Error);
    }
    EXPECT_EQ(Journal.HeldLines(), TDecisionJournal::MAX_BACKLOG);
    EXPECT_EQ(Journal.LostLines(), 2);
    ASSERT_TRUE(QFile::remove(Folder));
    EXPECT_FALSE(Journal.WriteHeld(Error));
    EXPECT_TRUE(Error.startsWith(QStringLiteral("2 строк журнала потеряно")))
        << Error.toStdString();
    EXPECT_EQ(Journal.HeldLines(), 0);
    EXPECT_EQ(Journal.LostLines(), 0);
    EXPECT_TRUE(Journal.WriteHeld(Error));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    EXPECT_EQ(File.readAll().count('\n'), TDecisionJournal::MAX_BACKLOG);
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
    // A decision whose post never finished counts (operator 5, 3.755 s, as the kiosk said), as
    // one not delivered; a broken line is noted.
    TJournalEntry Died = Entry();
    Journal += TDecisionJournal::Line(Died, false);
    Journal += "{not json\n\n";
    EXPECT_EQ(
        JournalStats::Table(Journal).toStdString(),
        "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  Не доставлено\n"
        "5               4        3          1         4,9     10,0       2 (50 %)              1\n"
        "17              1        1          0         4,0      4,0        0 (0 %)              0\n"
        "(нет)           1        0          1         3,5      3,5        0 (0 %)              0\n"
        "Итого           6        4          2         3,9     10,0       2 (33 %)              1\n"
        "Не доставлено: киоск отказал, отправка не удалась, решение не отправлено (программа "
        "закрыта) или исход не записан (программа завершилась во время отправки, или отправка "
        "ещё идёт); без исхода: 1\n"
        "Непрочитанных строк: 1\n");
    EXPECT_EQ(
        JournalStats::Table(QByteArray()).toStdString(),
        "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  Не доставлено\n"
        "Итого           0        0          0         0,0      0,0        0 (0 %)              "
        "0\n");
}

// Decisions not known to have reached their kiosk are counted per operator: every decision but
// those whose second line says delivered (by its outcome, or, in a journal written before there
// was one, by "posted" true). A decision without a second line is never counted delivered.
TEST(JournalStats, UndeliveredDecisionsPerOperator) {
    using TOutcome = TDecisionOutcome;
    auto Line = [](const char* Operator, int Second, std::optional<TOutcome> Outcome, bool Posted,
                   bool Completed) {
        TJournalEntry E = Entry();
        E.OperatorId = QString::fromLatin1(Operator);
        E.Task = QString::number(Second);
        E.Decided = E.Shown.addMSecs(Second * 1000);
        E.Posted = Posted;
        E.Outcome = Outcome;
        E.HttpStatus = Posted ? 200 : 0;
        QByteArray Bytes = TDecisionJournal::Line(E, Completed);
        if (Completed && !Outcome) { // as an older console wrote it
            Bytes.replace(",\"outcome\":\"failed\",\"http_status\":null", "");
            Bytes.replace(",\"outcome\":\"delivered\",\"http_status\":200", "");
        }
        return Bytes;
    };
    QByteArray Journal;
    for (const auto& [Operator, Second, Outcome, Posted] :
         std::initializer_list<std::tuple<const char*, int, std::optional<TOutcome>, bool>>{
             {"5", 1, TOutcome::Delivered, true},
             {"5", 2, TOutcome::Refused, false},
             {"5", 3, TOutcome::Failed, false},
             {"5", 7, TOutcome::NotSent, false},
             {"17", 4, std::nullopt, false}, // older line: posted false
             {"17", 5, std::nullopt, true}}) {
        Journal += Line(Operator, Second, Outcome, Posted, false);
        Journal += Line(Operator, Second, Outcome, Posted, true);
    }
    // The program ended during the post: its outcome is unknown, so it is not delivered.
    Journal += Line("17", 6, std::nullopt, false, false);
    EXPECT_EQ(Journal.count("\"outcome\""), 4);
    EXPECT_EQ(
        JournalStats::Table(Journal).toStdString(),
        "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  Не доставлено\n"
        "5               4        4          0         2,5      7,0        0 (0 %)              3\n"
        "17              3        3          0         5,0      6,0        0 (0 %)              2\n"
        "Итого           7        7          0         4,0      7,0        0 (0 %)              5\n"
        "Не доставлено: киоск отказал, отправка не удалась, решение не отправлено (программа "
        "закрыта) или исход не записан (программа завершилась во время отправки, или отправка "
        "ещё идёт); без исхода: 1\n");
    // Every decision delivered: no note.
    EXPECT_FALSE(JournalStats::Table(Line("5", 1, TOutcome::Delivered, true, false) +
                                     Line("5", 1, TOutcome::Delivered, true, true))
                     .contains(QStringLiteral("Не доставлено:")));
}

// Rejections are counted per reason and per operator in a second table, the most frequent
// reason first and those given without one last; acceptances count in none of it. A line written
// before there were reasons (no "reason" at all) reads as a rejection without one.
TEST(JournalStats, RejectionsPerReasonPerOperator) {
    int Second = 0;
    auto Rejected = [&Second](const char* Operator, std::optional<QString> Reason,
                              const char* Action = "reject") {
        TJournalEntry E = Entry();
        E.OperatorId = QString::fromLatin1(Operator);
        E.Action = QString::fromLatin1(Action);
        E.Reason = std::move(Reason);
        E.Task = QString::number(++Second);
        E.Decided = E.Shown.addMSecs(1000);
        E.Posted = true;
        return TDecisionJournal::Line(E, false) + TDecisionJournal::Line(E, true);
    };
    const QString Face = QStringLiteral("Лицо не совпадает");
    const QString Screen = QStringLiteral("Снимок с экрана или бумаги");
    QByteArray Old = Rejected("5", std::nullopt);
    Old.replace("\"reason\":null,", "");
    ASSERT_FALSE(Old.contains("reason"));
    const QByteArray Journal = Rejected("5", Face) + Rejected("17", Face) + Rejected("5", Face) +
                               Rejected("17", Screen) + Rejected("17", std::nullopt) + Old +
                               Rejected("9", std::nullopt, "accept");
    EXPECT_EQ(
        JournalStats::Table(Journal).toStdString(),
        "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  Против киоска  "
        "Не доставлено\n"
        "5               3        0          3         1,0      1,0      3 (100 %)              0\n"
        "9               1        1          0         1,0      1,0        0 (0 %)              0\n"
        "17              3        0          3         1,0      1,0      3 (100 %)              0\n"
        "Итого           7        1          6         1,0      1,0       6 (86 %)              0\n"
        "\n"
        "Отклонено по причинам\n"
        "Причина                     5  17  Итого\n"
        "Лицо не совпадает           2   1      3\n"
        "Снимок с экрана или бумаги  0   1      1\n"
        "(без причины)               1   1      2\n");
    // A day without any reason keeps the one table, as before there were reasons.
    EXPECT_FALSE(JournalStats::Table(Rejected("5", std::nullopt) + Old)
                     .contains(QStringLiteral("по причинам")));
}

// A reason is text of the journal (another console's, through the desk, or a file edited by
// hand): one holding line breaks or a terminal's escapes is shown escaped, on its one row.
TEST(JournalStats, AReasonMakesOneRowWhateverItHolds) {
    TJournalEntry E = Entry();
    E.Action = QStringLiteral("reject");
    E.Reason = QStringLiteral("Лицо\r\nИтого  999\x1b[2J\u2028");
    E.Decided = E.Shown.addMSecs(1000);
    const QString Text = JournalStats::Table(TDecisionJournal::Line(E, false));
    const QStringList Lines = Text.split(u'\n');
    const qsizetype At = Lines.indexOf(QStringLiteral("Отклонено по причинам"));
    ASSERT_GE(At, 0) << Text.toStdString();
    ASSERT_EQ(Lines.size(), At + 4) << Text.toStdString(); // title, header, one row, the end
    EXPECT_TRUE(Lines[At + 2].startsWith(QStringLiteral("Лицо\\x0D\\x0AИтого  999\\x1B[2J")))
        << Text.toStdString();
    for (const QChar C : Text) {
        EXPECT_TRUE(C == u'\n' || (C.unicode() >= 0x20 && C.unicode() != 0x2028));
    }
}

} // namespace
