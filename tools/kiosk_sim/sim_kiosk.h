#pragma once

#include "sim_config.h"
#include "sim_server.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TSimPhotos;

// A decision as a simulated kiosk received it.
struct TSimDecision {
    int Kiosk = 0;
    QString KioskName;
    QString Id;
    QString Action;
    QString OperatorId;
    bool Known = false;  // it decided the task the kiosk had pending
    bool Applied = true; // the kiosk took it (a refused decision leaves the task pending)
    int Status = 200;    // the HTTP status the kiosk answered with
    QByteArray Body;     // the bytes as posted
};

// One simulated kiosk on 127.0.0.1: answers the status check, offers tasks with photos and keeps
// the pending one until it is decided or withdrawn, and receives decisions.
class TSimKiosk {
public:
    using TDecisionSink = std::function<void(const TSimDecision&)>;
    using TPrinter = std::function<void(const QString&)>;

    // Tls: null to serve plain HTTP, otherwise HTTPS with this context (owned by the caller).
    TSimKiosk(int Index, TSimConfig Config, const TSimPhotos& Photos, TDecisionSink Sink,
              TPrinter Print, bool Verbose, SSL_CTX* Tls = nullptr);
    ~TSimKiosk();
    TSimKiosk(const TSimKiosk&) = delete;
    TSimKiosk& operator=(const TSimKiosk&) = delete;

    // Takes its port (listening unless refuse is set); false with Error when the port is taken.
    bool Start(QString& Error);
    // Releases held requests and stops listening.
    void Stop();

    int Port() const { return PortNumber; }
    QString Url() const;
    QString Name() const;
    // Changes settings while running (see TSimConfig::Help); refuse takes effect at once.
    bool Reconfigure(const QString& Settings, QString& Error);
    // Drops the pending task; the console's next fetch of it gets "{}".
    void Withdraw();
    // Offers a new task at the next fetch, without waiting for the interval.
    void OfferNow();
    // The next task is numbered from 1 again, as after a restart of the kiosk.
    void Renumber();
    // Breaks every connection open now (answers held on them end unsent) and returns once they
    // have ended; the kiosk goes on listening. Returns how many there were.
    int DropConnections();
    // {"index":…,"name":…,"url":…,"settings":…,"task":…,"connections":…,"open":…,
    //  "requests":{…}}
    QByteArray InfoJson() const;

private:
    struct TTaskState {
        QString Id;
        QString Name;
        int Photo = 0;
        bool Matched = false;
    };

    bool Listen(QString& Error);
    void StopListening();
    void Serve(const httplib::Request& Request, httplib::Response& Response);
    void AnswerStatus(const TSimConfig& C, httplib::Response& Response);
    void AnswerTask(const TSimConfig& C, const QString& Id, httplib::Response& Response);
    void AnswerDecision(const httplib::Request& Request, httplib::Response& Response);
    // Before a request's body is read: a decision to be dropped ends its connection here.
    bool DropDecision(const httplib::Request& Request);
    void Send(const TSimConfig& C, const QByteArray& Utf8, httplib::Response& Response);
    QByteArray TaskBody(const TSimConfig& C, const TTaskState& Task) const;
    TTaskState NewTask(const TSimConfig& C);

    const int Index;
    const TSimPhotos& Photos;
    TDecisionSink Sink;
    TPrinter Print;
    const bool Verbose;
    SSL_CTX* const Tls;

    mutable std::mutex Mutex;
    std::condition_variable Changed;
    TSimConfig Config;
    std::optional<TTaskState> Pending;
    int Offered = 0;
    int Sequence = 0;
    std::chrono::steady_clock::time_point NextOffer;
    bool Releasing = false; // held requests must return now
    quint64 StatusRequests = 0, TaskRequests = 0, Decisions = 0, DroppedDecisions = 0;

    bool HeldReleased() const; // Releasing, or the request's own connection has been broken

    TSimConnections Connections; // outlives the servers below
    std::mutex ListenMutex;      // one change of listening at a time
    std::unique_ptr<TSimServer> Server;
    std::thread Thread;
    int PortNumber = 0;
};
