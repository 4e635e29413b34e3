#pragma once

#include "console/decision_guard.h"
#include "console/decision_journal.h"
#include "console/fleet_list.h"
#include "console/operator_aids.h"
#include "console/reason_chooser.h"
#include "console/wait_escalation.h"
#include "desk/desk_link.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTimer;
class TDecisionPoster;
class TFleetList;
class TFleetSummary;
class TFormPresence;
class TKiosk;
class TMainForm;
class TQueueStrip;
class TReasonMenu;
class TTask;
class TText;

// The operator aids on the window, one object the form holds only when they are on (section
// "operator", "aids"): the kiosk's verdict as a word, decisions from the keyboard, the photos'
// zoom, the queue strip, the decision journal and the post of decisions away from the window's
// thread. With the aids off the form holds none, and the window is the plain console. (The
// kiosk-offline alert lives on the kiosk records; the program switches it on with the aids.)
//
// The aids follow the form, never the other way round: they listen to the form's signals (the
// display changed, the controls were laid out, the desk's holds changed, the desk was joined, the
// window closes), take the operator's keys with an event filter on the form, and send commands
// to the form's units (the decision flow, the operator input). The form calls none of them.
//
// THREADS: UI thread only. The controls it makes are children of the form.
class TFormAids : public QObject {
public:
    static constexpr quint32 VERDICT_TEXT = 0xFF1A1A1A;
    // A key or click whose press came within this time after a task's photos and decision
    // controls came on display decides nothing (TDecisionGuard).
    static constexpr int KEY_GUARD_MS = 500;
    static constexpr int FLEET_SUMMARY_MS = 250;

    TFormAids(TMainForm& Form, const TOperatorAids& Settings);
    ~TFormAids();
    TFormAids(const TFormAids&) = delete;
    TFormAids& operator=(const TFormAids&) = delete;

    // The controls, the journal and the poster, once the form's operator buttons exist; from then
    // on the aids follow the form's signals and keys, and the form's decisions go through them
    // (journalled and posted away from the window's thread).
    void SetUp();

    // The kiosk's verdict as a word and a sign, beside the customer's name.
    static QString VerdictWord(bool Matched);
    // A key as the operator pressed it: ScanCode is the native (physical) code, Key Qt's code,
    // Timestamp the window system's stamp of the press (0: none). Returns true when the key was
    // one of the aids'.
    bool OperatorKey(quint32 ScanCode, int Key, bool AutoRepeat, quint64 Timestamp);
    // The form's display changed (NewTask: a task has just come on display, or none is).
    void TaskShown(bool NewTask);
    // Places the aids' controls after the form's layout rule has placed its own.
    void LayOut();
    // The kiosks' circles in the band left of the customer's name, or the fleet summary there
    // when the row does not fit in it.
    void LayOutFleet();
    // The summary's counts, at most every FLEET_SUMMARY_MS while it is shown.
    void UpdateFleetSummary();
    // The fleet list, every kiosk with its state, trouble first (key F, or a click on the
    // summary); it follows the fleet while open.
    void OpenFleetList();
    // Every kiosk as the fleet list shows it, from the live fleet.
    std::vector<TFleetRow> FleetRows() const;
    // Where the list lies: over the photos, within the window.
    QRect FleetListBounds() const;
    // The fleet list's line for a task another console of the desk holds: "Задание 17 у пульта
    // «B» с 03.01.2027 12:03:04".
    static QString HeldLine(const TTask& Task, const TDeskHold& Hold);
    // Both photos back at 1x, centred.
    void ResetPhotoView();
    // The queue and its waiting times, redrawn every second.
    void UpdateQueueStrip();

    // A reject asks for its reason when reasons are set: true when the chooser took the reject
    // (it opens over the photos, or was open), false when the reject goes out at once.
    bool AskReason();
    // The chooser is closed: nothing goes out.
    void CloseReasons();
    // The reasons' chooser (the reasons, open or not) and its look.
    TReasonChooser Reasons;
    TReasonMenu* ReasonMenu = nullptr;
    // Who hears of a task that waits past wait_alarm_s; ticked with the queue strip.
    std::unique_ptr<TWaitEscalation> Escalation;
    // Follows the desk's answers to the escalation's questions.
    void FollowEscalations(TDeskLink* Desk);

    // Writes a journal line; a failure is logged and never stops the decision. A line that
    // could not be written is tried again every JOURNAL_RETRY_MS while any is held.
    void WriteJournal(const TJournalEntry& Entry, bool Completed);
    // Writes the journal lines held in memory (the retry timer's tick).
    void RetryJournal();
    static constexpr int JOURNAL_RETRY_MS = 5000;

    // The window closes (once, its display already hidden): waits up to WaitMs for the
    // decisions being posted, a kiosk's next one going out in turn meanwhile; then ends each
    // decision still waiting as not sent, names each one still under way in the log (one
    // technical line counts them), and writes the journal lines still held. Lines that cannot be
    // written then are counted in one technical line.
    void Close(int WaitMs);

    const TOperatorAids& Settings() const { return Setting; }

    // --- controls and parts (made by SetUp) ---
    TText* VerdictText = nullptr;
    TQueueStrip* QueueStrip = nullptr;
    QTimer* QueueStripTimer = nullptr;
    // In place of the circles when their row does not fit left of the name.
    TFleetSummary* FleetSummary = nullptr;
    QTimer* FleetSummaryTimer = nullptr;
    TFleetList* FleetList = nullptr;
    // The keys' small labels on the decision buttons (accept, reject, operator buttons 1 to 9).
    QList<TText*> KeyLabels;
    // The decision journal (its folder as Platform::AppFilePath places it for the layout).
    std::unique_ptr<TDecisionJournal> Journal;
    // Posts decisions away from the window's thread; a child of the form.
    TDecisionPoster* Poster = nullptr;
    // Runs while the journal holds lines it could not write.
    QTimer* JournalRetryTimer = nullptr;
    // Whether the operator is at the console of a desk ("away_s"); none when it is off.
    std::unique_ptr<TFormPresence> Presence;

protected:
    // The operator's keys as the form receives them (Ctrl, Alt and Meta combinations pass on).
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TMainForm& Form;
    const TOperatorAids Setting;
    // Logs a journal write that failed: the first of a run of failures as a technical line
    // (while the window is open), so that a full or read-only disk is mailed once.
    void JournalFailed(const QString& Error);
    void Log(const QString& Message, bool IsTech);

    bool JournalFailing = false;
    // The window is closing: Close reports what is left in technical lines of its own.
    bool Closing = false;
    // When the task on display came on display; invalid while none with photos is.
    // The fleet changed since the open list last took its rows.
    bool FleetListStale = false;
    // A key while the reasons' chooser is open; a click on one of its reasons.
    void ReasonKey(quint32 ScanCode, int Key, const TDecisionGuard::TKeyPress& Press);
    void ReasonClicked(int Index);
    // The chooser picked Index: the reject goes out with it.
    void RejectWithReason(int Index);
};
