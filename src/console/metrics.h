#pragma once

#include "console/fleet.h"
#include "kiosk/poll_state.h"
#include "logging/decision_outcome.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TIniFile;

namespace prometheus {
class Exposer;
class Registry;
template <typename T> class Family;
class Counter;
class Gauge;
} // namespace prometheus

// Section "metrics": where the console serves its figures for the operations team.
struct TMetricsSettings {
    // "listen": an IP address and a port ("127.0.0.1:9464", "[::1]:9464"); empty: nothing
    // listens and nothing is counted.
    QString Listen;

    bool On() const { return !Listen.isEmpty(); }
    static TMetricsSettings Read(const TIniFile& Ini);
};

// The console's figures in Prometheus' text format, served at GET /metrics (every other path
// answers 404, every other method 405) by prometheus-cpp's server on threads of its own.
//
// A scrape never waits for the window's thread: the window hands its figures over as they
// change (the setters below, which store into prometheus-cpp's atomic values), and the figures
// of other threads are read at the scrape through thread-safe snapshots (TSources). The server
// runs SERVER_THREADS threads; a request has REQUEST_TIMEOUT_MS to arrive whole and
// MAX_REQUEST_BYTES at most, and no body is ever read.
//
// The labels name no kiosk and no operator: only the outcome, the kiosk state and the
// rejection reasons the organisation sets ([operator] reject_reasons).
//
// THREADS: the setters on any thread (the window's, in the program); Listen and the destructor
// on the thread that made the object. The destructor stops the server and waits for a scrape
// under way.
class TConsoleMetrics {
public:
    static constexpr int SERVER_THREADS = 2;
    static constexpr int REQUEST_TIMEOUT_MS = 1000;
    static constexpr int MAX_REQUEST_BYTES = 8192;

    // Figures read at each scrape, on the server's threads: each must be safe to call from any
    // thread and must not wait.
    struct TSources {
        std::function<int()> MailQueued;
        std::function<TPollState::TTotals()> Polls = TPollState::Totals;
        // The steady clock the queue's arrivals are stamped with, in milliseconds.
        std::function<qint64()> NowMs;
    };

    // RejectReasons: [operator] reject_reasons; each is counted from 0, and so is a reject
    // without a reason (reason="").
    TConsoleMetrics(const QStringList& RejectReasons, TSources Sources);
    ~TConsoleMetrics();
    TConsoleMetrics(const TConsoleMetrics&) = delete;
    TConsoleMetrics& operator=(const TConsoleMetrics&) = delete;

    // Serves the figures at Address ("IP:port"). Throws std::runtime_error, with a Russian
    // message, for an address it cannot parse or bind; the figures are then not served.
    void Listen(const QString& Address);
    // The ports the server listens on (none before Listen).
    std::vector<int> Ports() const;

    // The address as the server is given it: "127.0.0.1:9464", "[::1]:9464". Throws
    // std::runtime_error (a Russian message) for anything else: no host name, no port alone
    // (which would listen on every address), no list.
    static std::string ListeningPort(const QString& Address);

    // --- the window's figures ---
    // Tasks in the queue, and when the oldest of them arrived (by TSources::NowMs); none: the
    // queue is empty.
    void SetQueue(int Queued, std::optional<qint64> OldestArrivedMs);
    // Kiosks in each state, worst first (FleetStates::WORST_FIRST).
    void SetFleet(const TFleet::TCounts& Counts);
    void Decided(TDecisionOutcome Outcome);
    void Rejected(const std::optional<QString>& Reason);
    // The desk's reach; until the first call the family has no sample (no desk).
    void SetDeskReachable(bool Reached);
    void SetOperatorPresent(bool Present);

    // The text a scrape gets.
    std::string Text() const;

private:
    class TScrapeFigures;

    std::shared_ptr<prometheus::Registry> Registry;
    std::shared_ptr<TScrapeFigures> ScrapeFigures;
    prometheus::Gauge* Queued = nullptr;
    std::vector<prometheus::Counter*> Outcomes;
    prometheus::Family<prometheus::Counter>* Rejections = nullptr;
    std::vector<prometheus::Gauge*> Kiosks;
    prometheus::Family<prometheus::Gauge>* DeskFamily = nullptr;
    prometheus::Gauge* DeskReachable = nullptr;
    prometheus::Gauge* OperatorPresent = nullptr;
    // Last: stopped first, while everything a scrape reads is still there.
    std::unique_ptr<prometheus::Exposer> Server;
};
