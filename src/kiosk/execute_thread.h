#pragma once

#include "kiosk/thread.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TKioskHost;
class TKioskList;
class TLogManager;
class TPollSignal;
struct TKioskSettings;

namespace Platform {
class THttpMulti;
}

// The polling thread: loads the kiosk list file once, then keeps every kiosk busy with exactly
// one poll at a time (its status check, then its task fetch) until it is asked to stop
// (Terminate). It sleeps until some request has ended, a kiosk's pace or back-off has run out or
// a stop is asked for, so it uses no processor time while every kiosk is busy or waiting, or
// there is no kiosk at all. Every kiosk has a poll of its own under way whenever it is due; only
// when the descriptor limit cannot hold a request for every kiosk are polls under way capped
// (THttpClient::DescriptorBudget). Terminate returns at once and waits for nothing.
//
// By default this thread makes every request itself, all kiosks at once over libcurl's multi
// interface, each kiosk on a connection kept open between its requests while the descriptors
// allow; a fleet larger than KIOSKS_PER_POLLING_THREAD is shared out among further polling
// threads of its own, one per core at most, each kiosk polled by one of them. At stop every
// request under way is dropped. With RequestThreads (or when the multi interface cannot be had)
// every poll runs on a request thread of its own instead, and requests under way at stop are
// left to end on their own.
class TExecuteThread : public TThread {
public:
    TLogManager* LogManager = nullptr;
    // The window's kiosk list, filled by this thread.
    std::shared_ptr<TKioskList> Kiosks;
    // The window, passed on to each kiosk record.
    std::shared_ptr<TKioskHost> MainForm;

    // Time-outs given to every kiosk's status check and task fetch.
    int ConnectTimeoutMs = 60000;
    int ResponseTimeoutMs = 60000;
    // The operator's watch on every kiosk (offline alert after this many seconds, circle hover
    // text); below 0, none.
    int KioskOfflineS = -1;
    // A PEM file of authorities trusted for HTTPS kiosks besides the system's; empty: none.
    QString KioskCaFile;
    // False (the default): this thread drives every kiosk's requests itself, all at once over
    // libcurl's multi interface. True: every poll runs on a request thread of its own.
    bool RequestThreads = false;
    // The least time from the start of one poll of a kiosk to the start of its next; 0: the
    // next poll starts as soon as the last one has ended.
    int PollPauseMs = 0;
    // Polling threads of the multi interface at most; 0: one per processor core.
    int PollingThreads = 0;

    // Kiosks from which a further polling thread is worth its hand-overs (one per core at most).
    static constexpr int KIOSKS_PER_POLLING_THREAD = 256;

    TExecuteThread();
    // Takes the trust store, the engine and the pace from section "kiosks" as the program read
    // it at start-up.
    explicit TExecuteThread(const TKioskSettings& Settings);

    // Reads "kiosks.xml" beside the executable and appends one kiosk record per entry; true when
    // the whole file was loaded. Failures are logged as technical lines.
    bool LoadKiosksFromFile(TKioskList& KioskList);

    // Passes over the kiosk list made so far (for tests and diagnostics).
    quint64 Passes() const { return PassCount.load(std::memory_order_acquire); }
    // True once the kiosk list has been loaded and polling has begun.
    bool Polling() const { return PollingFlag.load(std::memory_order_acquire); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    // Polls the kiosks whose index, divided by Shards, leaves a remainder from From to To - 1.
    void PollOnThisThread(Platform::THttpMulti& Multi, int MaxRunning, int From, int To,
                          int Shards);
    // Polls every kiosk over the multi interface; false when it cannot be had.
    bool PollWithMulti(int Count);
    void PollWithRequestThreads(int MaxRunning);

    std::shared_ptr<TPollSignal> Signal;
    // The multi interfaces the polling threads wait on, while they do (woken by Terminate).
    std::mutex DriverMutex;
    std::vector<Platform::THttpMulti*> Drivers;
    std::atomic<quint64> PassCount{0};
    std::atomic<bool> PollingFlag{false};
};
