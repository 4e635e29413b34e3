// The face-match service's answer, through what the client makes of it after a post.
// Input: the answer body.
#include "fuzz_folder.h"

#include "identity/kiosk_facematch.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TFuzzFolder& Folder = TFuzzFolder::Instance();
    static TKioskFacematch Client(&Folder.Log(), nullptr);
    const QByteArray Body(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    QString Status;
    float Similatiry = 0;
    QString Message;
    const bool Ok = Client.TakeAnswer(Client.GetBaseURL() + QStringLiteral("api/facematch/simple"),
                                      Body, Status, Similatiry, Message);
    // A false answer always says why, except for a service-side error status, which leaves the
    // message as it was.
    if (!Ok && Message.isEmpty() && Status == QStringLiteral("ok"))
        std::abort();
    return 0;
}
