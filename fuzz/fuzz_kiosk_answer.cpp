// A kiosk's status and task answers, through the code a request thread runs on them.
// Input: one flags byte, the Content-Type header up to the first line feed, then the body.
//   flag 1: the kiosk already has a task on the console
//   flag 2: a connection error was logged for the kiosk before
//   flag 4: the body is only the task answer (else: status answer, then task answer)
#include "fuzz_folder.h"
#include "fuzz_host.h"

#include "kiosk/kiosk.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Expect(bool Condition) {
    if (!Condition)
        std::abort();
}

// What may follow "/facematch/" in a task URL: the id percent-encoded, so nothing a kiosk sends
// as an id can change which path is asked for.
bool PathSafe(const QString& Text) {
    for (const QChar C : Text) {
        const char16_t U = C.unicode();
        const bool Ok = (U >= u'A' && U <= u'Z') || (U >= u'a' && U <= u'z') ||
                        (U >= u'0' && U <= u'9') || U == u'-' || U == u'_' || U == u'.' ||
                        U == u'~' || U == u'%';
        if (!Ok)
            return false;
    }
    return true;
}

struct TSetup {
    std::shared_ptr<TFuzzHost> Host = std::make_shared<TFuzzHost>();
    std::shared_ptr<TKiosk> Kiosk;
    TSetup() {
        TFuzzFolder& Folder = TFuzzFolder::Instance();
        Kiosk = std::make_shared<TKiosk>(Host);
        Kiosk->LogManager = &Folder.Log();
        Kiosk->Name = QStringLiteral("Киоск 1");
        Kiosk->URL = QStringLiteral("http://127.0.0.1:9");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TSetup Setup;
    if (Size < 1)
        return 0;
    const uint8_t Flags = Data[0];
    const QByteArray Rest(reinterpret_cast<const char*>(Data + 1),
                          static_cast<qsizetype>(Size - 1));
    const qsizetype Eol = Rest.indexOf('\n');
    const QByteArray ContentType = Eol < 0 ? QByteArray() : Rest.left(Eol);
    const QByteArray Body = Eol < 0 ? Rest : Rest.mid(Eol + 1);

    TKiosk& Kiosk = *Setup.Kiosk;
    TFuzzHost& Host = *Setup.Host;
    Host.Reset();
    // Every input starts from a kiosk whose circle the (reset) window has not been told of.
    Kiosk.RepaintNext();
    Kiosk.ActiveTaskId.clear();
    Kiosk.LastError.clear();
    if (Flags & 1) {
        auto Task = std::make_unique<TTask>();
        Task->Id = QStringLiteral("17");
        Task->Kiosk = &Kiosk;
        Kiosk.ShowTask(std::move(Task));
    }
    if (Flags & 2)
        Kiosk.LastError = QStringLiteral("(7) Failed to connect to 127.0.0.1 port 9");

    if (!(Flags & 4))
        Kiosk.TakeStatusAnswer(Body, ContentType);
    const int AddedBefore = Host.Added();
    try {
        Kiosk.TakeTaskAnswer(Body, ContentType);
    } catch (const std::bad_alloc&) {
        // Decoding a body may run out of memory; the request thread counts that as a failed
        // request. Anything else escaping is a fault.
    }
    if (Host.Added() > AddedBefore) {
        // A task was handed over: the kiosk notes its id and its circle turns yellow.
        Expect(Kiosk.ActiveTaskId == Host.LastTaskId());
        Expect(Host.LastColor() == KioskColors::TASK_RECEIVED);
        Expect(Kiosk.LastError.isEmpty());
    }
    // The next fetch asks for the kiosk's task by an id that stays inside the path.
    const QString Url = Kiosk.TaskUrl();
    const QString Prefix = Kiosk.URL + QStringLiteral("/facematch/");
    Expect(Url.startsWith(Prefix));
    Expect(PathSafe(Url.mid(Prefix.size())));
    return 0;
}
