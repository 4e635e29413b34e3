#pragma once

#include "console/operator_decision.h"
#include "platform/work_pool.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class TKiosk;

// Posts decisions away from the UI thread, so that the window never waits for a kiosk: each
// post runs on the poster's work pool (Platform::TWorkPool, whose rules these are) with a client
// of its own, and what its outcome calls for is handed back to the UI thread when it ends
// (TOperatorDecision::Finish, then Settle, then Ended). Each kiosk is a lane of the pool: at most
// one post per kiosk is under way, and a further decision for a kiosk whose post has not ended
// waits for it, in the order the operator made them. Decisions for other kiosks go out
// meanwhile, so at most as many threads run as there are kiosks. When the program closes
// (Close), a decision still waiting is never posted: it is ended as not sent, so that none is
// dropped unseen.
//
// THREADS: every method is called on the UI thread, which is the thread the poster lives on.
// Destroying the poster stops its pool, waiting up to STOP_WAIT_MS for posts under way (a
// program that ends through its exit path never destroys it); a post still under way then ends
// on its own thread within the decision's time-outs, holding its decision and its client, and
// its outcome is dropped.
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
    int Pending() const { return static_cast<int>(Sent.size()); }

    // The decisions whose post is under way, in the order the operator made them.
    std::vector<std::shared_ptr<TOperatorDecision>> UnderWay() const;
    // The program closes: no post starts from now on (a decision sent later is not sent
    // either). Each decision still waiting for its turn ends at once as not sent
    // (TOperatorDecision::NotSent, then Ended), in the order the operator made them; returns how
    // many. An outcome of a post under way that still comes is applied as before.
    int Close();

private:
    void Done(Platform::TWorkPool::TJobId Id);
    // Ends a decision that is never posted.
    void EndNotSent(TOperatorDecision& Decision);

    // The decisions sent and not ended, by their job in the pool (the order the operator made
    // them).
    std::map<Platform::TWorkPool::TJobId, std::shared_ptr<TOperatorDecision>> Sent;
    bool Closed = false;
    // Last: stopped before what its continuations reach goes.
    Platform::TWorkPool Posts;
};
