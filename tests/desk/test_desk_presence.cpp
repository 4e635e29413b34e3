// Each console's presence on the desk (desk_consoles) against a real PostgreSQL server: what
// the window says reaches the row from the desk's thread, stays fresh while the console runs,
// turns to gone at its close, and counts as gone for readers once it has been silent a lease.
#include "desk_test_support.h"

#include "desk/desk.h"
#include "desk/desk_store.h"
#include "desk/postgres_server.h"
#include "logging/level_sink.h"
#include "logging/log_manager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

const TDeskTask TASK{QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("77")};
constexpr int LEASE_S = 6;

class DeskPresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        ASSERT_TRUE(Folder.isValid());
    }
    TDeskSettings Settings(const QString& Name) const {
        TDeskSettings S;
        S.Server = Server.ConnectionString();
        S.LeaseS = LEASE_S;
        S.Name = Name;
        S.OutboxFolder = Folder.filePath(Name);
        return S;
    }
    // The console's row as "presence/task id" ("" when it has none).
    QString Row(const QString& Name) const {
        QString Text;
        const QString Problem = Server.Admin(
            QStringLiteral("SELECT presence || '/' || coalesce(task_id, '') FROM desk_consoles "
                           "WHERE console_name = '%1'")
                .arg(Name),
            &Text);
        return Problem.isEmpty() ? Text : Problem;
    }
    // Every console as a reader of the desk sees it: "name:presence:task id".
    QStringList Seen(int LeaseS = LEASE_S) {
        TDeskStore Reader(QStringLiteral("00000000-0000-0000-0000-000000000001"),
                          QStringLiteral("reader"));
        Reader.Open(Server.ConnectionString());
        QStringList Lines;
        for (const TDeskConsole& Console : Reader.Consoles(LeaseS)) {
            Lines.append(Console.Name + u':' +
                         QString::fromLatin1(ConsolePresence::Name(Console.Presence)) + u':' +
                         (Console.OnDisplay ? Console.OnDisplay->TaskId : QString()));
        }
        return Lines;
    }

    TLevelSink Sink;
    TLogManager Log;
    TPostgresServer Server;
    QTemporaryDir Folder;
};

TEST_F(DeskPresenceTest, APresenceReachesTheDeskStaysFreshAndIsGoneAtClose) {
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    // A console that never says its presence (the aids off) is not on the list.
    TDesk Quiet(Settings(QStringLiteral("пульт-Т")), Log);
    A.Presence(TConsolePresence::OnDuty, TASK);
    ASSERT_TRUE(WaitUntil([&] { return Row(QStringLiteral("пульт-А")) == "on_duty/77"; }))
        << Row(QStringLiteral("пульт-А")).toStdString();
    A.Presence(TConsolePresence::Away, std::nullopt);
    ASSERT_TRUE(WaitUntil([&] { return Row(QStringLiteral("пульт-А")) == "away/"; }))
        << Row(QStringLiteral("пульт-А")).toStdString();
    // Longer than a lease with nothing new to say: the desk keeps the row fresh.
    QThread::sleep(LEASE_S + 2);
    EXPECT_EQ(Seen(), QStringList{QStringLiteral("пульт-А:away:")});
    A.Close();
    Quiet.Close();
    EXPECT_EQ(Row(QStringLiteral("пульт-А")), QStringLiteral("gone/"));
    EXPECT_EQ(Row(QStringLiteral("пульт-Т")), QString());
}

TEST_F(DeskPresenceTest, AConsoleSilentForALeaseIsGoneForReaders) {
    TDeskStore Store(QStringLiteral("00000000-0000-0000-0000-0000000000aa"),
                     QStringLiteral("пульт-Б"));
    Store.Open(Server.ConnectionString());
    Store.Presence(TConsolePresence::OnDuty, TASK);
    EXPECT_EQ(Seen(), QStringList{QStringLiteral("пульт-Б:on_duty:77")});
    // Killed ten seconds ago: its row says on duty, but nobody renews it.
    ASSERT_EQ(Server.Admin(QStringLiteral(
                  "UPDATE desk_consoles SET updated_at = now() - interval '10 seconds'")),
              QString());
    EXPECT_EQ(Seen(LEASE_S), QStringList{QStringLiteral("пульт-Б:gone:")});
    EXPECT_EQ(Seen(60), QStringList{QStringLiteral("пульт-Б:on_duty:77")});
    // Back, and away: since is when the presence changed, not when it was last written.
    Store.Presence(TConsolePresence::Away, std::nullopt);
    QString Changed;
    ASSERT_EQ(Server.Admin(QStringLiteral("SELECT since > now() - interval '5 seconds' FROM "
                                          "desk_consoles"),
                           &Changed),
              QString());
    EXPECT_EQ(Changed, QStringLiteral("t"));
    ASSERT_EQ(Server.Admin(
                  QStringLiteral("UPDATE desk_consoles SET since = now() - interval '1 minute'")),
              QString());
    Store.Presence(TConsolePresence::Away, std::nullopt);
    ASSERT_EQ(Server.Admin(QStringLiteral("SELECT since < now() - interval '50 seconds' FROM "
                                          "desk_consoles"),
                           &Changed),
              QString());
    EXPECT_EQ(Changed, QStringLiteral("t"));
}

} // namespace

namespace {

QByteArray Line(int N) {
    return QStringLiteral(R"({"shown":"2026-03-04T10:00:00.000+03:00",)"
                          R"("decided":"2026-03-04T10:00:01.000+03:00","task":"%1",)"
                          R"("kiosk":"К1","operator_id":"5","action":"accept",)"
                          R"("kiosk_verdict":true,"posted":false})")
        .arg(N)
        .toUtf8();
}

} // namespace

// The desk refuses the console's last word on its presence (the table changed by hand): the
// shift's last decisions still reach the desk as the console closes.
TEST_F(DeskPresenceTest, ARefusedGoneAtCloseStillSendsTheLastJournalLines) {
    constexpr int LINES = 50;
    TDesk A(Settings(QStringLiteral("пульт-А")), Log);
    A.Presence(TConsolePresence::OnDuty, TASK);
    ASSERT_TRUE(WaitUntil([&] { return Row(QStringLiteral("пульт-А")) == "on_duty/77"; }));
    ASSERT_EQ(Server.Admin(QStringLiteral("ALTER TABLE desk_consoles ADD CONSTRAINT never_gone "
                                          "CHECK (presence <> 'gone')")),
              QString());
    for (int N = 1; N <= LINES; ++N) {
        A.Journal(Line(N));
    }
    A.Close();
    QString Count;
    ASSERT_EQ(Server.Admin(QStringLiteral("SELECT count(*) FROM desk_journal"), &Count), QString());
    EXPECT_EQ(Count.toInt(), LINES);
    EXPECT_EQ(A.OutboxLines(), 0);
    EXPECT_EQ(Row(QStringLiteral("пульт-А")), QStringLiteral("on_duty/77"));
}
