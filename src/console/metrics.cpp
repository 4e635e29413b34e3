#include "console/metrics.h"

#include "platform/ini_file.h"

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <CivetServer.h>
#include <civetweb.h>

#include <QHostAddress>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

const char* const METRICS_PATH = "/metrics";

// The kiosk states as labels, in the order of FleetStates::WORST_FIRST.
const char* StateLabel(TKioskState State) {
    switch (State) {
    case TKioskState::Failure:
        return "failure";
    case TKioskState::NotContacted:
        return "not_contacted";
    case TKioskState::TaskReceived:
        return "task_received";
    case TKioskState::Healthy:
        return "healthy";
    }
    return "not_contacted";
}

// Answers every request but GET /metrics before prometheus-cpp's handler sees it: another path
// 404, another method 405, and nothing of a body is read.
int FilterRequest(mg_connection* Connection) {
    const mg_request_info* Request = mg_get_request_info(Connection);
    if (Request == nullptr || Request->local_uri == nullptr ||
        std::strcmp(Request->local_uri, METRICS_PATH) != 0) {
        mg_send_http_error(Connection, 404, "%s", "Not Found\n");
        return 404;
    }
    if (Request->request_method == nullptr || std::strcmp(Request->request_method, "GET") != 0) {
        mg_send_http_error(Connection, 405, "%s", "Method Not Allowed\n");
        return 405;
    }
    return 0;
}

// Keeps the server's own complaints out of the terminal: a bind failure is reported once, by
// the caller of Listen.
int QuietLog(const mg_connection*, const char*) {
    return 1;
}

const CivetCallbacks& ServerCallbacks() {
    static const CivetCallbacks Callbacks = [] {
        CivetCallbacks C;
        C.begin_request = FilterRequest;
        C.log_message = QuietLog;
        return C;
    }();
    return Callbacks;
}

prometheus::MetricFamily OneValue(const char* Name, const char* Help, prometheus::MetricType Type,
                                  double Value) {
    prometheus::MetricFamily Family;
    Family.name = Name;
    Family.help = Help;
    Family.type = Type;
    prometheus::ClientMetric Metric;
    if (Type == prometheus::MetricType::Counter) {
        Metric.counter.value = Value;
    } else {
        Metric.gauge.value = Value;
    }
    Family.metric.push_back(Metric);
    return Family;
}

} // namespace

TMetricsSettings TMetricsSettings::Read(const TIniFile& Ini) {
    TMetricsSettings Settings;
    Settings.Listen =
        Ini.ReadString(QStringLiteral("metrics"), QStringLiteral("listen"), Settings.Listen)
            .trimmed();
    return Settings;
}

// The figures other threads keep, read at the scrape itself: the oldest task's wait (from the
// arrival the window handed over), the mail queue and the polls.
class TConsoleMetrics::TScrapeFigures : public prometheus::Collectable {
public:
    explicit TScrapeFigures(TSources ASources) : Sources(std::move(ASources)) {}

    std::vector<prometheus::MetricFamily> Collect() const override {
        using prometheus::MetricType;
        std::vector<prometheus::MetricFamily> Families;
        double WaitS = 0;
        const qint64 Oldest = OldestArrivedMs.load(std::memory_order_relaxed);
        if (Oldest != NONE && Sources.NowMs) {
            WaitS = std::max<qint64>(0, Sources.NowMs() - Oldest) / 1000.0;
        }
        Families.push_back(OneValue("tolmar_task_oldest_wait_seconds",
                                    "How long the oldest task in the queue has waited (0: none).",
                                    MetricType::Gauge, WaitS));
        Families.push_back(OneValue(
            "tolmar_mail_queued", "Mails queued for the mail thread, the one being sent aside.",
            MetricType::Gauge, Sources.MailQueued ? Sources.MailQueued() : 0));
        const TPollState::TTotals Polls = Sources.Polls ? Sources.Polls() : TPollState::TTotals{};
        Families.push_back(OneValue("tolmar_kiosk_polls_total", "Kiosk polls ended.",
                                    MetricType::Counter, static_cast<double>(Polls.Polls)));
        Families.push_back(OneValue(
            "tolmar_kiosk_poll_failures_total",
            "Kiosk polls that got no answer (the kiosk unreachable or silent past the time-out).",
            MetricType::Counter, static_cast<double>(Polls.Failures)));
        return Families;
    }

    static constexpr qint64 NONE = -1;
    std::atomic<qint64> OldestArrivedMs{NONE};

private:
    const TSources Sources;
};

TConsoleMetrics::TConsoleMetrics(const QStringList& RejectReasons, TSources Sources)
    : Registry(std::make_shared<prometheus::Registry>()),
      ScrapeFigures(std::make_shared<TScrapeFigures>(std::move(Sources))) {
    Queued = &prometheus::BuildGauge()
                  .Name("tolmar_tasks_queued")
                  .Help("Tasks in this console's queue, the one on display included.")
                  .Register(*Registry)
                  .Add({});
    auto& OutcomeFamily = prometheus::BuildCounter()
                              .Name("tolmar_decisions_total")
                              .Help("Operator decisions ended, by outcome.")
                              .Register(*Registry);
    for (const TDecisionOutcome Outcome : DecisionOutcome::ALL) {
        Outcomes.push_back(&OutcomeFamily.Add({{"outcome", DecisionOutcome::Name(Outcome)}}));
    }
    Rejections = &prometheus::BuildCounter()
                      .Name("tolmar_rejections_total")
                      .Help("Rejections made, by the reason picked (\"\": none).")
                      .Register(*Registry);
    Rejections->Add({{"reason", ""}});
    for (const QString& Reason : RejectReasons) {
        Rejections->Add({{"reason", Reason.toStdString()}});
    }
    auto& KioskFamily = prometheus::BuildGauge()
                            .Name("tolmar_kiosks")
                            .Help("Kiosks in each state.")
                            .Register(*Registry);
    for (const TKioskState State : FleetStates::WORST_FIRST) {
        Kiosks.push_back(&KioskFamily.Add({{"state", StateLabel(State)}}));
    }
    DeskFamily = &prometheus::BuildGauge()
                      .Name("tolmar_desk_reachable")
                      .Help("1 while the desk's server is reached, 0 while it is not.")
                      .Register(*Registry);
    OperatorPresent = &prometheus::BuildGauge()
                           .Name("tolmar_operator_present")
                           .Help("1 while the operator counts as present, 0 while away.")
                           .Register(*Registry)
                           .Add({});
    OperatorPresent->Set(1);
}

TConsoleMetrics::~TConsoleMetrics() = default;

std::string TConsoleMetrics::ListeningPort(const QString& Address) {
    const qsizetype Colon = Address.lastIndexOf(QLatin1Char(':'));
    if (Colon <= 0) {
        throw std::runtime_error("ожидается IP-адрес и порт, например 127.0.0.1:9464");
    }
    QString Host = Address.left(Colon);
    const QString PortText = Address.mid(Colon + 1);
    bool PortOk = false;
    const int Port = PortText.toInt(&PortOk);
    if (!PortOk || Port < 1 || Port > 65535 || PortText.startsWith(QLatin1Char('+'))) {
        throw std::runtime_error("неверный порт");
    }
    const bool Bracketed = Host.startsWith(QLatin1Char('[')) && Host.endsWith(QLatin1Char(']'));
    if (Bracketed) {
        Host = Host.mid(1, Host.size() - 2);
    }
    QHostAddress Ip;
    if (!Ip.setAddress(Host) || Host.contains(QLatin1Char('%'))) {
        throw std::runtime_error("ожидается IP-адрес и порт, например 127.0.0.1:9464");
    }
    const bool V6 = Ip.protocol() == QAbstractSocket::IPv6Protocol;
    if (V6 != Bracketed) {
        throw std::runtime_error("адрес IPv6 пишется в квадратных скобках: [::1]:9464");
    }
    const QString Canonical =
        V6 ? QLatin1Char('[') + Ip.toString() + QLatin1Char(']') : Ip.toString();
    return (Canonical + QLatin1Char(':') + QString::number(Port)).toStdString();
}

void TConsoleMetrics::Listen(const QString& Address) {
    std::vector<std::string> Options = {
        "listening_ports",    ListeningPort(Address),
        "num_threads",        std::to_string(SERVER_THREADS),
        "request_timeout_ms", std::to_string(REQUEST_TIMEOUT_MS),
        "max_request_size",   std::to_string(MAX_REQUEST_BYTES),
        "enable_keep_alive",  "no",
    };
    try {
        Server = std::make_unique<prometheus::Exposer>(std::move(Options), &ServerCallbacks());
    } catch (const std::exception& E) {
        throw std::runtime_error(std::string("адрес не открыт (") + E.what() + ")");
    }
    Server->RegisterCollectable(Registry, METRICS_PATH);
    Server->RegisterCollectable(ScrapeFigures, METRICS_PATH);
}

std::vector<int> TConsoleMetrics::Ports() const {
    return Server != nullptr ? Server->GetListeningPorts() : std::vector<int>{};
}

void TConsoleMetrics::SetQueue(int Count, std::optional<qint64> OldestArrivedMs) {
    Queued->Set(Count);
    ScrapeFigures->OldestArrivedMs.store(OldestArrivedMs.value_or(TScrapeFigures::NONE),
                                         std::memory_order_relaxed);
}

void TConsoleMetrics::SetFleet(const TFleet::TCounts& Counts) {
    for (size_t I = 0; I < Kiosks.size(); ++I) {
        Kiosks[I]->Set(Counts[I]);
    }
}

void TConsoleMetrics::Decided(TDecisionOutcome Outcome) {
    const auto At = std::find(DecisionOutcome::ALL.begin(), DecisionOutcome::ALL.end(), Outcome);
    Outcomes[static_cast<size_t>(At - DecisionOutcome::ALL.begin())]->Increment();
}

void TConsoleMetrics::Rejected(const std::optional<QString>& Reason) {
    Rejections->Add({{"reason", Reason.value_or(QString()).toStdString()}}).Increment();
}

void TConsoleMetrics::SetDeskReachable(bool Reached) {
    if (DeskReachable == nullptr) {
        DeskReachable = &DeskFamily->Add({});
    }
    DeskReachable->Set(Reached ? 1 : 0);
}

void TConsoleMetrics::SetOperatorPresent(bool Present) {
    OperatorPresent->Set(Present ? 1 : 0);
}

std::string TConsoleMetrics::Text() const {
    std::vector<prometheus::MetricFamily> Families = Registry->Collect();
    for (prometheus::MetricFamily& Family : ScrapeFigures->Collect()) {
        Families.push_back(std::move(Family));
    }
    return prometheus::TextSerializer().Serialize(Families);
}
