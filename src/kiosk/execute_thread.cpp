#include "kiosk/execute_thread.h"

#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/kiosk_settings.h"
#include "kiosk/poll_signal.h"
#include "kiosk/worker_pool.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/http_client.h"
#include "platform/http_multi.h"
#include "platform/text_file.h"
#include "platform/xml_check.h"

#include <QDir>
#include <QFileInfo>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <queue>
#include <thread>
#include <stdexcept>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

const QString KIOSKS_FILE_NAME = QStringLiteral("kiosks.xml");

// A polling thread gives way to the window's thread when both want a processor: a fleet of
// thousands can keep the polling threads busy (every kiosk reconnecting at once after a proxy or
// a network comes back), and the operator's window must not wait for them. The polling threads
// still get their share; they only come second.
constexpr int POLLING_NICENESS = 5;

void GiveWayToTheWindow() {
#ifdef __linux__
    // Per thread on Linux: the calling thread only.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), POLLING_NICENESS);
#endif
}

} // namespace

TExecuteThread::TExecuteThread() : Signal(std::make_shared<TPollSignal>()) {
    // The window makes the polling thread on the main thread: the HTTP library is set up there,
    // before any request thread exists.
    Platform::THttpClient::GlobalInit();
    Platform::THttpClient::RaiseOpenFileLimit();
}

TExecuteThread::TExecuteThread(const TKioskSettings& Settings) : TExecuteThread() {
    KioskCaFile = Settings.CaFile;
    RequestThreads = Settings.RequestThreads;
    PollPauseMs = Settings.PollPauseMs;
}

bool TExecuteThread::LoadKiosksFromFile(TKioskList& KioskList) {
    const QString FileName = Platform::AppFilePath(Platform::TAppFile::Kiosks);
    QByteArray Text;
    try {
        Text = Platform::ReadUtf8File(FileName);
    } catch (const std::exception& E) {
        if (LogManager)
            LogManager->WriteToLog(QStringLiteral("Ошибка чтения данных из файла ") +
                                       KIOSKS_FILE_NAME + QStringLiteral(" - ") +
                                       QString::fromUtf8(E.what()),
                                   true);
        return false;
    }

    // Only a well-formed document is read; the DOM parser alone would take, say, an undeclared
    // entity or a second root element.
    QString Error;
    try {
        Platform::CheckXmlDocument(Text);
    } catch (const std::exception& E) {
        Error = QString::fromUtf8(E.what());
    }
    pugi::xml_document Document;
    const pugi::xml_parse_result Parsed =
        Document.load_buffer(Text.constData(), static_cast<size_t>(Text.size()),
                             pugi::parse_default, pugi::encoding_utf8);
    pugi::xml_node Root = Document.document_element();
    if (Error.isEmpty() && !Parsed)
        Error = QStringLiteral("%1 (позиция %2)")
                    .arg(QString::fromUtf8(Parsed.description()))
                    .arg(Parsed.offset);
    if (Error.isEmpty() && !Root)
        Error = QStringLiteral("Нет корневого элемента");
    if (!Error.isEmpty()) {
        if (LogManager)
            LogManager->WriteToLog(QStringLiteral("Ошибка загрузки данных из XML - ") + Error,
                                   true);
        return false;
    }

    try {
        for (pugi::xml_node Entry = Root.first_child(); Entry; Entry = Entry.next_sibling()) {
            // Only elements are kiosk entries; stray text, comments and instructions are not.
            if (Entry.type() != pugi::node_element)
                continue;
            // Read the entry before its circle appears, so that an entry that cannot be read
            // leaves no circle behind on the window.
            GetXmlValue(Entry, QStringLiteral("name"));
            GetXmlValue(Entry, QStringLiteral("url"));

            auto Kiosk = std::make_shared<TKiosk>(MainForm);
            Kiosk->LogManager = LogManager;
            Kiosk->MainForm = MainForm;
            Kiosk->PollSignal = Signal;
            Kiosk->ConnectTimeoutMs = ConnectTimeoutMs;
            Kiosk->ResponseTimeoutMs = ResponseTimeoutMs;
            Kiosk->LoadFromXML(Entry);
            Kiosk->Poll.PauseMs = std::max(0, PollPauseMs);
            if (KioskOfflineS >= 0) {
                Kiosk->Poll.Reach = std::make_unique<TKioskReach>();
                Kiosk->Poll.Reach->OfflineAfterS = KioskOfflineS;
            }
            KioskList.Add(std::move(Kiosk));
        }
    } catch (const std::exception& E) {
        if (LogManager)
            LogManager->WriteToLog(QStringLiteral("Ошибка парсинга XML данных - ") +
                                       QString::fromUtf8(E.what()),
                                   true);
        return false;
    }
    return true;
}

void TExecuteThread::Execute() {
#ifdef __linux__
    // Named for diagnostics (top -H, /proc/PID/task/*/comm).
    pthread_setname_np(pthread_self(), "kiosk-polling");
#endif
    if (!Kiosks)
        return;
    if (!LoadKiosksFromFile(*Kiosks))
        return;
    // Trusted authorities of HTTPS kiosks, loaded once for every connection to come.
    const QString CaError = Platform::THttpClient::SetKioskCaFile(KioskCaFile);
    if (!CaError.isEmpty() && LogManager)
        LogManager->WriteToLog(QStringLiteral("Ошибка загрузки сертификатов из файла ") +
                                   KioskCaFile + QStringLiteral(" - ") + CaError,
                               true);
    const int Count = Kiosks->Count();
    if (RequestThreads || !PollWithMulti(Count))
        // Requests under way at once: one per kiosk, within the descriptor limit.
        PollWithRequestThreads(
            std::max(1, std::min(Count, Platform::THttpClient::MaxConcurrentRequests())));
}

bool TExecuteThread::PollWithMulti(int Count) {
    // A large fleet is shared out among polling threads, one per processor core at most, so
    // that the kiosks' network work is not held to one core. Kiosk I belongs to share
    // I % Shards.
    const int Cores = PollingThreads > 0
                          ? PollingThreads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int Shards =
        std::clamp((Count + KIOSKS_PER_POLLING_THREAD - 1) / KIOSKS_PER_POLLING_THREAD, 1, Cores);
    std::vector<std::unique_ptr<Platform::THttpMulti>> Multis;
    try {
        for (int Shard = 0; Shard < Shards; ++Shard)
            Multis.push_back(std::make_unique<Platform::THttpMulti>((Count + Shards - 1) / Shards));
    } catch (...) {
        return false; // no multi interface: every poll on a thread of its own
    }
    // Each share has a slot for every kiosk of its own and its part of the descriptors; only
    // when the descriptors cannot hold a request for every kiosk are its requests under way
    // capped, and then kept connections give way first (THttpMulti::SetDescriptorBudget).
    const long long Budget = Platform::THttpClient::DescriptorBudget();
    const auto SetUp = [&](Platform::THttpMulti& Multi, int From, int To) {
        int Own = 0;
        for (int Shard = From; Shard < To; ++Shard)
            Own += Count / Shards + (Shard < Count % Shards ? 1 : 0);
        const int Descriptors = static_cast<int>(Count > 0 ? Budget * Own / Count : Budget);
        // When every kiosk of the share can hold its connection open (its socket, and the
        // resolver's pair for a host name) besides the multi interface's own descriptors (a
        // wake-up pair per libcurl multi handle, the epoll and the eventfd), a request per
        // kiosk and every connection kept fit at once: nothing is capped. Kiosks at an address
        // need one descriptor each, so a fleet of them keeps its connections up to three times
        // as large as the per-request reckoning below allows; a connection made anew for each
        // request costs the kiosk and this thread far more than the request itself.
        long long Held = 2LL * ((Own + Platform::THttpMulti::GROUP_SIZE - 1) /
                                Platform::THttpMulti::GROUP_SIZE) +
                         2;
        for (int I = 0; I < Count; ++I) {
            if (I % Shards < From || I % Shards >= To)
                continue;
            if (const std::shared_ptr<TKiosk> Kiosk = Kiosks->At(I))
                Held += Platform::THttpClient::DescriptorsPerKiosk(Kiosk->URL);
        }
        if (Held <= Descriptors) {
            Multi.SetDescriptorBudget(-1, Own);
            return std::max(1, Own);
        }
        const int MaxRunning =
            static_cast<long long>(Platform::THttpClient::DESCRIPTORS_PER_REQUEST) * Own <=
                    Descriptors
                ? Own
                : std::max(1, Descriptors / (Platform::THttpClient::DESCRIPTORS_PER_REQUEST + 1));
        Multi.SetDescriptorBudget(Descriptors, MaxRunning);
        return std::max(1, MaxRunning);
    };
    std::vector<std::thread> Helpers;
    int Started = 0; // shares polled by threads of their own: 0 .. Started - 1
    for (; Started < Shards - 1; ++Started) {
        const int MaxRunning = SetUp(*Multis[Started], Started, Started + 1);
        try {
            Helpers.emplace_back([this, &Multis, Started, Shards, MaxRunning] {
#ifdef __linux__
                pthread_setname_np(pthread_self(), "kiosk-polling");
#endif
                PollOnThisThread(*Multis[Started], MaxRunning, Started, Started + 1, Shards);
            });
        } catch (...) {
            break; // no thread for this share: this thread polls it with its own
        }
    }
    PollOnThisThread(*Multis[Started], SetUp(*Multis[Started], Started, Shards), Started, Shards,
                     Shards);
    for (std::thread& Helper : Helpers)
        Helper.join();
    return true;
}

namespace {

// One kiosk as this thread polls it.
struct TSlot {
    std::shared_ptr<TKiosk> Kiosk;
    Platform::THttpTransfer Transfer;
    bool FetchingTask = false;
};

using TClock = std::chrono::steady_clock;

} // namespace

void TExecuteThread::PollOnThisThread(Platform::THttpMulti& Multi, int MaxRunning, int From, int To,
                                      int Shards) {
    GiveWayToTheWindow();
    const int Count = Kiosks->Count();
    // Declared after the multi interface: a request under way leaves it before it ends.
    std::vector<std::unique_ptr<TSlot>> Slots;
    std::deque<int> Due; // kiosks to poll as soon as a slot is free, oldest first
    using TWaiting = std::pair<TClock::time_point, int>;
    std::priority_queue<TWaiting, std::vector<TWaiting>, std::greater<>> Waiting; // back-off
    for (int I = 0; I < Count; ++I) {
        auto Slot = std::make_unique<TSlot>();
        if (I % Shards < From || I % Shards >= To) {
            Slots.push_back(nullptr); // another polling thread's kiosk
            continue;
        }
        Slot->Kiosk = Kiosks->At(I);
        Slot->Transfer.Tag = static_cast<quintptr>(I);
        if (Slot->Kiosk)
            Due.push_back(I);
        Slots.push_back(std::move(Slot));
    }
    {
        std::lock_guard Lock(DriverMutex);
        Drivers.push_back(&Multi);
        if (Terminated())
            Multi.Wake(); // a stop asked for before this thread could be woken
    }
    PollingFlag.store(true, std::memory_order_release);

    // After its poll a kiosk waits out its pace or back-off, if any, or goes to the end of the
    // line.
    const auto Schedule = [&](int I) {
        const TKiosk& Kiosk = *Slots[I]->Kiosk;
        if (Kiosk.Poll.NextPollAt > TClock::now())
            Waiting.emplace(Kiosk.Poll.NextPollAt, I);
        else
            Due.push_back(I);
    };
    const auto Request = [&](TSlot& Slot, Platform::THttpKind Kind, const QString& Url) {
        try {
            return Multi.Get(Slot.Transfer, Slot.Kiosk->PollClient(Kind), Url);
        } catch (...) {
            return false;
        }
    };
    // The task fetch follows the status check, whatever the check met; true when it is under
    // way, false when the poll has ended.
    const auto FetchTask = [&](TSlot& Slot) {
        TKiosk& Kiosk = *Slot.Kiosk;
        Slot.FetchingTask = true;
        if (Request(Slot, Platform::THttpKind::KioskTask, Kiosk.TaskUrl()))
            return true;
        Platform::THttpResult NotMade;
        NotMade.CurlCode = 2;
        NotMade.ErrorText = QStringLiteral("(2) Failed initialization");
        Kiosk.TakeTaskResult(NotMade);
        Kiosk.EndPoll();
        return false;
    };
    const auto StartPoll = [&](int I) {
        TSlot& Slot = *Slots[I];
        try {
            Slot.Kiosk->BeginPoll();
            Slot.FetchingTask = false;
            if (Request(Slot, Platform::THttpKind::KioskStatus, Slot.Kiosk->StatusUrl()))
                return;
            // A status check that cannot be made fails as any status check does (red), and the
            // task fetch still follows.
            Slot.Kiosk->TakeStatusResult(nullptr);
            if (FetchTask(Slot))
                return;
        } catch (...) {
            // Nothing of one kiosk may stop the others; it is polled again after a pause.
            if (!Slot.Transfer.Running())
                Slot.Kiosk->RequestNotStarted();
            else
                return;
        }
        Schedule(I);
    };
    const auto Ended = [&](TSlot& Slot, const Platform::THttpResult& Result) {
        const int I = static_cast<int>(Slot.Transfer.Tag);
        TKiosk& Kiosk = *Slot.Kiosk;
        if (!Slot.FetchingTask) {
            Kiosk.TakeStatusResult(&Result);
            if (FetchTask(Slot))
                return;
        } else {
            Kiosk.TakeTaskResult(Result);
            Kiosk.EndPoll();
        }
        Schedule(I);
    };

    std::vector<Platform::THttpMulti::TDone> Done;
    bool Progress = true; // the first pass counts
    while (!Terminated()) {
        const auto Now = TClock::now();
        while (!Waiting.empty() && Waiting.top().first <= Now) {
            Due.push_back(Waiting.top().second);
            Waiting.pop();
            Progress = true;
        }
        while (Multi.Running() < MaxRunning && !Due.empty()) {
            const int I = Due.front();
            Due.pop_front();
            StartPoll(I);
        }
        // A pass: the kiosks looked at again after a request ended or a back-off ran out (not
        // after libcurl's own timers).
        if (Progress)
            PassCount.fetch_add(1, std::memory_order_acq_rel);
        Progress = false;
        int TimeoutMs = -1;
        if (!Waiting.empty())
            TimeoutMs = static_cast<int>(std::clamp<qint64>(
                std::chrono::ceil<std::chrono::milliseconds>(Waiting.top().first - TClock::now())
                    .count(),
                1, 60000));
        Done.clear();
        Multi.Wait(TimeoutMs, Done);
        for (const Platform::THttpMulti::TDone& Item : Done) {
            Progress = true;
            try {
                Ended(*Slots[static_cast<size_t>(Item.Transfer->Tag)], Item.Result);
            } catch (...) {
                // Nothing of one kiosk may stop the others; it is polled again after a pause.
                TKiosk& Kiosk = *Slots[static_cast<size_t>(Item.Transfer->Tag)]->Kiosk;
                if (!Item.Transfer->Running()) {
                    Kiosk.RequestNotStarted();
                    Schedule(static_cast<int>(Item.Transfer->Tag));
                }
            }
        }
    }
    std::lock_guard Lock(DriverMutex);
    Drivers.erase(std::remove(Drivers.begin(), Drivers.end(), &Multi), Drivers.end());
}

void TExecuteThread::PollWithRequestThreads(int MaxRunning) {
    // The worker pool keeps no more threads than the polls under way and a few of its own.
    TWorkerPool::Instance().LimitWorkers(MaxRunning + TWorkerPool::SPARE_WORKERS);
    PollingFlag.store(true, std::memory_order_release);
    const auto StopAsked = [this] { return Terminated(); };
    int Next = 0; // where the next pass begins: a kiosk left waiting for a slot goes first
    while (!Terminated()) {
        const quint64 Seen = Signal->Generation();
        const auto Now = std::chrono::steady_clock::now();
        auto WakeAt = std::chrono::steady_clock::time_point::max();
        const int Count = Kiosks->Count();
        int Visited = 0;
        for (; Visited < Count; ++Visited) {
            const std::shared_ptr<TKiosk> Kiosk = Kiosks->At((Next + Visited) % Count);
            if (!Kiosk || !Kiosk->RequestFinished())
                continue;
            if (!Kiosk->DueAt(Now)) {
                WakeAt = std::min(WakeAt, Kiosk->Poll.NextPollAt);
                continue;
            }
            if (Signal->Running() >= MaxRunning)
                break; // every slot is taken; an ending request wakes this thread
            try {
                Kiosk->NewRequest();
            } catch (...) {
                // No thread could be had now: a failed poll, tried again after the back-off.
                Kiosk->RequestNotStarted();
                WakeAt = std::min(WakeAt, Kiosk->Poll.NextPollAt);
            }
        }
        Next = Count > 0 ? (Next + Visited) % Count : 0;
        PassCount.fetch_add(1, std::memory_order_acq_rel);
        // Sleep until a request has ended (its kiosk may then get the next one), a kiosk's
        // back-off has run out, or a stop is asked for.
        std::chrono::milliseconds Timeout(-1);
        if (WakeAt != std::chrono::steady_clock::time_point::max())
            Timeout = std::max(std::chrono::milliseconds(1),
                               std::chrono::ceil<std::chrono::milliseconds>(
                                   WakeAt - std::chrono::steady_clock::now()));
        Signal->Wait(Seen, Timeout, StopAsked);
    }
}

void TExecuteThread::TerminatedSet() {
    Signal->Notify();
    std::lock_guard Lock(DriverMutex);
    for (Platform::THttpMulti* Driver : Drivers)
        Driver->Wake();
}
