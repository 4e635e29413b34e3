#include "sim_config.h"

namespace {

// An empty value counts as true, which is what makes a bare key work: "html" reaches this as an
// empty Value and switches the setting on, just as "html=1" does. Case is ignored but spaces are
// not, so " 1" is refused. Result is written only when the word is recognised.
bool ToBool(const QString& Value, bool& Result) {
    const QString V = Value.toLower();
    if (V.isEmpty() || V == "1" || V == "yes" || V == "true" || V == "on") {
        Result = true;
        return true;
    }
    if (V == "0" || V == "no" || V == "false" || V == "off") {
        Result = false;
        return true;
    }
    return false;
}

// Text that is empty, not a number or too large for an int fails through Ok, so a number setting
// needs its value: a bare "delay" is an error, unlike a bare "html". Min is the lowest value
// accepted; "idle=0" fails against a Min of 1 and leaves IdleMs as it was.
bool ToInt(const QString& Value, int Min, int& Result) {
    bool Ok = false;
    const int N = Value.toInt(&Ok);
    if (!Ok || N < Min)
        return false;
    Result = N;
    return true;
}

} // namespace

bool TSimConfig::Apply(const QString& Settings, bool AllowFixed, QString& Error) {
    // Empty pieces are dropped, so "html,,close," gives two pairs. A comma always separates here:
    // "name=A,B" becomes "name=A" and the unknown key "b". Only the list overload can take a value
    // with a comma in it.
    return Apply(Settings.split(QLatin1Char(','), Qt::SkipEmptyParts), AllowFixed, Error);
}

bool TSimConfig::Apply(const QStringList& Pairs, bool AllowFixed, QString& Error) {
    for (const QString& Pair : Pairs) {
        const qsizetype Eq = Pair.indexOf(QLatin1Char('='));
        const QString Key = (Eq < 0 ? Pair : Pair.left(Eq)).trimmed().toLower();
        const QString Value = Eq < 0 ? QString() : Pair.mid(Eq + 1);
        bool Ok = true;
        if (Key == "name" && AllowFixed)
            Name = Value;
        else if (Key == "port" && AllowFixed)
            Ok = ToInt(Value, 0, Port) && Port <= 65535;
        else if (Key == "status")
            Status = Value;
        else if (Key == "html")
            Ok = ToBool(Value, Html);
        else if (Key == "cut-decisions")
            Ok = ToBool(Value, CutDecisions);
        else if (Key == "decisions") {
            Decisions = Value.toLower();
            Ok = QStringList{"ok", "refuse", "drop", "big"}.contains(Decisions);
        } else if (Key == "decision-hold")
            Ok = ToInt(Value, 0, DecisionHoldMs);
        else if (Key == "close")
            Ok = ToBool(Value, Close);
        else if (Key == "idle")
            Ok = ToInt(Value, 1, IdleMs);
        else if (Key == "malformed")
            Ok = ToBool(Value, Malformed);
        else if (Key == "spaced")
            Ok = ToBool(Value, Spaced);
        else if (Key == "delay")
            Ok = ToInt(Value, 0, DelayMs);
        else if (Key == "hang")
            Ok = ToBool(Value, Hang);
        else if (Key == "refuse")
            Ok = ToBool(Value, Refuse);
        else if (Key == "charset")
            Charset = Value.trimmed();
        else if (Key == "numeric-ids")
            Ok = ToBool(Value, NumericIds);
        else if (Key == "ids") {
            Ids = Value.toLower();
            Ok = QStringList{"kiosk", "plain"}.contains(Ids);
        } else if (Key == "id-length")
            Ok = ToInt(Value, 0, IdLength);
        else if (Key == "tasks")
            Ok = ToInt(Value, -1, Tasks);
        else if (Key == "interval")
            Ok = ToInt(Value, 0, IntervalMs);
        else if (Key == "hold")
            Ok = ToInt(Value, 0, HoldMs);
        else if (Key == "hostile") {
            Hostile = Value.toLower();
            Ok = QStringList{"",           "huge-status", "varying-status",
                             "status-one", "task-array",  "repeat-task",
                             "control",    "photo-bomb",  "new-id"}
                     .contains(Hostile);
        } else if (Key == "data-mib")
            Ok = ToInt(Value, 0, DataMib) && DataMib <= 1024;
        else if (Key == "matched") {
            Matched = Value.toLower();
            Ok = QStringList{"yes", "no", "alternate", "absent"}.contains(Matched);
        } else {
            Error = QStringLiteral("unknown setting \"%1\"").arg(Key);
            return false;
        }
        if (!Ok) {
            Error = QStringLiteral("bad value \"%1\" for %2").arg(Value, Key);
            return false;
        }
    }
    return true;
}

QString TSimConfig::Describe() const {
    QStringList Parts;
    Parts << "status=" + Status;
    if (Html)
        Parts << "html";
    if (CutDecisions)
        Parts << "cut-decisions";
    if (Decisions != TSimConfig().Decisions)
        Parts << "decisions=" + Decisions;
    if (DecisionHoldMs)
        Parts << QStringLiteral("decision-hold=%1").arg(DecisionHoldMs);
    if (Close)
        Parts << "close";
    if (IdleMs != TSimConfig().IdleMs)
        Parts << QStringLiteral("idle=%1").arg(IdleMs);
    if (Malformed)
        Parts << "malformed";
    if (Spaced)
        Parts << "spaced";
    if (DelayMs)
        Parts << QStringLiteral("delay=%1").arg(DelayMs);
    if (Hang)
        Parts << "hang";
    if (Refuse)
        Parts << "refuse";
    if (!Charset.isEmpty())
        Parts << "charset=" + Charset;
    if (NumericIds)
        Parts << "numeric-ids";
    if (Ids != TSimConfig().Ids)
        Parts << "ids=" + Ids;
    if (IdLength > 0)
        Parts << QStringLiteral("id-length=%1").arg(IdLength);
    if (!Hostile.isEmpty())
        Parts << "hostile=" + Hostile;
    if (DataMib)
        Parts << QStringLiteral("data-mib=%1").arg(DataMib);
    Parts << QStringLiteral("tasks=%1").arg(Tasks) << QStringLiteral("interval=%1").arg(IntervalMs)
          << QStringLiteral("hold=%1").arg(HoldMs) << "matched=" + Matched;
    return Parts.join(QLatin1Char(','));
}

QString TSimConfig::Help() {
    return QStringLiteral(
        "Kiosk settings (for --kiosk and the control port), as key=value separated by commas:\n"
        "  name=TEXT         display name (default \"Киоск N\")\n"
        "  port=N            port on 127.0.0.1 (default 0: any free port)\n"
        "  status=TEXT       value of \"status\" in the status answer (default ok)\n"
        "  html[=1]          answer every request with an HTML error page, HTTP 500\n"
        "  cut-decisions[=1] cut decision answers off: the connection closes mid-answer\n"
        "                    (the decision is printed and recorded all the same)\n"
        "  decisions=WHAT    how decisions are answered: ok (200, the task is decided;\n"
        "                    default), refuse (503 Service Unavailable, the task stays\n"
        "                    pending), drop (the connection is closed before the body is\n"
        "                    read: nothing is received, the task stays pending), big (200\n"
        "                    with a 200 KiB body, the task is decided)\n"
        "  decision-hold=MS  take a decision at once but hold its answer MS milliseconds\n"
        "  close[=1]         answer with \"Connection: close\" and end the connection after\n"
        "                    every answer (by default a client's connection is kept open)\n"
        "  idle=MS           close a kept connection after MS milliseconds without a request\n"
        "                    (default 1000)\n"
        "  malformed[=1]     answer task fetches with broken JSON\n"
        "  spaced[=1]        write the empty answer as \"{ }\" instead of \"{}\"\n"
        "  delay=MS          answer every request MS milliseconds late\n"
        "  hang[=1]          never answer (requests are held until hang=0 or the end)\n"
        "  refuse[=1]        do not listen: connections are refused\n"
        "  charset=NAME      send bodies in that charset, e.g. windows-1251\n"
        "  numeric-ids[=1]   send task ids as 20-digit JSON numbers\n"
        "  ids=WHICH         kiosk (\"k1-0001\": ids differ across kiosks; default) or\n"
        "                    plain (\"1\", \"2\", ...: every kiosk numbers its own tasks,\n"
        "                    so kiosks offer equal ids)\n"
        "  id-length=N       make each id N characters long (hexadecimal digits of a\n"
        "                    digest after the number); 0: as it is (default)\n"
        "  tasks=N           offer N tasks in all (default -1: no limit)\n"
        "  interval=MS       pause before the next task after a decision (default 2000)\n"
        "  hold=MS           hold a fetch of the pending task by id this long, then answer\n"
        "                    with an empty body, which the console ignores (default 1000)\n"
        "  matched=WHICH     yes, no, alternate or absent (default alternate)\n"
        "  hostile=WHAT      misbehave on purpose: huge-status (60 MiB of [0,0,...]),\n"
        "                    varying-status (another 5 MB non-JSON page every time),\n"
        "                    status-one (the status answer 1), task-array (task answer [1]),\n"
        "                    repeat-task (the pending task again at every fetch), control\n"
        "                    (ESC, NUL, U+2028 in the status and the task ids), photo-bomb\n"
        "                    (5792x5792 JPEG photos), new-id (a new task with a new id at every\n"
        "                    fetch, also a fetch by id); empty: none\n"
        "  data-mib=N        each task's data about N MiB: two JPEG photos of noise, half\n"
        "                    of it each in Base64 (default 0: the small drawn photos)\n");
}
