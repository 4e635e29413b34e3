// The log's and the mail's keys (sections setup, mail and terminal) from a real settings file.
#include "logging/log_settings.h"
#include "platform/settings_file.h"

#include <functional>
#include <optional>

namespace {

// Every key's default, written out here rather than taken from the structure.
TLogSettings Defaults() {
    TLogSettings S;
    S.UpToBrake = false;
    S.Mail.Host = QString();
    S.Mail.Port = 25;
    S.Mail.Username = QString();
    S.Mail.Password = QString();
    S.Mail.MailFrom = QString();
    S.Mail.CaFile = QString();
    S.Mail.TechRecipients = QString();
    S.Mail.PassRecipients = QString();
    S.Mail.ShortName = QString();
    return S;
}

struct TCase {
    const char* Name;
    std::optional<QByteArray> Ini;               // none: no settings file
    std::function<void(TLogSettings&)> Expected; // what differs from the defaults
};

TEST(LogSettingsTest, ReadsTheKeysWithTheirDefaults) {
    const QByteArray Long(3000, 'a');
    const TCase Cases[] = {
        {"no file", std::nullopt, [](TLogSettings&) {}},
        {"empty file", QByteArray(), [](TLogSettings&) {}},
        {"same names in other sections",
         "[desk]\nhost=db\nport=5432\n[facematch]\nhost=10.0.0.1\nport=8080\n[setup]\n"
         "play_sound=0\n",
         [](TLogSettings&) {}},
        {"every key",
         "[setup]\nup_to_break=1\n[mail]\nhost=smtp.example.test\nport=465\n"
         "username=robot@example.test\npassword=S3cret\nmailfrom=other@example.test\n"
         "cafile=/etc/ca.pem\ntech_recipients=ops@example.test, night@example.test\n"
         "pass_recipients=desk@example.test\n[terminal]\nshort_name=Касса-7\n",
         [](TLogSettings& S) {
             S.UpToBrake = true;
             S.Mail.Host = QStringLiteral("smtp.example.test");
             S.Mail.Port = 465;
             S.Mail.Username = QStringLiteral("robot@example.test");
             S.Mail.Password = QStringLiteral("S3cret");
             S.Mail.MailFrom = QStringLiteral("other@example.test");
             S.Mail.CaFile = QStringLiteral("/etc/ca.pem");
             S.Mail.TechRecipients = QStringLiteral("ops@example.test, night@example.test");
             S.Mail.PassRecipients = QStringLiteral("desk@example.test");
             S.Mail.ShortName = QStringLiteral("Касса-7");
         }},
        {"mailfrom missing: the user name", "[mail]\nusername=robot@example.test\n",
         [](TLogSettings& S) {
             S.Mail.Username = QStringLiteral("robot@example.test");
             S.Mail.MailFrom = QStringLiteral("robot@example.test");
         }},
        {"mailfrom given empty stays empty", "[mail]\nusername=robot@example.test\nmailfrom=\n",
         [](TLogSettings& S) { S.Mail.Username = QStringLiteral("robot@example.test"); }},
        {"hexadecimal port", "[mail]\nport=0x1F\n", [](TLogSettings& S) { S.Mail.Port = 31; }},
        {"malformed numbers", "[mail]\nport=25a\n[setup]\nup_to_break=true\n",
         [](TLogSettings&) {}},
        {"empty number", "[mail]\nport=\n[setup]\nup_to_break=\n", [](TLogSettings&) {}},
        {"port beyond 32 bits", "[mail]\nport=2147483648\n", [](TLogSettings&) {}},
        {"any integer but 0 is true", "[setup]\nup_to_break=2\n",
         [](TLogSettings& S) { S.UpToBrake = true; }},
        {"0x0 is false", "[setup]\nup_to_break=0x0\n", [](TLogSettings&) {}},
        {"other letter case",
         "[MAIL]\nHOST=smtp\nPort=587\n[Setup]\nUP_TO_BREAK=1\n"
         "[TERMINAL]\nShort_Name=Касса-7\n",
         [](TLogSettings& S) {
             S.UpToBrake = true;
             S.Mail.Host = QStringLiteral("smtp");
             S.Mail.Port = 587;
             S.Mail.ShortName = QStringLiteral("Касса-7");
         }},
        {"long value cut to 2047", "[mail]\ntech_recipients=" + Long + "\n",
         [&](TLogSettings& S) { S.Mail.TechRecipients = QString::fromLatin1(Long.left(2047)); }},
    };
    TSettingsFile File;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TLogSettings Expected = Defaults();
        Case.Expected(Expected);
        const TLogSettings S = TLogSettings::Read(File.Read(Case.Ini));
        EXPECT_EQ(S.UpToBrake, Expected.UpToBrake);
        EXPECT_EQ(S.Mail.Host, Expected.Mail.Host);
        EXPECT_EQ(S.Mail.Port, Expected.Mail.Port);
        EXPECT_EQ(S.Mail.Username, Expected.Mail.Username);
        EXPECT_EQ(S.Mail.Password, Expected.Mail.Password);
        EXPECT_EQ(S.Mail.MailFrom, Expected.Mail.MailFrom);
        EXPECT_EQ(S.Mail.CaFile, Expected.Mail.CaFile);
        EXPECT_EQ(S.Mail.TechRecipients, Expected.Mail.TechRecipients);
        EXPECT_EQ(S.Mail.PassRecipients, Expected.Mail.PassRecipients);
        EXPECT_EQ(S.Mail.ShortName, Expected.Mail.ShortName);
        // Where the mail reads its recipients again.
        EXPECT_EQ(S.FileName, File.Path());
    }
}

} // namespace
