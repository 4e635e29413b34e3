// The kiosk list file "kiosks.xml", through the loader the polling thread runs at start.
// Input: the whole file.
#include "fuzz_folder.h"
#include "fuzz_host.h"

#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TFuzzFolder& Folder = TFuzzFolder::Instance();
    static const std::shared_ptr<TExecuteThread> Thread = [&Folder] {
        auto T = std::make_shared<TExecuteThread>();
        T->LogManager = &Folder.Log();
        return T;
    }();
    Folder.WriteFile(QStringLiteral("kiosks.xml"),
                     QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    auto Host = std::make_shared<TFuzzHost>();
    Thread->MainForm = Host;
    TKioskList List;
    (void)Thread->LoadKiosksFromFile(List);
    // One circle per loaded kiosk, no more: an entry that could not be read leaves none behind.
    if (Host->Circles() != List.Count())
        std::abort();
    for (const auto& Kiosk : List.Items()) {
        // What the first poll does with the entry's address.
        (void)Kiosk->StatusUrl();
        (void)Kiosk->TaskUrl();
        (void)Kiosk->DecisionUrl();
    }
    Thread->MainForm.reset();
    return 0;
}
