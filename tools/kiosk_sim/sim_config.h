#pragma once

#include <QString>
#include <QStringList>

// How one simulated kiosk behaves. Every field can be given on the command line
// ("--kiosk key=value,key=value") and, except name and port, changed while the simulator runs.
struct TSimConfig {
    QString Name;              // display name
    int Port = 0;              // 0: any free port
    QString Status = "ok";     // value of the status answer's "status" member
    bool Html = false;         // every answer is an HTML error page (HTTP 500)
    bool Malformed = false;    // task answers are broken JSON
    bool Spaced = false;       // "no task" is written "{ }" instead of "{}"
    int DelayMs = 0;           // every answer comes this late
    bool Hang = false;         // requests are never answered (until hang is switched off)
    bool Refuse = false;       // nothing listens: connections are refused
    bool CutDecisions = false; // decision answers are cut off: the connection closes mid-answer
    QString Decisions = "ok";  // ok, refuse (503, task kept), drop (closed unread), big (200 KiB)
    int DecisionHoldMs = 0;    // a decision's answer is held this long after it was taken
    bool Close = false;        // every answer carries "Connection: close" and ends its connection
    int IdleMs = 1000;         // a kept connection idle this long is closed
    QString Charset;           // e.g. "windows-1251": bodies in that charset, named in Content-Type
    bool NumericIds = false;   // task ids are sent as 20-digit JSON numbers
    QString Ids = "kiosk";     // kiosk: "k1-0001"; plain: "1", "2", ... (equal across kiosks)
    int IdLength = 0;          // ids made this long with digest characters; 0: as they are
    int Tasks = -1;            // tasks offered in all; -1: no limit
    int IntervalMs = 2000;     // pause after a decision or withdrawal before the next task
    int HoldMs = 1000;         // a fetch of the pending task by its id is held this long
    QString Matched = "alternate"; // yes, no, alternate or absent
    QString Hostile;               // a misbehaviour on purpose, see Help; empty: none
    int DataMib = 0;               // each task's data about this many MiB; 0: small photos

    // Applies "key=value" pairs separated by commas (or given one by one); false with Error set
    // for an unknown key or a bad value. AllowFixed: name and port may be set too.
    bool Apply(const QStringList& Pairs, bool AllowFixed, QString& Error);
    bool Apply(const QString& Settings, bool AllowFixed, QString& Error);
    // The configuration as "key=value,..." for the simulator's listings.
    QString Describe() const;

    static QString Help();
};
