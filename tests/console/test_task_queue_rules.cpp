// The task queue without a window: arrival order, removal by id, the task on display.

#include "console/task_queue.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

std::unique_ptr<TTask> Task(const QString& Id) {
    auto Result = std::make_unique<TTask>();
    Result->Id = Id;
    return Result;
}

QStringList Ids(const TTaskQueue& Queue) {
    QStringList Result;
    for (size_t I = 0; I < Queue.size(); ++I) {
        Result.append(Queue[I].first);
    }
    return Result;
}

struct TRemoveCase {
    const char* Name;
    QStringList Queued;
    QString Removed;
    bool Found;
    QStringList Left;
};

class TaskQueueRemoveTest : public ::testing::TestWithParam<TRemoveCase> {};

TEST_P(TaskQueueRemoveTest, FirstMatchLeavesTheRestInOrder) {
    TTaskQueue Queue;
    for (const QString& Id : GetParam().Queued) {
        Queue.Add(Task(Id));
    }
    EXPECT_EQ(Queue.Remove(GetParam().Removed), GetParam().Found);
    EXPECT_EQ(Ids(Queue), GetParam().Left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskQueueRemoveTest,
    ::testing::Values(TRemoveCase{"Head", {"1", "2", "3"}, "1", true, {"2", "3"}},
                      TRemoveCase{"Middle", {"1", "2", "3"}, "2", true, {"1", "3"}},
                      TRemoveCase{"Missing", {"1", "2"}, "9", false, {"1", "2"}},
                      TRemoveCase{"Empty", {}, "1", false, {}},
                      TRemoveCase{"FirstOfTwins", {"7", "x", "7"}, "7", true, {"x", "7"}},
                      TRemoveCase{"LatinCase", {"abc", "Ab"}, "AB", true, {"abc"}},
                      TRemoveCase{"CyrillicCase", {"Задание-1"}, "зАДАНИЕ-1", true, {}},
                      TRemoveCase{"NoPrefixMatch", {"12"}, "1", false, {"12"}}),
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
    ASSERT_TRUE(Queue.Remove(QStringLiteral("3")));
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::Unchanged);

    ASSERT_TRUE(Queue.Remove(QStringLiteral("1")));
    EXPECT_EQ(Queue.ActiveTask(), nullptr) << "the removed task is forgotten at once";
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::NewOldest);
    EXPECT_EQ(Queue.ActiveTask()->Id, QStringLiteral("2"));

    ASSERT_TRUE(Queue.Remove(QStringLiteral("2")));
    EXPECT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::Emptied);
    EXPECT_EQ(Queue.ActiveTask(), nullptr);
}

TEST(TaskQueue, ATaskAtTheAddressOfARemovedOneCountsAsNew) {
    TTaskQueue Queue;
    for (int I = 0; I < 50; ++I) {
        Queue.Add(Task(QStringLiteral("same")));
        ASSERT_EQ(Queue.FollowOldest(), TTaskQueue::TChange::NewOldest) << I;
        ASSERT_TRUE(Queue.Remove(QStringLiteral("same")));
    }
}

} // namespace
