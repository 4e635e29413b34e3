// The road of a decision without a window: a command (a key or a click) for the task on display,
// who it is made by, what the kiosk receives, what the display, the queue and the journal are
// told. The kiosk is a real HTTP server; the plain console's road (posted on this thread).

#include "console/decision_flow.h"

#include "console/desk_seat.h"
#include "console/operator_roster.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_test_support.h"
#include "platform/http_client.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int Argc = 1;
        static char Name[] = "decision_flow_tests";
        static char* Argv[] = {Name, nullptr};
        new QCoreApplication(Argc, Argv);
    }
}

using TKind = TDecisionFlow::TCommand::TKind;

// The window's part as the flow sees it: a queue with one task of one kiosk on display, the
// roster from files of a temporary folder, and what the flow asked of the view.
class DecisionFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(Dir.isValid());
        Write(QStringLiteral("staff.txt"), "5=Оператор\r\n17=Старший\r\n");
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = Server.Url();
        View.Empty = [this] {
            Calls << QStringLiteral("empty");
            Display.Decidable = false;
        };
        View.PaintNow = [this] { Calls << QStringLiteral("paint"); };
        View.Remove = [this](const TTaskKey& Task) {
            Calls << QStringLiteral("remove ") + Task.Id;
            Tasks.Remove(Task);
        };
        View.Minimise = [this] { Calls << QStringLiteral("minimise"); };
        View.KioskFailed = [this](int) { Calls << QStringLiteral("red"); };
    }
    void Write(const QString& Name, const QByteArray& Bytes) {
        QFile File(Dir.filePath(Name));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Bytes);
    }
    // Loads the roster (with the window-state file if given) and puts task 1 on display.
    void Start(const QByteArray& Windows = QByteArray()) {
        if (!Windows.isEmpty()) {
            Write(QStringLiteral("windows.json"), Windows);
        }
        Roster.LoadStaff(Dir.filePath(QStringLiteral("staff.txt")));
        Roster.LoadButtons(Dir.filePath(QStringLiteral("windows.json")));
        Roster.ChooseOperator(
            {[] { return QStringLiteral("оператор"); }, [] { return QString(); }});
        auto Task = std::make_unique<TTask>();
        Task->Id = QStringLiteral("1");
        Task->Kiosk = Kiosk.get();
        Tasks.Add(std::move(Task));
        Tasks.FollowOldest();
        Display.Decidable = true;
        Display.Since = QDateTime::currentDateTime();
    }

    QTemporaryDir Dir;
    KioskTest::TTestServer Server;
    std::shared_ptr<TKiosk> Kiosk = std::make_shared<TKiosk>(nullptr);
    TTaskQueue Tasks;
    TTaskDisplay Display{Tasks};
    TOperatorRoster Roster{[](const QString&, bool) {}};
    TDeskSeat Seat{Tasks, {}};
    Platform::THttpClient Client{Platform::THttpKind::KioskDecision};
    TDecisionFlow::TView View;
    QStringList Calls;
};

TEST_F(DecisionFlowTest, ACommandDecidesForItsSourcesOperator) {
    struct TCase {
        const char* Name;
        QByteArray Windows;
        TDecisionFlow::TCommand Command;
        const char* Body; // what the kiosk receives; null: nothing
    };
    const QByteArray TwoButtons = "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
                                  "\"operator_name\":\"Старший\"},{\"id\":1,\"active\":false}]}";
    const TCase Cases[] = {
        {"accept, one operator",
         {},
         {TKind::Accept, -1},
         "{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n"},
        {"reject, one operator",
         {},
         {TKind::Reject, -1},
         "{\"id\":\"1\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"},
        {"accept on an assigned button",
         TwoButtons,
         {TKind::Accept, 0},
         "{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"17\"}\r\n"},
        {"accept on an empty button", TwoButtons, {TKind::Accept, 1}, nullptr},
        {"the accept control while there are buttons", TwoButtons, {TKind::Accept, -1}, nullptr},
        {"reject with buttons",
         TwoButtons,
         {TKind::Reject, -1},
         "{\"id\":\"1\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        QFile::remove(Dir.filePath(QStringLiteral("windows.json")));
        Roster = TOperatorRoster([](const QString&, bool) {});
        while (!Tasks.empty()) {
            Tasks.Remove({Kiosk.get(), Tasks.front().second->Id});
        }
        Calls.clear();
        Start(Case.Windows);
        const size_t Before = Server.Bodies().size();
        TDecisionFlow Flow(Display, Roster, Seat, Client, View);
        const bool Decided = Flow.Decide(Case.Command);
        EXPECT_EQ(Decided, Case.Body != nullptr);
        if (Case.Body == nullptr) {
            EXPECT_EQ(Server.Bodies().size(), Before);
            EXPECT_TRUE(Calls.isEmpty()) << Calls.join(u',').toStdString();
            continue;
        }
        ASSERT_EQ(Server.Bodies().size(), Before + 1);
        EXPECT_EQ(Server.Bodies().back(), Case.Body);
        // The plain console: emptied and painted before the post, the task gone after it, the
        // window minimised.
        EXPECT_EQ(Calls, (QStringList{"empty", "paint", "remove 1", "minimise"}));
        EXPECT_TRUE(Tasks.empty());
    }
}

TEST_F(DecisionFlowTest, NothingIsDecidedUnlessTheTaskOnDisplayCanBe) {
    Start();
    Display.Decidable = false; // its photos are still being prepared
    TDecisionFlow Flow(Display, Roster, Seat, Client, View);
    EXPECT_FALSE(Flow.Decide({TKind::Accept, -1}));
    EXPECT_FALSE(Flow.Send(QStringLiteral("reject"), QString()));
    Tasks.Follow(nullptr);
    Display.Decidable = true; // no task at all
    EXPECT_FALSE(Flow.Decide({TKind::Reject, -1}));
    EXPECT_TRUE(Server.Bodies().empty());
    EXPECT_TRUE(Calls.isEmpty());
}

TEST_F(DecisionFlowTest, TheJournalSaysWhoDecidedAndWhenTheTaskCameOnDisplay) {
    Start();
    Display.Since = QDateTime::fromString(QStringLiteral("2027-01-03T10:00:00"), Qt::ISODate);
    std::vector<std::pair<TJournalEntry, bool>> Lines;
    TDecisionFlow Flow(Display, Roster, Seat, Client, View);
    Flow.UseAids(nullptr, [&Lines](const TJournalEntry& Entry, bool Completed) {
        Lines.push_back({Entry, Completed});
    });
    ASSERT_TRUE(Flow.Decide({TKind::Reject, -1}));
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_FALSE(Lines[0].second);
    EXPECT_TRUE(Lines[1].second);
    const TJournalEntry& First = Lines[0].first;
    EXPECT_EQ(First.Task, QStringLiteral("1"));
    EXPECT_EQ(First.Kiosk, QStringLiteral("Киоск 1"));
    // A rejection carries no operator id, yet the journal names the console's operator.
    EXPECT_EQ(First.OperatorId, QStringLiteral("5"));
    EXPECT_EQ(First.Action, QStringLiteral("reject"));
    EXPECT_EQ(First.Shown, Display.Since);
    EXPECT_EQ(Lines[1].first.Outcome, TDecisionOutcome::Delivered);
}

} // namespace
