// The operator's decision: which controls decide, what the kiosk receives, and what the window
// does before and after.

#include "console_test_support.h"

#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "kiosk/kiosk_list.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_test_support.h"
#include "platform/http_client.h"

#include <QMouseEvent>

namespace {

class DecisionTest : public OperatorConsoleTest {
protected:
    // The window with one kiosk record pointing at the test kiosk; the plain console (aids
    // off), whose decision holds the window until the kiosk answers.
    TMainForm& Start(const QString& KioskUrl) {
        WriteFile(QStringLiteral("tolmar_facematch.ini"), "[operator]\r\naids=0\r\n");
        TMainForm& W = MakeForm();
        Kiosk = std::make_shared<TKiosk>(W.Host());
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = KioskUrl;
        W.Kiosks->Add(Kiosk);
        EXPECT_TRUE(WaitFor([&] { return CirclesOf(W).size() == 1; }));
        return W;
    }
    void Offer(TMainForm& W, const QString& Id) {
        auto Task = MakeTask(Id);
        Task->Kiosk = Kiosk.get();
        W.AddTask(std::move(Task));
        EXPECT_TRUE(PhotosSettled(W));
    }

    KioskTest::TTestServer Server;
    // Shared with the form's kiosk list, and replaced by each Start.
    std::shared_ptr<TKiosk> Kiosk;
};

TEST_F(DecisionTest, AcceptTextSendsTheOperatorFoundAtStartUp) {
    TMainForm& W = Start(Server.Url());
    EXPECT_EQ(W.Operators().Accepting(-1), std::optional<QString>(QStringLiteral("5")));
    Offer(W, QStringLiteral("17"));
    Click(Part<TText>(W, "AcceptText"));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0],
              "{\"id\":\"17\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n");
    EXPECT_EQ(Server.Targets().value(0), QStringLiteral("/facematch"));
    const QStringList Log = Logged();
    const qsizetype At = Log.indexOf(QStringLiteral("Id: 17 Action: accept"));
    ASSERT_GE(At, 0) << Log.join(u'\n').toStdString();
    EXPECT_EQ(Log.value(At + 1),
              QStringLiteral("{\"id\":\"17\",\"action\":\"accept\",\"operator_id\":\"5\"}"));
    EXPECT_TRUE(W.Tasks.empty());
    // Both are ordinary lines: a decision sends no mail.
    EXPECT_EQ(Sink.Level(QStringLiteral("Id: 17 Action: accept")), QStringLiteral("O"));
    EXPECT_EQ(Sink.Level(QStringLiteral("{\"id\":\"17\"")), QStringLiteral("O"));
}

TEST_F(DecisionTest, UnknownUserAcceptsWithAnEmptyId) {
    qputenv("USERNAME", "никто");
    TMainForm& W = Start(Server.Url());
    const QStringList Log = Logged();
    EXPECT_TRUE(Log.contains(QStringLiteral("Идентификатор оператора: ")) ||
                Log.contains(QStringLiteral("Идентификатор оператора:")))
        << Log.join(u'\n').toStdString();
    Offer(W, QStringLiteral("17"));
    Click(Part<TText>(W, "AcceptText"));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"17\",\"action\":\"accept\",\"operator_id\":\"\"}\r\n");
}

TEST_F(DecisionTest, RejectAlwaysCarriesAnEmptyId) {
    TMainForm& W = Start(Server.Url());
    Offer(W, QStringLiteral("17"));
    Click(Part<TText>(W, "RejectText"));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"17\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n");
}

TEST_F(DecisionTest, NothingIsSentWithoutATaskOrFromTheBareAcceptRectangle) {
    TMainForm& W = Start(Server.Url());
    Click(Part<TText>(W, "AcceptText"));
    Click(Part<TText>(W, "RejectText"));
    W.SendAction(QStringLiteral("accept"), QStringLiteral("5"));
    Offer(W, QStringLiteral("17"));
    // The rectangle carries no caption: a click on it alone decides nothing.
    Click(Part<TRectangle>(W, "AcceptRect"));
    EXPECT_EQ(Server.RequestCount(), 0);
    EXPECT_EQ(W.Tasks.size(), 1u);
    EXPECT_EQ(TMainForm::GetButtonText(Part<TRectangle>(W, "AcceptRect")), nullptr);
    EXPECT_EQ(TMainForm::GetButtonText(Part<TText>(W, "AcceptText")), Part<TText>(W, "AcceptText"));
    EXPECT_EQ(TMainForm::GetButtonText(Part<TImage>(W, "CameraImage")), nullptr);
}

TEST_F(DecisionTest, CyrillicOperatorIdIsSentEscaped) {
    WriteFile(QStringLiteral("staff.txt"), "Ок/1=Оператор\r\n");
    TMainForm& W = Start(Server.Url());
    Offer(W, QStringLiteral("17"));
    Click(Part<TText>(W, "AcceptText"));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0],
              "{\"id\":\"17\",\"action\":\"accept\",\"operator_id\":\"\\u041E\\u043A\\/1\"}\r\n");
}

TEST_F(DecisionTest, ScreenIsEmptiedBeforeTheRequestAndTheTaskLeavesWhateverTheAnswer) {
    std::atomic<quint32> FillSeen{0};
    std::atomic<bool> RejectShown{true};
    TMainForm* Window = nullptr;
    Server.SetHandler([&](const httplib::Request&, httplib::Response& Response) {
        // The window waits for this answer; what it shows now is what the operator sees.
        FillSeen = Window->FillColor();
        RejectShown = Part<TRectangle>(*Window, "RejectRect")->isVisibleTo(Window);
        Response.status = 500;
        Response.set_content("Internal error", "text/plain");
    });
    TMainForm& W = Start(Server.Url());
    Window = &W;
    W.show();
    Offer(W, QStringLiteral("17"));
    ASSERT_EQ(W.FillColor(), TMainForm::FILL_MATCHED);
    Click(Part<TText>(W, "RejectText"));
    EXPECT_EQ(FillSeen.load(), TMainForm::FILL_EMPTY);
    EXPECT_FALSE(RejectShown.load());
    EXPECT_TRUE(W.Tasks.empty());
    // An error status is a refusal, reported as a failed post: red, the URL, the status.
    EXPECT_EQ(CirclesOf(W).at(Kiosk->Circle)->FillColor(), 0xFFFF0000u);
    const QStringList Log = Logged();
    const qsizetype At = Log.indexOf(Server.Url() + QStringLiteral("/facematch"));
    ASSERT_GE(At, 0) << Log.join(u'\n').toStdString();
    EXPECT_EQ(Log.value(At + 1), QStringLiteral("Ошибка - HTTP 500 Internal Server Error"));
    EXPECT_EQ(Sink.Level(QStringLiteral("Ошибка - HTTP 500")), QStringLiteral("T"));
    EXPECT_TRUE(WaitFor([&] { return W.isMinimized(); }));
}

TEST_F(DecisionTest, KioskThatIsDownTurnsRedAndLosesTheTask) {
    TMainForm& W = Start(QStringLiteral("http://127.0.0.1:9"));
    Offer(W, QStringLiteral("17"));
    Click(Part<TText>(W, "AcceptText"));
    EXPECT_TRUE(W.Tasks.empty());
    EXPECT_EQ(CirclesOf(W).at(Kiosk->Circle)->FillColor(), 0xFFFF0000u);
    const QStringList Log = Logged();
    const qsizetype At = Log.indexOf(QStringLiteral("http://127.0.0.1:9/facematch"));
    ASSERT_GE(At, 0) << Log.join(u'\n').toStdString();
    EXPECT_TRUE(Log.value(At + 1).startsWith(QStringLiteral("Ошибка - ")));
    // The address is an ordinary line, the failure a technical one (mailed).
    EXPECT_EQ(Sink.Level(QStringLiteral("http://127.0.0.1:9/facematch")), QStringLiteral("O"));
    EXPECT_EQ(Sink.Level(QStringLiteral("Ошибка - ")), QStringLiteral("T"));
}

// A kiosk that takes the decision and never answers: the client's time-out is a failure like
// any other.
TEST_F(DecisionTest, KioskThatNeverAnswersTimesOutAndLosesTheTask) {
    Server.SetHung(true);
    Server.SetHandler([&](const httplib::Request&, httplib::Response&) { Server.WaitWhileHung(); });
    TMainForm& W = Start(Server.Url());
    W.NetHTTPClient->SetConnectTimeoutMs(300);
    W.NetHTTPClient->SetResponseTimeoutMs(300);
    Offer(W, QStringLiteral("17"));
    Click(Part<TText>(W, "AcceptText"));
    Server.SetHung(false);
    EXPECT_EQ(Server.RequestCount(), 1);
    EXPECT_TRUE(W.Tasks.empty());
    EXPECT_EQ(CirclesOf(W).at(Kiosk->Circle)->FillColor(), 0xFFFF0000u);
    EXPECT_EQ(Sink.Level(Server.Url() + QStringLiteral("/facematch")), QStringLiteral("O"));
    EXPECT_EQ(Sink.Level(QStringLiteral("Ошибка - ")), QStringLiteral("T"));
}

// The kiosk withdraws the task being decided while the emptied screen is painted: the decision
// still goes out for that task, and the next one stays on display.
TEST_F(DecisionTest, TaskWithdrawnWhileTheScreenIsEmptiedIsStillDecided) {
    TMainForm& W = Start(Server.Url());
    W.show();
    Offer(W, QStringLiteral("1"));
    Offer(W, QStringLiteral("2"));
    W.Host()->ClearTask(
        {Kiosk.get(), QStringLiteral("1")}); // handed over, carried out in the next event pass
    ASSERT_EQ(W.Tasks.size(), 2u);
    Click(Part<TText>(W, "AcceptText"));
    ASSERT_EQ(Server.Bodies().size(), 1u);
    EXPECT_EQ(Server.Bodies()[0], "{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n");
    EXPECT_TRUE(Logged().contains(QStringLiteral("Id: 1 Action: accept")));
    ASSERT_EQ(W.Tasks.size(), 1u);
    ASSERT_NE(W.ActiveTask, nullptr);
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("2"));
}

TEST_F(DecisionTest, WithTwoTasksTheSecondStaysOnDisplayInAMinimisedWindow) {
    TMainForm& W = Start(Server.Url());
    W.show();
    Offer(W, QStringLiteral("1"));
    Offer(W, QStringLiteral("2"));
    Click(Part<TText>(W, "AcceptText"));
    ASSERT_EQ(W.Tasks.size(), 1u);
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("2"));
    EXPECT_TRUE(W.windowTitle().endsWith(QStringLiteral(" задание 2")));
    EXPECT_TRUE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
    EXPECT_TRUE(WaitFor([&] { return W.isMinimized(); }));
}

// Full screen is where the operator works: after a decision there minimises the window, the
// next task brings it back, full screen again.
TEST_F(DecisionTest, NextTaskBringsAFullScreenWindowBackFullScreen) {
    TMainForm& W = Start(Server.Url());
    W.show();
    W.showMaximized();
    ASSERT_TRUE(WaitFor([&] { return (W.windowState() & Qt::WindowFullScreen) != 0; }));
    Offer(W, QStringLiteral("1"));
    Click(Part<TText>(W, "RejectText"));
    ASSERT_TRUE(WaitFor([&] { return W.isMinimized(); }));
    EXPECT_FALSE(W.IsMaximized());
    Offer(W, QStringLiteral("2"));
    EXPECT_TRUE(WaitFor([&] { return !W.isMinimized(); }));
    EXPECT_TRUE(W.IsMaximized());
    EXPECT_TRUE(W.windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(W.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(DecisionTest, OperatorButtonsDecideWithTheirOwnIds) {
    WriteFile(QStringLiteral("windows.json"),
              "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"7\",\"operator_name\":"
              "\"Другой\"},{\"id\":1,\"active\":false},{\"id\":2,\"active\":true,"
              "\"operator_name\":\"Без id\"}]}");
    TMainForm& W = Start(Server.Url());
    ASSERT_EQ(ButtonCaptions(W).size(), 3);
    // The single operator's identity is not looked up.
    EXPECT_FALSE(Logged().join(u'\n').contains(QStringLiteral("Пользователь: ")));
    EXPECT_TRUE(Logged().contains(QStringLiteral("Используются кнопки для операторов")));
    EXPECT_EQ(W.Operators().Accepting(-1), std::nullopt);
    EXPECT_EQ(W.windowTitle(), QStringLiteral("Толмар – модуль подтверждения личности"));

    struct TCase {
        QWidget* Control;
        const char* Expected; // nullptr: nothing sent
    } Cases[] = {
        {ButtonCaptions(W)[0]->parentWidget(),
         "{\"id\":\"1\",\"action\":\"accept\",\"operator_id\":\"7\"}\r\n"},
        {ButtonCaptions(W)[0], "{\"id\":\"2\",\"action\":\"accept\",\"operator_id\":\"7\"}\r\n"},
        {ButtonCaptions(W)[1]->parentWidget(), nullptr},
        {ButtonCaptions(W)[1], nullptr},
        {ButtonCaptions(W)[2], "{\"id\":\"5\",\"action\":\"accept\",\"operator_id\":\"\"}\r\n"},
    };
    int Id = 0;
    for (const TCase& C : Cases) {
        Offer(W, QString::number(++Id));
        ASSERT_FALSE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W));
        const size_t Before = Server.Bodies().size();
        Click(C.Control);
        if (C.Expected == nullptr) {
            EXPECT_EQ(Server.Bodies().size(), Before) << C.Control->objectName().toStdString();
            EXPECT_EQ(W.Tasks.size(), 1u);
            W.ClearTask({Kiosk.get(), QString::number(Id)});
        } else {
            ASSERT_EQ(Server.Bodies().size(), Before + 1);
            EXPECT_EQ(Server.Bodies().back(), C.Expected);
            EXPECT_TRUE(W.Tasks.empty());
        }
    }
}

} // namespace
