#include "kiosk/execute_thread.h"

#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/poll_signal.h"
#include "kiosk/worker_pool.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/http_client.h"
#include "platform/text_file.h"
#include "platform/xml_check.h"

#include <QDir>
#include <QFileInfo>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

const QString KIOSKS_FILE_NAME = QStringLiteral("kiosks.xml");

} // namespace

TExecuteThread::TExecuteThread() : Signal(std::make_shared<TPollSignal>()) {
    // The window makes the polling thread on the main thread: the HTTP library is set up there,
    // before any request thread exists.
    Platform::THttpClient::GlobalInit();
    Platform::THttpClient::RaiseOpenFileLimit();
}

bool TExecuteThread::LoadKiosksFromFile(TKioskList& KioskList) {
    const QString FileName = Platform::ExecutableDir() + QDir::separator() + KIOSKS_FILE_NAME;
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
            if (KioskOfflineS >= 0) {
                Kiosk->Reach = std::make_unique<TKioskReach>();
                Kiosk->Reach->OfflineAfterS = KioskOfflineS;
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
    // Requests under way at once: one per kiosk, within the descriptor limit; the worker pool
    // keeps no more threads than those and a few of its own.
    const int MaxRunning =
        std::max(1, std::min(Kiosks->Count(), Platform::THttpClient::MaxConcurrentRequests()));
    MaxRequests.store(MaxRunning, std::memory_order_release);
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
                WakeAt = std::min(WakeAt, Kiosk->NextPollAt);
                continue;
            }
            if (Signal->Running() >= MaxRunning)
                break; // every slot is taken; an ending request wakes this thread
            try {
                Kiosk->NewRequest();
            } catch (...) {
                // No thread could be had now: a failed poll, tried again after the back-off.
                Kiosk->RequestNotStarted();
                WakeAt = std::min(WakeAt, Kiosk->NextPollAt);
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
}
