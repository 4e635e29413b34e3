// Section "kiosks" from a real settings file.
#include "kiosk/kiosk_settings.h"
#include "platform/settings_file.h"

#include <optional>

namespace {

struct TCase {
    const char* Name;
    std::optional<QByteArray> Ini; // none: no settings file
    const char* CaFile;
    bool RequestThreads;
    int PollPauseMs;
    const char* Proxy;
};

TEST(KioskSettingsTest, ReadsTheSectionWithItsDefaultsAndBounds) {
    const TCase Cases[] = {
        {"no file", std::nullopt, "", false, 0, ""},
        {"empty file", QByteArray(), "", false, 0, ""},
        {"other sections", "[mail]\ncafile=/etc/mail.pem\n[desk]\nproxy=x\n", "", false, 0, ""},
        {"every key",
         "[kiosks]\ncafile=/etc/kiosks.pem\nrequest_threads=1\npoll_pause_ms=250\n"
         "proxy=http://127.0.0.1:3128\n",
         "/etc/kiosks.pem", true, 250, "http://127.0.0.1:3128"},
        {"pause at the upper bound", "[kiosks]\npoll_pause_ms=60000\n", "", false, 60000, ""},
        {"pause above it", "[kiosks]\npoll_pause_ms=60001\n", "", false, 60000, ""},
        {"negative pause", "[kiosks]\npoll_pause_ms=-5\n", "", false, 0, ""},
        {"hexadecimal", "[kiosks]\npoll_pause_ms=0x10\nrequest_threads=0x1\n", "", true, 16, ""},
        {"malformed numbers", "[kiosks]\npoll_pause_ms=250ms\nrequest_threads=true\n", "", false, 0,
         ""},
        {"other letter case", "[KIOSKS]\nPOLL_PAUSE_MS=500\nRequest_Threads=1\nCaFile=/ca.pem\n",
         "/ca.pem", true, 500, ""},
    };
    TSettingsFile File;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TKioskSettings S = TKioskSettings::Read(File.Read(Case.Ini));
        EXPECT_EQ(S.CaFile, QString::fromUtf8(Case.CaFile));
        EXPECT_EQ(S.RequestThreads, Case.RequestThreads);
        EXPECT_EQ(S.PollPauseMs, Case.PollPauseMs);
        EXPECT_EQ(S.Proxy, QString::fromUtf8(Case.Proxy));
    }
}

} // namespace
