#include "console/task_queue.h"

#include <chrono>

qint64 TTaskQueue::SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TTaskQueue::Add(std::unique_ptr<TTask> Task) {
    const QString Id = Task->Id;
    Lines.emplace_back(Id, std::move(Task));
    Arrivals.push_back(Clock());
}

bool TTaskQueue::Remove(const QString& TaskId) {
    for (auto It = Lines.begin(); It != Lines.end(); ++It) {
        if (It->first.compare(TaskId, Qt::CaseInsensitive) == 0) {
            if (It->second.get() == Active) {
                Active = nullptr;
            }
            Arrivals.erase(Arrivals.begin() + (It - Lines.begin()));
            Lines.erase(It);
            return true;
        }
    }
    return false;
}

TTaskQueue::TChange TTaskQueue::FollowOldest() {
    if (Lines.empty()) {
        Active = nullptr;
        return TChange::Emptied;
    }
    TTask* Oldest = Lines.front().second.get();
    if (Oldest == Active) {
        return TChange::Unchanged;
    }
    Active = Oldest;
    return TChange::NewOldest;
}
