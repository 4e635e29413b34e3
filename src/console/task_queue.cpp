#include "console/task_queue.h"

void TTaskQueue::Add(std::unique_ptr<TTask> Task) {
    const QString Id = Task->Id;
    Lines.emplace_back(Id, std::move(Task));
}

bool TTaskQueue::Remove(const QString& TaskId) {
    for (auto It = Lines.begin(); It != Lines.end(); ++It) {
        if (It->first.compare(TaskId, Qt::CaseInsensitive) == 0) {
            if (It->second.get() == Active) {
                Active = nullptr;
            }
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
