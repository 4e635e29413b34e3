#pragma once

#include <QStringList>

// The operator aids' settings, section "operator" of the settings file (read with the rest of
// the console's keys, TConsoleSettings). With Enabled false the window is the plain console: no
// verdict word, no key handling, no photo zoom, no queue strip, no decision journal, no
// kiosk-offline lines and no circle hover text. The member initialisers are the defaults;
// negative numbers count as 0.
struct TOperatorAids {
    static constexpr const char* SECTION = "operator";

    // "aids": 0 turns every aid off.
    bool Enabled = true;
    // "wait_warn_s": waiting time from which the displayed task's time shows amber; 0: never.
    int WaitWarnS = 60;
    // "wait_alarm_s": waiting time from which it shows red and the task is mailed to
    // [escalation] mail_to (once); 0: no alarm.
    int WaitAlarmS = 180;
    // "kiosk_offline_s": seconds a kiosk must stay unreachable before the offline alert.
    int KioskOfflineS = 300;
    // "reject_reasons": the reasons a rejection is given, separated by "|" (each trimmed, empty
    // ones left out); none: a reject goes out at once, without a reason.
    QStringList RejectReasons;
    // "away_s": seconds without a key or a mouse move while a task is on display after which a
    // console of a reachable desk lets the task go to the other consoles (TFormPresence); 0
    // turns it off. A negative value counts as 0, one beyond MAX_AWAY_S as MAX_AWAY_S.
    int AwayS = 120;
    static constexpr int MAX_AWAY_S = 3600;
};
