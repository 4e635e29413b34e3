#include "console/decision_poster.h"

#include "platform/http_client.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

TDecisionPoster::TDecisionPoster(QObject* Parent)
    : QObject(Parent), Link(std::make_shared<TLink>()) {
    Link->Poster = this;
}

TDecisionPoster::~TDecisionPoster() {
    std::unique_lock Lock(Link->Mutex);
    Link->Poster = nullptr;
    Link->Ended.wait_for(Lock, std::chrono::milliseconds(STOP_WAIT_MS),
                         [this] { return Link->Running == 0; });
}

void TDecisionPoster::Send(std::shared_ptr<TOperatorDecision> Decision) {
    if (Decision == nullptr) {
        return;
    }
    if (Closed) {
        EndNotSent(*Decision);
        return;
    }
    ++PendingCount;
    TSent Sent{++SentCount, std::move(Decision)};
    TLane& Lane = Lanes[Sent.Decision->Facts().Kiosk];
    if (Lane.Running.Decision != nullptr) {
        Lane.Waiting.push_back(std::move(Sent));
        return;
    }
    Start(std::move(Sent));
}

void TDecisionPoster::Start(TSent Sent) {
    const std::shared_ptr<TOperatorDecision> Decision = Sent.Decision;
    Lanes[Decision->Facts().Kiosk].Running = std::move(Sent);
    try {
        {
            std::lock_guard Lock(Link->Mutex);
            ++Link->Running;
        }
        std::thread([Decision, Link = Link] {
            {
                Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
                Decision->Post(Client);
            }
            std::lock_guard Lock(Link->Mutex);
            if (Link->Poster != nullptr) {
                // Queued to the poster's (UI) thread; dropped with the poster should it go first.
                QMetaObject::invokeMethod(
                    Link->Poster, [Poster = Link->Poster, Decision] { Poster->Done(Decision); },
                    Qt::QueuedConnection);
            }
            --Link->Running;
            Link->Ended.notify_all();
        }).detach();
    } catch (...) {
        {
            std::lock_guard Lock(Link->Mutex);
            --Link->Running;
        }
        // No thread to be had: the decision is posted here, holding the window this once.
        Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
        Decision->Post(Client);
        QMetaObject::invokeMethod(
            this, [this, Decision] { Done(Decision); }, Qt::QueuedConnection);
    }
}

void TDecisionPoster::Done(const std::shared_ptr<TOperatorDecision>& Decision) {
    --PendingCount;
    TLane& Lane = Lanes[Decision->Facts().Kiosk];
    Lane.Running = TSent{};
    // Runs from the event loop: nothing may escape, and the kiosk's next decision goes out
    // whatever became of this one.
    try {
        Decision->Finish();
        Decision->Settle();
        if (Ended) {
            Ended(*Decision);
        }
    } catch (...) {
    }
    if (!Lane.Waiting.empty() && !Closed) {
        TSent Next = std::move(Lane.Waiting.front());
        Lane.Waiting.pop_front();
        Start(std::move(Next));
    }
}

namespace {

template <class T> void SortByOrder(std::vector<T>& Sent) {
    std::sort(Sent.begin(), Sent.end(), [](const T& A, const T& B) { return A.Order < B.Order; });
}

} // namespace

std::vector<std::shared_ptr<TOperatorDecision>> TDecisionPoster::UnderWay() const {
    std::vector<TSent> Running;
    for (const auto& [Kiosk, Lane] : Lanes) {
        if (Lane.Running.Decision != nullptr) {
            Running.push_back(Lane.Running);
        }
    }
    SortByOrder(Running);
    std::vector<std::shared_ptr<TOperatorDecision>> Result;
    for (TSent& Sent : Running) {
        Result.push_back(std::move(Sent.Decision));
    }
    return Result;
}

int TDecisionPoster::Close() {
    Closed = true;
    std::vector<TSent> Waiting;
    for (auto& [Kiosk, Lane] : Lanes) {
        for (TSent& Sent : Lane.Waiting) {
            Waiting.push_back(std::move(Sent));
        }
        Lane.Waiting.clear();
    }
    SortByOrder(Waiting);
    for (TSent& Sent : Waiting) {
        --PendingCount;
        EndNotSent(*Sent.Decision);
    }
    return static_cast<int>(Waiting.size());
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
