#pragma once

#include <QString>

class TIniFile;

// The kiosks' keys: section "kiosks" of the settings file, read once at start-up. The member
// initialisers are the defaults.
struct TKioskSettings {
    // The longest pace between two polls of a kiosk that "poll_pause_ms" may ask for (a minute).
    static constexpr int MAX_POLL_PAUSE_MS = 60000;

    // "cafile": a PEM file of authorities trusted for HTTPS kiosks besides the system's; empty:
    // none.
    QString CaFile;
    // "request_threads": a request thread per poll instead of the polling threads' own requests.
    bool RequestThreads = false;
    // "poll_pause_ms": the least time from the start of one poll of a kiosk to the start of its
    // next, 0 to MAX_POLL_PAUSE_MS (a value beyond is taken as the nearer bound).
    int PollPauseMs = 0;
    // "proxy": the proxy every kiosk request and decision goes through; empty: none (never one
    // from the environment).
    QString Proxy;

    // The section as Ini gives it, defaults for what is missing or not a number.
    static TKioskSettings Read(const TIniFile& Ini);
};
