// The fleet summary: counts by state, worst first, in place of a row of circles that would run
// under the customer's name; the plain window ("aids=0") keeps its row.

#include "console_test_support.h"

#include "console/fleet_list.h"
#include "console/fleet_summary.h"
#include "console/form_aids.h"
#include "console/widgets/callout_rectangle.h"
#include "console/widgets/circle.h"
#include "console/widgets/layout.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_host.h"
#include "kiosk/kiosk_list.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QThread>

#include <memory>
#include <vector>

namespace {

constexpr TKioskState GREY = TKioskState::NotContacted;
constexpr TKioskState GREEN = TKioskState::Healthy;
constexpr TKioskState YELLOW = TKioskState::TaskReceived;
constexpr TKioskState RED = TKioskState::Failure;

TEST(FleetSummary, CountsEachStateWorstFirst) {
    struct TCase {
        std::vector<std::pair<TKioskState, int>> Fleet;
        QString Text;
        QString Hover;
    };
    const TCase Cases[] = {
        {{{GREEN, 981}, {RED, 7}, {GREY, 12}},
         QStringLiteral("● 7  ● 12  ● 981"),
         QStringLiteral("сбой: 7\nещё не на связи: 12\nна связи: 981")},
        {{{YELLOW, 2}, {GREEN, 3}, {RED, 1}, {GREY, 4}},
         QStringLiteral("● 1  ● 4  ● 2  ● 3"),
         QStringLiteral("сбой: 1\nещё не на связи: 4\nзадание: 2\nна связи: 3")},
        {{{GREEN, 40}}, QStringLiteral("● 40"), QStringLiteral("на связи: 40")},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text.toStdString());
        EnsureApplication();
        // The fleet as the kiosks report it: each made never contacted, then in its state.
        TFleet Fleet;
        for (const auto& [State, Count] : Case.Fleet) {
            for (int I = 0; I < Count; ++I) {
                Fleet.SetState(Fleet.Add(TKioskState::NotContacted), State);
            }
        }
        TFleetSummary Summary;
        Summary.SetCounts(Fleet.Counts());
        EXPECT_EQ(Summary.Text(), Case.Text);
        EXPECT_EQ(Summary.toolTip(), Case.Hover);
    }
}

class FleetTest : public OperatorConsoleTest {
protected:
    TMainForm& Start(int Count, const QByteArray& Settings = QByteArray()) {
        if (!Settings.isEmpty()) {
            WriteFile(QStringLiteral("tolmar_facematch.ini"), Settings);
        }
        TMainForm& W = MakeForm();
        W.resize(1280, 720);
        W.show();
        for (int I = 0; I < Count; ++I) {
            Kiosks.push_back(std::make_shared<TKiosk>(W.Host()));
            Kiosks.back()->Name = QStringLiteral("Киоск %1").arg(I + 1);
            W.Kiosks->Add(Kiosks.back());
        }
        EXPECT_TRUE(WaitFor([&] { return CirclesOf(W).size() == Count; }));
        QCoreApplication::processEvents();
        // A task on display: the customer's name in the top band.
        auto Task = MakeTask(QStringLiteral("1"));
        Task->Kiosk = Kiosks.front().get();
        W.AddTask(std::move(Task));
        EXPECT_TRUE(PhotosSettled(W));
        QCoreApplication::processEvents();
        return W;
    }
    // Where the name's text begins in the window.
    static double NameLeft(TMainForm& W) {
        const QFontMetricsF Metrics(Part<TText>(W, "NameText")->DrawFont());
        return (Part<TLayout>(W, "TopLayout")->Width() -
                Metrics.horizontalAdvance(Part<TText>(W, "NameText")->Text())) /
               2;
    }
    static int VisibleCircles(TMainForm& W) {
        int Visible = 0;
        for (TCircle* C : CirclesOf(W)) {
            Visible += C->isVisibleTo(&W) ? 1 : 0;
        }
        return Visible;
    }

    std::vector<std::shared_ptr<TKiosk>> Kiosks;
};

// A band too narrow for the summary at its size (a small window, a long name): every count is
// still drawn, in a smaller font, rather than the last ones cut off at the band's edge.
TEST(FleetSummary, ANarrowBandShrinksTheSummaryInsteadOfCuttingIt) {
    EnsureApplication();
    TFleetSummary Summary;
    TFleetSummary::TCounts Counts{};
    Counts[FleetStates::Rank(TKioskState::Failure)] = 7;
    Counts[FleetStates::Rank(TKioskState::NotContacted)] = 12;
    Counts[FleetStates::Rank(TKioskState::Healthy)] = 981;
    Summary.SetCounts(Counts);
    Summary.SetFontSize(30);
    for (const int Width : {600, 120}) {
        SCOPED_TRACE(Width);
        Summary.resize(Width, 40);
        const QImage Picture = Summary.grab().toImage();
        // The last dot (healthy) and dark text to its right: the last count is there.
        int LastDot = -1;
        int LastText = -1;
        for (int X = 0; X < Picture.width(); ++X) {
            for (int Y = 0; Y < Picture.height(); ++Y) {
                const QColor C = Picture.pixelColor(X, Y);
                if (C.rgb() == QColor::fromRgba(KioskColors::HEALTHY).rgb())
                    LastDot = X;
                if (C.alpha() == 255 && C.lightness() < 40)
                    LastText = X;
            }
        }
        ASSERT_GE(LastDot, 0) << "the healthy count's dot is not drawn";
        EXPECT_GT(LastText, LastDot) << "the healthy count is not drawn";
    }
}

TEST_F(FleetTest, AFewCirclesStayInTheirRowLeftOfTheName) {
    TMainForm& W = Start(3);
    ASSERT_NE(W.FormAids, nullptr);
    ASSERT_FALSE(Part<TText>(W, "NameText")->Text().isEmpty());
    EXPECT_EQ(VisibleCircles(W), 3);
    EXPECT_FALSE(W.FormAids->FleetSummary->isVisibleTo(&W));
    for (TCircle* C : CirclesOf(W)) {
        EXPECT_LE(C->Left() + C->Width(), NameLeft(W));
    }
}

TEST_F(FleetTest, ARowThatWouldReachTheNameGivesWayToTheSummary) {
    TMainForm& W = Start(60);
    TFleetSummary* Summary = W.FormAids->FleetSummary;
    EXPECT_EQ(VisibleCircles(W), 0);
    ASSERT_TRUE(Summary->isVisibleTo(&W));
    EXPECT_LE(Summary->Left() + Summary->Width(), NameLeft(W));
    EXPECT_LE(Summary->Top() + Summary->Height(), Part<TLayout>(W, "TopLayout")->Height() + 0.5);
    EXPECT_EQ(Summary->Text(), QStringLiteral("● 60"));
    // Five kiosks fail: the summary says so within its update period, the failures first.
    for (int I = 0; I < 5; ++I) {
        W.Host()->SetKioskState(Kiosks[10 * I]->Circle, RED);
    }
    EXPECT_TRUE(WaitFor([&] { return Summary->Text() == QStringLiteral("● 5  ● 55"); }, 2000))
        << Summary->Text().toStdString();
    // Hovering says the states in words.
    EXPECT_EQ(Summary->toolTip(), QStringLiteral("сбой: 5\nещё не на связи: 55"));
    // Without a name the whole left half is the band; a wider window makes room for the row.
    W.ClearTask({Kiosks.front().get(), QStringLiteral("1")});
    W.resize(5000, 720);
    W.FormResize(&W);
    QCoreApplication::processEvents();
    EXPECT_EQ(VisibleCircles(W), 60);
    EXPECT_FALSE(Summary->isVisibleTo(&W));
}

// A row that had given way to the summary comes back in a wider window, each circle in its
// place, as in a window that never hid them.
TEST_F(FleetTest, ARowComingBackTakesItsPlaces) {
    TMainForm& W = Start(60);
    ASSERT_EQ(VisibleCircles(W), 0);
    W.resize(7000, 720);
    QCoreApplication::processEvents();
    ASSERT_EQ(VisibleCircles(W), 60);
    EXPECT_FALSE(W.FormAids->FleetSummary->isVisibleTo(&W));
    const double Size = 0.04 * W.frameGeometry().height();
    for (int I = 0; I < 60; ++I) {
        const TCircle* C = CirclesOf(W)[Kiosks[I]->Circle];
        EXPECT_NEAR(C->Left(), Size * (1.25 * I + 0.5), 0.01) << I;
        EXPECT_NEAR(C->Width(), Size, 0.01) << I;
        EXPECT_NEAR(C->Top() + C->Height(), Part<TLayout>(W, "BottomLayout")->Height(), 0.01) << I;
    }
}

namespace {
// Counts the circles shown (QEvent::Show) anywhere in the program.
class TCircleShows : public QObject {
public:
    int Shown = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Show && qobject_cast<TCircle*>(Watched) != nullptr) {
            ++Shown;
        }
        return false;
    }
};
} // namespace

// A fleet whose row would not fit is summed up from its first circle: no circle is shown, even
// for a moment before the summary takes its place (thousands of them shown and hidden again
// cost the window's thread seconds at start-up).
TEST_F(FleetTest, CirclesOfAFleetThatDoesNotFitAreNeverShown) {
    TCircleShows Shows;
    QCoreApplication::instance()->installEventFilter(&Shows);
    TMainForm& W = Start(60);
    QCoreApplication::instance()->removeEventFilter(&Shows);
    EXPECT_TRUE(W.FormAids->FleetSummary->isVisibleTo(&W));
    EXPECT_EQ(Shows.Shown, 0);
    EXPECT_EQ(VisibleCircles(W), 0);
}

// The plain window's row runs on past the window's right edge: every circle inside the window
// is painted at its place in its colour, whichever circle it is; widening the window brings the
// next ones in, in the colours they took meanwhile; the callout goes under a circle outside.
TEST_F(FleetTest, AidsOffKeepsTheWholeRow) {
    TMainForm& W = Start(60, "[operator]\r\naids=0\r\n");
    EXPECT_EQ(W.FormAids, nullptr);
    EXPECT_TRUE(W.findChildren<TFleetSummary*>().isEmpty());
    // Each circle in a state of a sequence that differs from itself shifted by any number of
    // places, so that a circle painted in another's place shows.
    auto StateOf = [](int I) {
        static const TKioskState States[] = {GREY, GREEN, YELLOW, RED};
        return States[(I * I + 3 * I + I / 5) % 4];
    };
    auto ColorOf = [&](int I) { return KioskColors::Of(StateOf(I)); };
    for (int I = 0; I < 60; ++I) {
        W.Host()->SetKioskState(Kiosks[I]->Circle, StateOf(I));
    }
    ASSERT_TRUE(
        WaitFor([&] { return CirclesOf(W).at(Kiosks[59]->Circle)->FillColor() == ColorOf(59); }));
    // Circle I at Size * (1.25 * I + 0.5), its lower edge on the top band's.
    auto CheckRow = [&](int Expected) {
        QCoreApplication::processEvents();
        const QImage Picture = W.grab().toImage();
        const double Size = 0.04 * W.frameGeometry().height();
        const double Top = 0.1 * W.height() - Size;
        int Inside = 0;
        for (int I = 0; I < 60; ++I) {
            const QPoint Centre(qRound(Size * (1.25 * I + 0.5) + Size / 2), qRound(Top + Size / 2));
            if (Centre.x() >= Picture.width()) {
                continue;
            }
            ++Inside;
            EXPECT_EQ(Picture.pixel(Centre), ColorOf(I)) << "circle " << I;
        }
        EXPECT_EQ(Inside, Expected);
    };
    SCOPED_TRACE("1280 wide");
    CheckRow(35);
    // Colours change while a circle is outside the window.
    W.Host()->SetKioskState(Kiosks[50]->Circle, StateOf(50) == RED ? GREEN : RED);
    W.Host()->SetKioskState(Kiosks[50]->Circle, StateOf(50));
    W.resize(2200, 720);
    SCOPED_TRACE("2200 wide");
    CheckRow(60);
    W.resize(1280, 720);
    SCOPED_TRACE("1280 wide again");
    CheckRow(35);
    // The callout's place under a circle outside the window follows the row as well, at a
    // height the circle was never placed at.
    W.resize(1280, 600);
    QCoreApplication::processEvents();
    W.Host()->PlaceCalloutUnder(Kiosks[55]->Circle);
    ASSERT_TRUE(WaitFor([&] { return W.CalloutUnder() == Kiosks[55]->Circle; }));
    const double Size = 0.04 * W.frameGeometry().height();
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Left(), Size * (1.25 * 55 + 0.5), 0.01);
    EXPECT_NEAR(Part<TCalloutRectangle>(W, "CalloutRect")->Top(), 0.1 * W.height() + 1, 0.01);
}

// F opens the list of every kiosk, the failing ones first, with the circles' hover texts; typing
// filters it; Esc closes it.
TEST_F(FleetTest, KeyFOpensTheListTroubleFirstAndEscClosesIt) {
    TMainForm& W = Start(60);
    // What the kiosks' reach says: one kiosk cannot be reached, the other answers its status
    // check with an error page (red, yet on line, no connection error).
    const QDateTime Ten = QDateTime::fromString(QStringLiteral("2026-12-16T10:00:00"), Qt::ISODate);
    TKioskReachView Unreached;
    Unreached.Contacted = true;
    Unreached.FailingSince = Ten;
    Unreached.LastError = QStringLiteral("не отвечает");
    Unreached.LastErrorSince = Ten;
    TKioskReachView OnLine;
    OnLine.Contacted = true;
    W.Host()->SetKioskState(Kiosks[7]->Circle, RED);
    W.Host()->SetKioskReach(Kiosks[7]->Circle, Unreached);
    // Kiosk 8 fails first (colours handed over together take the same moment, in no order).
    ASSERT_TRUE(WaitFor(
        [&] { return CirclesOf(W).at(Kiosks[7]->Circle)->FillColor() == KioskColors::FAILURE; }));
    QThread::msleep(5);
    W.Host()->SetKioskState(Kiosks[42]->Circle, RED);
    W.Host()->SetKioskReach(Kiosks[42]->Circle, OnLine);
    ASSERT_TRUE(WaitFor(
        [&] { return CirclesOf(W).at(Kiosks[42]->Circle)->FillColor() == KioskColors::FAILURE; }));
    QCoreApplication::processEvents();
    TFleetList* List = W.FormAids->FleetList;
    ASSERT_NE(List, nullptr);
    EXPECT_FALSE(List->isVisibleTo(&W));
    QKeyEvent F(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, 41, 0, 0, QStringLiteral("f"));
    QCoreApplication::sendEvent(&W, &F);
    ASSERT_TRUE(List->isVisibleTo(&W));
    const QAbstractItemModel& Rows = *List->Order;
    EXPECT_EQ(Rows.rowCount(), 60);
    EXPECT_EQ(Rows.data(Rows.index(0, TFleetModel::Name)).toString(), QStringLiteral("Киоск 8"));
    EXPECT_EQ(Rows.data(Rows.index(1, TFleetModel::Name)).toString(), QStringLiteral("Киоск 43"));
    EXPECT_EQ(Rows.data(Rows.index(0, TFleetModel::State)).toString(), QStringLiteral("сбой"));
    EXPECT_EQ(Rows.data(Rows.index(0, TFleetModel::Name), Qt::ToolTipRole).toString(),
              CirclesOf(W).at(Kiosks[7]->Circle)->toolTip());
    EXPECT_EQ(CirclesOf(W).at(Kiosks[7]->Circle)->toolTip(),
              QStringLiteral("Киоск 8\nНет связи с 16.12.2026 10:00:00\nПоследняя ошибка (с "
                             "16.12.2026 10:00:00): не отвечает"));
    EXPECT_EQ(Rows.data(Rows.index(0, TFleetModel::LastError)).toString(),
              QStringLiteral("не отвечает"));
    // A kiosk that answers with an error page has no connection error to show (its hover says
    // it is on line, which is no error).
    EXPECT_EQ(Rows.data(Rows.index(1, TFleetModel::LastError)).toString(), QString());
    List->Filter->setText(QStringLiteral("киоск 4"));
    EXPECT_EQ(Rows.rowCount(), 11); // 4, 40 to 49
    EXPECT_EQ(Rows.data(Rows.index(0, TFleetModel::Name)).toString(), QStringLiteral("Киоск 43"));
    QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(List->Filter, &Esc);
    EXPECT_FALSE(List->isVisibleTo(&W));
    // A click on the summary opens it too.
    Click(W.FormAids->FleetSummary);
    EXPECT_TRUE(List->isVisibleTo(&W));
}

// In a window narrower than the photos (which run past its edges) the list stays inside the
// window, its headings whole; it follows the window's size while open.
TEST_F(FleetTest, TheListStaysInsideTheWindowAndFollowsItsSize) {
    TMainForm& W = Start(60);
    W.resize(732, 760);
    QCoreApplication::processEvents();
    ASSERT_LT(Part<TLayout>(W, "CenterLayout")->geometry().left(),
              0); // the photos are cut by the window's edges
    QKeyEvent F(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, 41, 0, 0, QStringLiteral("f"));
    QCoreApplication::sendEvent(&W, &F);
    TFleetList* List = W.FormAids->FleetList;
    ASSERT_TRUE(List->isVisibleTo(&W));
    QCoreApplication::processEvents();
    // Every heading fits its column ("Последняя ошибка" was cut).
    const QHeaderView& Header = *List->View->horizontalHeader();
    for (int Column = 0; Column < List->Order->columnCount(); ++Column) {
        const QString Heading = List->Order->headerData(Column, Qt::Horizontal).toString();
        EXPECT_GE(Header.sectionSize(Column), Header.fontMetrics().horizontalAdvance(Heading))
            << Heading.toStdString();
    }
    // Its width at each size: within the window, and grown with it (not left at its first place).
    std::vector<int> Widths;
    for (const QSize Size : {QSize(732, 760), QSize(1280, 720), QSize(600, 900)}) {
        W.resize(Size);
        QCoreApplication::processEvents();
        const QRect Bounds = List->geometry();
        EXPECT_TRUE(W.rect().contains(Bounds)) << Size.width() << "x" << Size.height();
        EXPECT_GT(Bounds.width(), Size.width() / 2) << Size.width() << "x" << Size.height();
        EXPECT_GT(Bounds.height(), Size.height() / 2) << Size.width() << "x" << Size.height();
        Widths.push_back(Bounds.width());
    }
    EXPECT_GT(Widths[1], Widths[0]);
    EXPECT_LT(Widths[2], Widths[0]);
}

// The list follows the fleet while it is open: a kiosk that fails meanwhile shows it, the filter
// stays.
TEST_F(FleetTest, TheOpenListFollowsTheFleet) {
    TMainForm& W = Start(60);
    QKeyEvent F(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, 41, 0, 0, QStringLiteral("f"));
    QCoreApplication::sendEvent(&W, &F);
    TFleetList* List = W.FormAids->FleetList;
    ASSERT_TRUE(List->isVisibleTo(&W));
    List->Filter->setText(QStringLiteral("киоск 5"));
    const QAbstractItemModel& Rows = *List->Order;
    ASSERT_EQ(Rows.rowCount(), 11); // 5, 50 to 59
    W.Host()->SetKioskState(Kiosks[56]->Circle, RED);
    EXPECT_TRUE(WaitFor(
        [&] {
            return Rows.data(Rows.index(0, TFleetModel::Name)).toString() ==
                       QStringLiteral("Киоск 57") &&
                   Rows.data(Rows.index(0, TFleetModel::State)).toString() ==
                       QStringLiteral("сбой");
        },
        3000))
        << Rows.data(Rows.index(0, TFleetModel::Name)).toString().toStdString();
    EXPECT_EQ(Rows.rowCount(), 11);
    EXPECT_EQ(List->Filter->text(), QStringLiteral("киоск 5"));
}

} // namespace
