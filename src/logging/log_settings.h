#pragma once

#include <QString>

class TIniFile;

// The log's and its mail's keys: sections "setup" (up_to_break), "mail", "terminal" and
// "escalation" of the settings file. The member initialisers are the defaults.
//
// The program reads the file once at start-up and hands this to the log manager. The mail
// thread reads the file again, through Read, for the recipients of every mail and for the
// server keys when its client is rebuilt after a failure: those are the keys a desk changes
// while the console runs.
struct TLogSettings {
    // "up_to_break" (section setup): a mail's extract reaches back to the last blank line
    // instead of 21 lines at most.
    bool UpToBrake = false;

    // Sections "mail" and "terminal".
    struct TMail {
        // "host": the SMTP server; empty: no mail is ever sent.
        QString Host;
        // "port": TLS from the first byte.
        int Port = 25;
        // "username": the login and, when not empty, the sender address.
        QString Username;
        // "password".
        QString Password;
        // "mailfrom": the sender address when there is no user name; by default the user name.
        QString MailFrom;
        // "cafile": authorities trusted for the server besides the system's; empty: none.
        QString CaFile;
        // "tech_recipients", "pass_recipients": addresses separated by commas, for technical
        // mails and for every other mail.
        QString TechRecipients;
        QString PassRecipients;
        // "short_name" (section terminal): every subject begins with it.
        QString ShortName;
        // "mail_to" (section escalation): addresses separated by commas for the operator aids'
        // mail about a customer waiting too long ([operator] wait_alarm_s); empty: no such mail.
        // Its subject is its own, without the short name.
        QString EscalationRecipients;
    } Mail;

    // The settings file these were read from; the mail reads its later keys there. Empty (text
    // read from memory): those reads give every default.
    QString FileName;

    // The keys as Ini gives them, defaults for what is missing or not a number.
    static TLogSettings Read(const TIniFile& Ini);
};
