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

bool TTaskQueue::Remove(const TTaskKey& Task) {
    for (auto It = Lines.begin(); It != Lines.end(); ++It) {
        if (It->second != nullptr && Task.Names(*It->second)) {
            if (It->second.get() == Active) {
                Active = nullptr;
            }
            if (Leaving) {
                Leaving(*It->second);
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
    // Tasks are compared by address, not by id, since ids may repeat.
    if (Oldest == Active) {
        return TChange::Unchanged;
    }
    Active = Oldest;
    return TChange::NewOldest;
}

TTaskQueue::TChange TTaskQueue::Follow(TTask* Task) {
    if (Task == nullptr) {
        Active = nullptr;
        return TChange::Emptied;
    }
    if (Task == Active) {
        return TChange::Unchanged;
    }
    Active = Task;
    return TChange::NewOldest;
}

int TTaskQueue::IndexOf(const TTask* Task) const {
    for (size_t Index = 0; Index < Lines.size(); ++Index) {
        if (Lines[Index].second.get() == Task) {
            return static_cast<int>(Index);
        }
    }
    return -1;
}

qint64 TTaskQueue::ArrivedAt(const TTask* Task) const {
    const int Index = IndexOf(Task);
    return Index >= 0 ? Arrivals[static_cast<size_t>(Index)] : Clock();
}
