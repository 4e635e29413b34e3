#include "log_settings.h"

#include "platform/ini_file.h"

TLogSettings TLogSettings::Read(const TIniFile& Ini) {
    TLogSettings Settings;
    const QString Setup = QStringLiteral("setup");
    const QString Mail = QStringLiteral("mail");
    const QString Terminal = QStringLiteral("terminal");
    TMail& M = Settings.Mail;
    Settings.UpToBrake = Ini.ReadBool(Setup, QStringLiteral("up_to_break"), Settings.UpToBrake);
    M.Host = Ini.ReadString(Mail, QStringLiteral("host"), M.Host);
    M.Port = Ini.ReadInteger(Mail, QStringLiteral("port"), M.Port);
    M.Username = Ini.ReadString(Mail, QStringLiteral("username"), M.Username);
    M.Password = Ini.ReadString(Mail, QStringLiteral("password"), M.Password);
    M.MailFrom = Ini.ReadString(Mail, QStringLiteral("mailfrom"), M.Username);
    M.ShortName = Ini.ReadString(Terminal, QStringLiteral("short_name"), M.ShortName);
    M.CaFile = Ini.ReadString(Mail, QStringLiteral("cafile"), M.CaFile);
    M.TechRecipients = Ini.ReadString(Mail, QStringLiteral("tech_recipients"), M.TechRecipients);
    M.PassRecipients = Ini.ReadString(Mail, QStringLiteral("pass_recipients"), M.PassRecipients);
    M.EscalationRecipients = Ini.ReadString(QStringLiteral("escalation"), QStringLiteral("mail_to"),
                                            M.EscalationRecipients);
    Settings.FileName = Ini.FileName();
    return Settings;
}
