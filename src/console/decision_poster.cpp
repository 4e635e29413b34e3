#include "console/decision_poster.h"

#include "platform/http_client.h"

TDecisionPoster::TDecisionPoster(QObject* Parent)
    : QObject(Parent), Posts(1, std::chrono::milliseconds(STOP_WAIT_MS)) {}

TDecisionPoster::~TDecisionPoster() = default;

void TDecisionPoster::Send(std::shared_ptr<TOperatorDecision> Decision) {
    if (Decision == nullptr) {
        return;
    }
    if (Closed) {
        EndNotSent(*Decision);
        return;
    }
    // The id is known only once Run returns, and the continuation runs from the event loop,
    // never inside Run: it finds its decision by the id the pool gives it.
    auto Id = std::make_shared<Platform::TWorkPool::TJobId>(0);
    *Id = Posts.RunInLane(
        Decision->Facts().Kiosk,
        [Decision] {
            Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
            Decision->Post(Client);
        },
        [this, Id] { Done(*Id); });
    Sent.emplace(*Id, std::move(Decision));
}

void TDecisionPoster::Done(Platform::TWorkPool::TJobId Id) {
    const auto It = Sent.find(Id);
    if (It == Sent.end()) {
        return;
    }
    const std::shared_ptr<TOperatorDecision> Decision = std::move(It->second);
    Sent.erase(It);
    // Runs from the event loop: nothing may escape, and the kiosk's next decision goes out
    // whatever became of this one (the pool starts it once this returns).
    try {
        Decision->Finish();
        Decision->Settle();
        if (Ended) {
            Ended(*Decision);
        }
    } catch (...) {
    }
}

std::vector<std::shared_ptr<TOperatorDecision>> TDecisionPoster::UnderWay() const {
    std::vector<std::shared_ptr<TOperatorDecision>> Result;
    for (const Platform::TWorkPool::TJobId Id : Posts.UnderWay()) {
        if (const auto It = Sent.find(Id); It != Sent.end()) {
            Result.push_back(It->second);
        }
    }
    return Result;
}

int TDecisionPoster::Close() {
    Closed = true;
    int Count = 0;
    for (const Platform::TWorkPool::TJobId Id : Posts.Drop()) {
        const auto It = Sent.find(Id);
        if (It == Sent.end()) {
            continue;
        }
        const std::shared_ptr<TOperatorDecision> Decision = std::move(It->second);
        Sent.erase(It);
        ++Count;
        EndNotSent(*Decision);
    }
    return Count;
}

void TDecisionPoster::EndNotSent(TOperatorDecision& Decision) {
    // One decision's records must not keep the next one's from being made.
    try {
        Decision.NotSent();
        if (Ended) {
            Ended(Decision);
        }
    } catch (...) {
    }
}
