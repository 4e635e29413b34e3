// The task queue without a window: arrival order, removal by kiosk and id, the task on display.

#include "console/task_queue.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Stand-ins for two kiosk records: a task's kiosk is compared as a record, never looked into.
const TKiosk* const K1 = reinterpret_cast<const TKiosk*>(0x1000);
const TKiosk* const K2 = reinterpret_cast<const TKiosk*>(0x2000);

std::unique_ptr<TTask> Task(const QString& Id, const TKiosk* Kiosk = nullptr) {
    auto Result = std::make_unique<TTask>();
    Result->Id = Id;
    Result->Kiosk = const_cast<TKiosk*>(Kiosk);
    return Result;
}

// A queued task as "1:17": the kiosk's number and the id.
QString Named(const TTask& T) {
    return QString::number(T.Kiosk == K1 ? 1 : T.Kiosk == K2 ? 2 : 0) + u':' + T.Id;
}

QStringList Ids(const TTaskQueue& Queue) {
    QStringList Result;
    for (size_t I = 0; I < Queue.size(); ++I) {
        Result.append(Named(*Queue[I].second));
    }
    return Result;
}

struct TRemoveCase {
    const char* Name;
    QStringList Queued; // "kiosk:id", kiosk 1 or 2 (0: none)
    QString Removed;
    bool Found;
    QStringList Left;
};

TTaskKey KeyOf(const QString& Named) {
    const qsizetype Colon = Named.indexOf(u':');
    const int Kiosk = Named.left(Colon).toInt();
    return {Kiosk == 1 ? K1 : Kiosk == 2 ? K2 : nullptr, Named.mid(Colon + 1)};
}

class TaskQueueRemoveTest : public ::testing::TestWithParam<TRemoveCase> {};

TEST_P(TaskQueueRemoveTest, TheKiosksOwnFirstMatchLeavesTheRestInOrder) {
    TTaskQueue Queue;
    for (const QString& Named : GetParam().Queued) {
        const TTaskKey Key = KeyOf(Named);
        Queue.Add(Task(Key.Id, Key.Kiosk));
    }
    EXPECT_EQ(Queue.Remove(KeyOf(GetParam().Removed)), GetParam().Found);
    EXPECT_EQ(Ids(Queue), GetParam().Left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskQueueRemoveTest,
    ::testing::Values(
        TRemoveCase{"Head", {"1:1", "1:2", "1:3"}, "1:1", true, {"1:2", "1:3"}},
        TRemoveCase{"Middle", {"1:1", "1:2", "1:3"}, "1:2", true, {"1:1", "1:3"}},
        TRemoveCase{"Missing", {"1:1", "1:2"}, "1:9", false, {"1:1", "1:2"}},
        TRemoveCase{"Empty", {}, "1:1", false, {}},
        TRemoveCase{"FirstOfTwins", {"1:7", "1:x", "1:7"}, "1:7", true, {"1:x", "1:7"}},
        TRemoveCase{"LatinCase", {"1:abc", "1:Ab"}, "1:AB", true, {"1:abc"}},
        TRemoveCase{"CyrillicCase", {"1:Задание-1"}, "1:зАДАНИЕ-1", true, {}},
        TRemoveCase{"NoPrefixMatch", {"1:12"}, "1:1", false, {"1:12"}},
        // Kiosks number their tasks each on their own: an equal id elsewhere is another task.
        TRemoveCase{"EqualIdOfAnotherKioskFirst", {"1:17", "2:17"}, "2:17", true, {"1:17"}},
        TRemoveCase{"EqualIdOfAnotherKioskAfter", {"2:17", "1:17"}, "2:17", true, {"1:17"}},
        TRemoveCase{"OnlyAnotherKioskHasIt", {"1:17"}, "2:17", false, {"1:17"}},
        TRemoveCase{"CaseAcrossKiosks", {"1:ab"}, "2:AB", false, {"1:ab"}},
        TRemoveCase{"NoKioskIsAKioskOfItsOwn", {"1:5", "0:5"}, "0:5", true, {"1:5"}}),
    [](const ::testing::TestParamInfo<TRemoveCase>& Info) { return std::string(Info.param.Name); });

TEST(TaskQueue, OldestBecomesActiveOnceAndTheNextAfterItIsRemoved) {
    TTaskQueue Queue;
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::Emptied);
    EXPECT_EQ(Queue.ActiveTask(), nullptr);

    Queue.Add(Task(QStringLiteral("1")));
    EXPECT_EQ(Queue.ActiveTask(), nullptr) << "adding shows nothing by itself";
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::NewOldest);
    ASSERT_NE(Queue.ActiveTask(), nullptr);
    EXPECT_EQ(Queue.ActiveTask()->Id, QStringLiteral("1"));

    Queue.Add(Task(QStringLiteral("2")));
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::Unchanged);
    EXPECT_EQ(Queue.ActiveTask()->Id, QStringLiteral("1"));

    // A task behind the one on display leaves without a change of display.
    Queue.Add(Task(QStringLiteral("3")));
    ASSERT_TRUE(Queue.Remove({nullptr, QStringLiteral("3")}));
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::Unchanged);

    ASSERT_TRUE(Queue.Remove({nullptr, QStringLiteral("1")}));
    EXPECT_EQ(Queue.ActiveTask(), nullptr) << "the removed task is forgotten at once";
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::NewOldest);
    EXPECT_EQ(Queue.ActiveTask()->Id, QStringLiteral("2"));

    ASSERT_TRUE(Queue.Remove({nullptr, QStringLiteral("2")}));
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::Emptied);
    EXPECT_EQ(Queue.ActiveTask(), nullptr);
}

TEST(TaskQueue, ATaskAtTheAddressOfARemovedOneCountsAsNew) {
    TTaskQueue Queue;
    for (int I = 0; I < 50; ++I) {
        Queue.Add(Task(QStringLiteral("same")));
        ASSERT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::NewOldest) << I;
        ASSERT_TRUE(Queue.Remove({nullptr, QStringLiteral("same")}));
    }
}

} // namespace
