#pragma once

#include "console/operator_decision.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TKiosk;

// Posts decisions away from the UI thread, so that the window never waits for a kiosk: each
// post runs on a thread of its own with a client of its own, and what its outcome calls for is
// handed back to the UI thread when it ends (TOperatorDecision::Finish, then Settle, then
// Ended). At most one post per kiosk is under way; a further decision for a kiosk whose post has
// not ended waits for it, in the order the operator made them. Decisions for other kiosks go out
// meanwhile. So at most as many threads run as there are kiosks.
//
// THREADS: every method is called on the UI thread, which is the thread the poster lives on.
// Destroying the poster waits up to STOP_WAIT_MS for posts under way (a program that ends
// through its exit path never destroys it); a post still under way then ends on its own thread
// within the decision's time-outs, and its outcome is dropped.
class TDecisionPoster : public QObject {
    Q_OBJECT
public:
    static constexpr int STOP_WAIT_MS = 5000;

    explicit TDecisionPoster(QObject* Parent = nullptr);
    ~TDecisionPoster() override;

    // Called on the UI thread after a decision's outcome has been applied.
    std::function<void(const TOperatorDecision& Decision)> Ended;

    // Sends a decision whose Begin has run (its task already off the queue).
    void Send(std::shared_ptr<TOperatorDecision> Decision);
    // Posts under way or waiting.
    int Pending() const { return PendingCount; }

private:
    struct TLane {
        bool Running = false;
        std::deque<std::shared_ptr<TOperatorDecision>> Waiting;
    };
    // Lets a post's thread reach the poster only while it exists.
    struct TLink {
        std::mutex Mutex;
        std::condition_variable Ended;
        TDecisionPoster* Poster = nullptr;
        int Running = 0; // post threads that have not ended
    };

    void Start(std::shared_ptr<TOperatorDecision> Decision);
    void Done(const std::shared_ptr<TOperatorDecision>& Decision);

    std::map<const TKiosk*, TLane> Lanes;
    std::shared_ptr<TLink> Link;
    int PendingCount = 0;
};
