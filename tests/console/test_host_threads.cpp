// The kiosks' way to the window from their own threads.

#include "console_test_support.h"

#include "console/widgets/circle.h"
#include "kiosk/kiosk_host.h"

#include <thread>

namespace {

class HostThreadsTest : public ConsoleTest {};

TEST_F(HostThreadsTest, EffectsFromAnotherThreadArriveInOrder) {
    TMainForm& W = MakeForm();
    std::shared_ptr<TKioskHost> Host = W.Host();
    std::thread Poller([Host] {
        for (int I = 0; I < 50; ++I) {
            Host->AddTask(MakeTask(QString::number(I)));
            if (I % 2 == 0) {
                Host->ClearTask(QString::number(I));
            }
        }
    });
    Poller.join();
    ASSERT_TRUE(WaitFor([&] { return W.Tasks.size() == 25; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(W.Tasks.size(), 25u);
    for (size_t I = 0; I < W.Tasks.size(); ++I) {
        EXPECT_EQ(W.Tasks[I].first, QString::number(2 * I + 1));
    }
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("1"));
}

TEST_F(HostThreadsTest, EffectsAfterCloseAreDropped) {
    TMainForm& W = MakeForm();
    std::shared_ptr<TKioskHost> Host = W.Host();
    W.FormClose(&W);
    std::thread Poller([Host] {
        Host->AddTask(MakeTask(QStringLiteral("1")));
        Host->CreateCircle(0xFF696969);
    });
    Poller.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(W.Tasks.empty());
    EXPECT_TRUE(W.Circles.isEmpty());
    // The host outlives the window: calls after its destruction are dropped as well.
    DestroyForm();
    Host->AddTask(MakeTask(QStringLiteral("2")));
    QCoreApplication::processEvents();
}

} // namespace
