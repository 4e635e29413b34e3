// An outcome is one enumeration from the decision journal to the desk to the day's figures, its
// text spelled in one place. A table over every outcome: the text of the journal's second line
// and the outcome read back from it, the desk's claim row after the decision on a real server
// (and a row an earlier console wrote with that text) with what another console's claim then
// gets, and the "Не доставлено" column of the day's figures, from the journal file and from the
// desk's journal.
#include "console/decision_journal.h"
#include "console/journal_stats.h"
#include "desk/desk_store.h"
#include "desk/postgres_server.h"
#include "logging/decision_outcome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

QString NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct TOutcomeRow {
    TDecisionOutcome Outcome;
    // The text of the journal's "outcome" and of the desk's outcome column; journals and rows
    // written by earlier versions hold these very texts.
    const char* Text;
    // The desk keeps it on the claim's row; false: the claim is let go, no row is left.
    bool OnTheDesk;
    // Another console's claim of the task right after the decision.
    TClaimAnswer ForAnotherConsole;
    // Recorded also when another console holds the claim by then (this console's lease ran out
    // during a long post): only a delivered task, which the kiosk has.
    bool OverAnotherHolder;
    // The decision in the "Не доставлено" column.
    int Undelivered;
};

const TOutcomeRow ROWS[] = {
    {TDecisionOutcome::Delivered, "delivered", true, TClaimAnswer::Others, true, 0},
    {TDecisionOutcome::Refused, "refused", true, TClaimAnswer::Mine, false, 1},
    {TDecisionOutcome::Failed, "failed", true, TClaimAnswer::Mine, false, 1},
    {TDecisionOutcome::NotSent, "not_sent", false, TClaimAnswer::Mine, false, 1},
};

TJournalEntry Entry(TDecisionOutcome Outcome, const QString& Task) {
    TJournalEntry E;
    E.Shown = QDateTime(QDate(2026, 3, 4), QTime(10, 0, 0));
    E.Decided = E.Shown.addSecs(4);
    E.Task = Task;
    E.Kiosk = QStringLiteral("К1");
    E.OperatorId = QStringLiteral("5");
    E.Action = QStringLiteral("accept");
    E.KioskVerdict = true;
    E.Posted = Outcome == TDecisionOutcome::Delivered;
    E.Outcome = Outcome;
    E.PostMs = 120;
    E.HttpStatus = Outcome == TDecisionOutcome::Delivered ? 200 : 0;
    E.Error = E.Posted ? QString() : QStringLiteral("нет");
    return E;
}

// The last cell of the table's total row: the "Не доставлено" column.
QString UndeliveredInTotal(const QString& Table) {
    for (const QString& Line : Table.split(QLatin1Char('\n'))) {
        if (Line.startsWith(QStringLiteral("Итого"))) {
            return Line.split(QLatin1Char(' '), Qt::SkipEmptyParts).last();
        }
    }
    return QStringLiteral("(no total row)");
}

class DecisionOutcomesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        A.Open(Server.ConnectionString());
        B.Open(Server.ConnectionString());
    }

    // The outcome column of the task's claim row; null when there is no row, "(null)" for a
    // row without an outcome.
    QString StoredOutcome(const TDeskTask& Task) {
        QString Stored;
        EXPECT_EQ(Server.Admin(QStringLiteral("SELECT coalesce(outcome, '(null)') FROM "
                                              "desk_claims WHERE task_id = '%1'")
                                   .arg(Task.TaskId),
                               &Stored),
                  QString());
        return Stored;
    }

    TPostgresServer Server;
    TDeskStore A{NewId(), QStringLiteral("пульт-А")};
    TDeskStore B{NewId(), QStringLiteral("пульт-Б")};
};

TEST_F(DecisionOutcomesTest, AnOutcomeIsTheSameFromTheJournalToTheDeskToTheFigures) {
    for (const TOutcomeRow& Row : ROWS) {
        SCOPED_TRACE(Row.Text);
        const QString Text = QString::fromLatin1(Row.Text);
        EXPECT_STREQ(DecisionOutcome::Name(Row.Outcome), Row.Text);

        // The journal's second line holds the text, and reading it gives the outcome back.
        const QString TaskId = QStringLiteral("t-") + Text;
        const QByteArray First = TDecisionJournal::Line(Entry(Row.Outcome, TaskId), false);
        const QByteArray Second = TDecisionJournal::Line(Entry(Row.Outcome, TaskId), true);
        const QString Written =
            QJsonDocument::fromJson(Second).object().value(QStringLiteral("outcome")).toString();
        EXPECT_EQ(Written, Text);
        EXPECT_EQ(DecisionOutcome::FromName(Written.toLatin1()), Row.Outcome);

        // The desk: the decision's outcome on its claim, and what that leaves to another console.
        const TDeskTask Task{QStringLiteral("http://10.1.1.7:8080/"), TaskId};
        ASSERT_EQ(A.Claim(Task, 30, 60000), TClaimAnswer::Mine);
        A.Finish(Task, Row.Outcome);
        const QString Stored = StoredOutcome(Task);
        if (Row.OnTheDesk) {
            EXPECT_EQ(Stored, Text);
            EXPECT_EQ(DecisionOutcome::FromName(Stored.toLatin1()), Row.Outcome);
        } else {
            EXPECT_TRUE(Stored.isEmpty()) << "the claim kept a row: " << Stored.toStdString();
        }
        EXPECT_EQ(B.Claim(Task, 30, 60000), Row.ForAnotherConsole);

        // The claim has gone to another console meanwhile.
        const TDeskTask Taken{Task.KioskUrl, TaskId + QStringLiteral("-taken")};
        ASSERT_EQ(A.Claim(Taken, 30, 60000), TClaimAnswer::Mine);
        ASSERT_EQ(Server.Admin(QStringLiteral("UPDATE desk_claims SET console_id = '%1' WHERE "
                                              "task_id = '%2'")
                                   .arg(NewId(), Taken.TaskId)),
                  QString());
        A.Finish(Taken, Row.Outcome);
        EXPECT_EQ(StoredOutcome(Taken), Row.OverAnotherHolder ? Text : QStringLiteral("(null)"));

        // A row an earlier console wrote with the same text reads the same.
        if (Row.OnTheDesk) {
            const TDeskTask Old{Task.KioskUrl, TaskId + QStringLiteral("-old")};
            ASSERT_EQ(Server.Admin(
                          QStringLiteral("INSERT INTO desk_claims (kiosk_url, task_id, console_id, "
                                         "console_name, claimed_at, lease_until, outcome, "
                                         "decided_at) VALUES ('%1', '%2', '%3', 'старый', now(), "
                                         "now(), '%4', now())")
                              .arg(Old.KioskUrl, Old.TaskId, NewId(), Text)),
                      QString());
            EXPECT_EQ(B.Claim(Old, 30, 60000), Row.ForAnotherConsole);
        }

        // The day's figures, from the journal file and from the desk's journal.
        const QString Expected = QString::number(Row.Undelivered);
        EXPECT_EQ(UndeliveredInTotal(JournalStats::Table(First + Second)), Expected);
        ASSERT_EQ(Server.Admin(QStringLiteral("DELETE FROM desk_journal")), QString());
        A.Journal(NewId(), First.trimmed());
        A.Journal(NewId(), Second.trimmed());
        const QList<QByteArray> OnTheDeskJournal = A.JournalLines(QDate(2026, 3, 4));
        ASSERT_EQ(OnTheDeskJournal.size(), 2);
        EXPECT_EQ(UndeliveredInTotal(JournalStats::Table(OnTheDeskJournal.join('\n'))), Expected);
    }
    // A text no outcome has names none.
    EXPECT_EQ(DecisionOutcome::FromName("posted"), std::nullopt);
    EXPECT_EQ(DecisionOutcome::FromName(""), std::nullopt);
}

} // namespace
