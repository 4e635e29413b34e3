/*
 * Runs each post on a detached thread and brings its result back through the event loop, keeping
 * one lane per kiosk. Send either starts a decision or parks it behind the running one, and Done
 * frees the lane and starts the next. The threads share the link, not the poster itself, so the
 * link can outlive it.
 */
#include "console/decision_poster.h"

#include "platform/http_client.h"

#include <QMetaObject>

#include <chrono>
#include <system_error>
#include <thread>

TDecisionPoster::TDecisionPoster(QObject* Parent)
    : QObject(Parent), Link(std::make_shared<TLink>()) {
    Link->Poster = this;
}

TDecisionPoster::~TDecisionPoster() {
    // Clearing the pointer under the lock means a thread has either queued its result already or
    // finds no poster.
    std::unique_lock Lock(Link->Mutex);
    Link->Poster = nullptr;
    Link->Ended.wait_for(Lock, std::chrono::milliseconds(STOP_WAIT_MS),
                         [this] { return Link->Running == 0; });
}

void TDecisionPoster::Send(std::shared_ptr<TOperatorDecision> Decision) {
    if (Decision == nullptr) {
        return;
    }
    ++PendingCount;
    TLane& Lane = Lanes[Decision->Facts().Kiosk];
    if (Lane.Running) {
        Lane.Waiting.push_back(std::move(Decision));
        return;
    }
    Start(std::move(Decision));
}

void TDecisionPoster::Start(std::shared_ptr<TOperatorDecision> Decision) {
    Lanes[Decision->Facts().Kiosk].Running = true;
    try {
        {
            std::lock_guard Lock(Link->Mutex);
            // Counted before the thread exists, so the destructor cannot miss one that is just
            // starting.
            ++Link->Running;
        }
        std::thread([Decision, Link = Link] {
            {
                // The inner block destroys the client before the thread reports its end.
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
        // Queued even here, so Done does not run inside Send or recurse through Start.
        QMetaObject::invokeMethod(
            this, [this, Decision] { Done(Decision); }, Qt::QueuedConnection);
    }
}

void TDecisionPoster::Done(const std::shared_ptr<TOperatorDecision>& Decision) {
    --PendingCount;
    TLane& Lane = Lanes[Decision->Facts().Kiosk];
    Lane.Running = false;
    // Runs from the event loop: nothing may escape, and the kiosk's next decision goes out
    // whatever became of this one.
    try {
        // An exception skips the remaining steps for this decision, but the lane below still moves
        // on.
        Decision->Finish();
        Decision->Settle();
        if (Ended) {
            Ended(*Decision);
        }
    } catch (...) {
    }
    if (!Lane.Waiting.empty()) {
        std::shared_ptr<TOperatorDecision> Next = std::move(Lane.Waiting.front());
        Lane.Waiting.pop_front();
        Start(std::move(Next));
    }
}
