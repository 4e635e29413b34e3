// Section "desk" of the settings file.
#include "desk/desk.h"
#include "platform/ini_file.h"
#include "platform/settings_file.h"

#include <QSysInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Server must not be null, since the test reads its first character; the strings are UTF-8.
struct TSettingsCase {
    const char* Ini;
    const char* Server;
    int LeaseS;
    const char* Name; // nullptr: the machine's host name
};

TEST(DeskSettingsTest, ReadsTheSectionWithItsDefaultsAndBounds) {
    // A number out of bounds is clamped (1 becomes MIN_LEASE_S), while text that is no number
    // gives the default of 30. Section and key names match in any letter case.
    const TSettingsCase Cases[] = {
        {"", "", 30, nullptr},
        {"[desk]\nserver=  host=db dbname=desk  \n", "host=db dbname=desk", 30, nullptr},
        {"[DESK]\nSERVER=host=db\nlease_s=12\nname=Окно 3\n", "host=db", 12, "Окно 3"},
        {"[desk]\nserver=host=db\nlease_s=1\n", "host=db", TDeskSettings::MIN_LEASE_S, nullptr},
        {"[desk]\nserver=host=db\nlease_s=999999\n", "host=db", TDeskSettings::MAX_LEASE_S,
         nullptr},
        {"[desk]\nlease_s=abc\nname=\n", "", 30, nullptr},
    };
    for (const TSettingsCase& Case : Cases) {
        SCOPED_TRACE(Case.Ini);
        const TDeskSettings S = TDeskSettings::Read(TIniFile::FromBytes(QByteArray(Case.Ini)));
        EXPECT_EQ(S.Server, QString::fromUtf8(Case.Server));
        // A [desk] section alone does not turn the desk on: the last case has one without a
        // server, so On() must be false.
        EXPECT_EQ(S.On(), *Case.Server != '\0');
        EXPECT_EQ(S.LeaseS, Case.LeaseS);
        // An empty "name=" counts as a missing one.
        EXPECT_EQ(S.Name, Case.Name != nullptr ? QString::fromUtf8(Case.Name)
                                               : QSysInfo::machineHostName());
    }
}

// The same reader over a real file, the one the program and "--stats --desk" read.
TEST(DeskSettingsTest, ReadsARealFileAndAMissingOne) {
    struct TFileCase {
        const char* Name;
        std::optional<QByteArray> Ini; // none: no settings file
        const char* Server;
        int LeaseS;
        const char* DeskName; // nullptr: the machine's host name
    };
    const TFileCase Cases[] = {
        {"no file", std::nullopt, "", 30, nullptr},
        {"other sections", "[mail]\nserver=x\n[kiosks]\nname=y\n", "", 30, nullptr},
        {"every key", "[desk]\nserver=host=db\nlease_s=45\nname=  Окно 3 \n", "host=db", 45,
         "Окно 3"},
        {"lower bound", "[desk]\nlease_s=5\n", "", 5, nullptr},
        {"upper bound", "[desk]\nlease_s=3600\n", "", 3600, nullptr},
        {"below the bounds", "[desk]\nlease_s=-1\n", "", TDeskSettings::MIN_LEASE_S, nullptr},
        {"above the bounds", "[desk]\nlease_s=3601\n", "", TDeskSettings::MAX_LEASE_S, nullptr},
        {"malformed number", "[desk]\nlease_s=30s\n", "", 30, nullptr},
        {"other letter case", "[Desk]\nServer=host=db\nLEASE_S=0x3C\nNAME=Окно\n", "host=db", 60,
         "Окно"},
    };
    TSettingsFile File;
    for (const TFileCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TDeskSettings S = TDeskSettings::Read(File.Read(Case.Ini));
        EXPECT_EQ(S.Server, QString::fromUtf8(Case.Server));
        EXPECT_EQ(S.LeaseS, Case.LeaseS);
        EXPECT_EQ(S.Name, Case.DeskName != nullptr ? QString::fromUtf8(Case.DeskName)
                                                   : QSysInfo::machineHostName());
    }
}

} // namespace
