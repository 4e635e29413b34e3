// Sections "facematch" and "translations" from a real settings file.
#include "identity/identity_settings.h"
#include "platform/app_paths.h"
#include "platform/format_settings.h"
#include "platform/settings_file.h"

#include <QTemporaryDir>

#include <optional>

namespace {

class IdentitySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Program.isValid());
        Platform::SetExecutableFilePathForTesting(
            Program.filePath(QStringLiteral("tolmar_facematch")));
    }
    void TearDown() override {
        Platform::SetDecimalSeparator(QChar());
        Platform::SetExecutableFilePathForTesting(QString());
    }
    QTemporaryDir Program;
};

struct TCase {
    const char* Name;
    std::optional<QByteArray> Ini; // none: no settings file
    char Decimal;                  // the regional decimal separator
    bool FacematchOn;
    const char* Host;
    int Port;
    float Min;
    bool TranslationsOn;
    const char* TranslationsFile; // nullptr: data/translations.xml beside the program
};

TEST_F(IdentitySettingsTest, ReadsBothSectionsWithTheirDefaultsAndBounds) {
    const TCase Cases[] = {
        {"no file", std::nullopt, '.', false, "localhost", 12347, 0.5f, true, nullptr},
        {"empty file", QByteArray(), '.', false, "localhost", 12347, 0.5f, true, nullptr},
        {"same names in other sections", "[mail]\nhost=smtp\nport=25\n[desk]\nenabled=0\n", '.',
         false, "localhost", 12347, 0.5f, true, nullptr},
        {"every key",
         "[facematch]\nmode=auto\nhost=10.1.2.3\nport=8080\nmin_similatiry=0.7\n"
         "[translations]\nenabled=0\nfilename=/srv/tr.xml\n",
         '.', true, "10.1.2.3", 8080, 0.7f, false, "/srv/tr.xml"},
        {"mode in capitals is off", "[facematch]\nmode=Auto\n", '.', false, "localhost", 12347,
         0.5f, true, nullptr},
        {"mode on is off", "[facematch]\nmode=on\n", '.', false, "localhost", 12347, 0.5f, true,
         nullptr},
        {"similarity 1", "[facematch]\nmin_similatiry=1\n", '.', false, "localhost", 12347, 1.0f,
         true, nullptr},
        {"similarity 0", "[facematch]\nmin_similatiry=0\n", '.', false, "localhost", 12347, 0.0f,
         true, nullptr},
        {"similarity above 1", "[facematch]\nmin_similatiry=1.5\n", '.', false, "localhost", 12347,
         0.5f, true, nullptr},
        {"similarity below 0", "[facematch]\nmin_similatiry=-0.1\n", '.', false, "localhost", 12347,
         0.5f, true, nullptr},
        {"regional comma", "[facematch]\nmin_similatiry=0,7\n", ',', false, "localhost", 12347,
         0.7f, true, nullptr},
        {"point where the comma is regional", "[facematch]\nmin_similatiry=0.7\n", ',', false,
         "localhost", 12347, 0.5f, true, nullptr},
        {"the key spelled as the English word is not read", "[facematch]\nmin_similarity=0.9\n",
         '.', false, "localhost", 12347, 0.5f, true, nullptr},
        {"malformed numbers",
         "[facematch]\nport=80a\nmin_similatiry=abc\n[translations]\nenabled=no\n", '.', false,
         "localhost", 12347, 0.5f, true, nullptr},
        {"empty file name is used as written", "[translations]\nfilename=\n", '.', false,
         "localhost", 12347, 0.5f, true, ""},
        {"other letter case",
         "[FACEMATCH]\nMode=auto\nHOST=facematch\nPort=0x1F\nMIN_SIMILATIRY=0.25\n"
         "[Translations]\nENABLED=0\nFileName=/tr.xml\n",
         '.', true, "facematch", 31, 0.25f, false, "/tr.xml"},
    };
    TSettingsFile File;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Platform::SetDecimalSeparator(QLatin1Char(Case.Decimal));
        const TIdentitySettings S = TIdentitySettings::Read(File.Read(Case.Ini));
        EXPECT_EQ(S.Facematch.Enabled, Case.FacematchOn);
        EXPECT_EQ(S.Facematch.Host, QString::fromUtf8(Case.Host));
        EXPECT_EQ(S.Facematch.Port, Case.Port);
        EXPECT_FLOAT_EQ(S.Facematch.MinSimilatiry, Case.Min);
        EXPECT_EQ(S.Translations.Enabled, Case.TranslationsOn);
        EXPECT_EQ(S.Translations.FileName,
                  Case.TranslationsFile != nullptr
                      ? QString::fromUtf8(Case.TranslationsFile)
                      : Program.filePath(QStringLiteral("data/translations.xml")));
    }
}

} // namespace
