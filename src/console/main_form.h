#pragma once

#include "console/decision_flow.h"
#include "console/desk_seat.h"
#include "console/task_display.h"
#include "console/task_look.h"
#include "console/fleet.h"
#include "console/operator_aids.h"
#include "console/operator_roster.h"
#include "console/task_photos.h"
#include "console/task_queue.h"
#include "console/title_strip.h"
#include "desk/desk_link.h"
#include "identity/lang_host.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class TCalloutRectangle;
class TFormAids;
class TCircle;
struct TConsoleSettings;
class TExecuteThread;
class TImage;
class TKiosk;
class TKioskFacematch;
class TKioskHost;
class TKioskList;
class TLayout;
class TLogManager;
class TMainFormHost;
class TMediaPlayer;
class TOperatorInput;
class TQueueStrip;
class TRectangle;
class TStaffList;
class TTask;
class TText;

namespace Platform {
class THttpClient;
class TWorkPool;
} // namespace Platform

// The console's one window. It keeps the queue of tasks the kiosks offer, shows the oldest one,
// posts the operator's decisions, keeps the operator buttons, and lays out its controls for any
// window size. The program (TConsoleApp) makes it and runs the start-up through its Begin,
// Prepare and Finish steps, giving it the modules it uses.
class TMainForm : public QWidget, public TLangHost {
    Q_OBJECT
public:
    // Colours (ARGB).
    static constexpr quint32 FILL_EMPTY = TTaskLook::FILL_EMPTY;
    static constexpr quint32 FILL_MATCHED = TTaskLook::FILL_MATCHED;
    static constexpr quint32 FILL_NOT_MATCHED = TTaskLook::FILL_NOT_MATCHED;
    static constexpr quint32 BUTTON_ACTIVE_TEXT = TTaskLook::BUTTON_ACTIVE_TEXT;
    static constexpr quint32 BUTTON_ACTIVE_FILL = TTaskLook::BUTTON_ACTIVE_FILL;
    static constexpr quint32 BUTTON_IDLE_TEXT = TTaskLook::BUTTON_IDLE_TEXT;
    static constexpr quint32 BUTTON_IDLE_FILL = TTaskLook::BUTTON_IDLE_FILL;
    static constexpr quint32 STRIP_FILL = TTitleStrip::STRIP_FILL;
    static constexpr quint32 ICON_HOVER = TTitleStrip::ICON_HOVER;
    static constexpr quint32 CLOSE_HOVER = TTitleStrip::CLOSE_HOVER;

    // Makes the controls; the start-up steps follow.
    explicit TMainForm(QWidget* Owner = nullptr);
    ~TMainForm() override;

    // --- start-up, in this order around the modules the program makes ---
    // Callout hidden, the base title; the sound and aids settings from Settings.
    void BeginStartUp(const TConsoleSettings& Settings);
    // Window fill and photo frames; the empty kiosk list (the task queue starts empty).
    void PrepareDisplay();
    // Title strip, staff list and operator menu, operator buttons, first display, the operator
    // identity, the title and the background counter.
    void FinishStartUp(const TLoginSession& Login);

    // The modules the window uses; not owned (the program owns them and outlives the window).
    TLogManager* LogManager = nullptr;
    TKioskFacematch* KioskFacematch = nullptr;
    std::shared_ptr<TExecuteThread> ExecuteThread;

    // The window's HTTP client: the plain console posts its decisions with it.
    Platform::THttpClient* NetHTTPClient;

    // --- state ---
    // The pending tasks in arrival order: the line (the task's id) and the task, owned.
    TTaskQueue Tasks;
    // The task on display; points into Tasks, not owned.
    TTask* const& ActiveTask = Tasks.ActiveTask();
    // The kiosks, filled by the polling thread.
    std::shared_ptr<TKioskList> Kiosks;
    // The window title without task details.
    QString BaseCaption;
    // The operator aids' settings, read at start-up (section "operator").
    TOperatorAids Aids;

    // The operator aids on the window; null when they are off (the plain console).
    std::unique_ptr<TFormAids> FormAids;
    // Whether a key or click is a fresh action of the operator that may decide the task on
    // display (TDecisionGuard); a child of the form, made with the controls.
    TOperatorInput* OperatorInput = nullptr;

    // --- task queue and display ---
    void AddTask(std::unique_ptr<TTask> Task);
    // Removes the task the key names (its kiosk's; an equal id of another kiosk stays).
    void ClearTask(const TTaskKey& Task);
    void ShowTask();
    void HideControls();
    void ShowControls();
    void ScreenUpdateTimerTimer(QObject* Sender);

    // --- desk: consoles sharing one fleet (none without a desk server in the settings) ---
    // Takes the desk's link (not owned; it outlives the window) and follows its answers: a task
    // goes on display only once this console holds it, and tasks other consoles hold are not
    // shown. Without a link the oldest task is shown, as by a console working alone.
    void UseDesk(TDeskLink* Link);
    TDeskLink* Desk() const { return Seat.Link(); }
    // The task is held by another console now: it is not shown here.
    bool HeldElsewhere(const TTask& Task) const;
    // How many queued tasks other consoles hold now.
    int HeldElsewhereCount() const;
    // Who holds the task and since when, when another console does and the desk said so.
    std::optional<TDeskHold> HolderOf(const TTask& Task) const;
    // A task as every console of the desk names it.
    static TDeskTask DeskTaskOf(const TTask& Task);
    // The operator left the console (Away) or came back: the seat lets the task on display go
    // and claims nothing until the operator is back (TDeskSeat::SetAway).
    void SetOperatorAway(bool Away);

    // --- decision ---
    void AcceptRectClick(QObject* Sender);
    void RejectRectClick(QObject* Sender);
    static TText* GetButtonText(QObject* Control);
    void SendAction(const QString& Action, const QString& OperatorId);

    // --- operator buttons and window-state file ---
    void LoadButtonsState();
    void SaveButtonsState();
    void MenuItemClick(QObject* Sender);
    void ClearMenuItemClick(QObject* Sender);
    void DisableButtonText(TText* ButtonText);

    // --- layout and title strip ---
    void FormResize(QObject* Sender);
    // Places the row of circles (circle I at Size * (1.25 * I + 0.5) on the bottom band's lower
    // edge), the hidden ones too when HiddenToo; true when there is any circle.
    bool PlaceCircles(bool HiddenToo);
    void FormMouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, float X, float Y);
    void IconRect1MouseEnter(QObject* Sender);
    void IconRect1MouseLeave(QObject* Sender);
    void IconRect1Click(QObject* Sender);
    void IconRect2Click(QObject* Sender);
    void IconRect3Click(QObject* Sender);
    void FormStateTimerTimer(QObject* Sender);

    // --- teardown ---
    void FormClose(QObject* Sender);
    void FormDestroy(QObject* Sender);

    // The kiosks' way to the window (kept by every kiosk record; may outlive the window).
    std::shared_ptr<TKioskHost> Host() const;
    // How many kiosk circles the window has made (handles 0 to the count less one).
    int CircleCount() const { return static_cast<int>(Circles.size()); }
    // The circle the callout was last placed under; -1: none yet.
    int CalloutUnder() const { return CalloutCircle; }
    // A new kiosk in State: its look in the fleet and its circle, in the state's colour.
    int CreateCircle(TKioskState State);
    // The kiosk is in a new state: the fleet keeps it, its circle takes the state's colour.
    void SetKioskState(int Circle, TKioskState State);
    void PlaceCalloutUnder(int Circle);
    // Whether the kiosk answers (operator aids): the fleet keeps it, its circle's hover text
    // says it.
    void SetKioskReach(int Circle, const TKioskReachView& Reach);
    // The live fleet: every kiosk's state, since when, whether it answers, its tasks today.
    const TFleet& Fleet() const { return KioskFleet; }
    // The name of the kiosk whose circle this is; empty when none.
    QString KioskName(int Circle) const;

    // Window fill colour (ARGB).
    quint32 FillColor() const { return Fill; }
    bool UsesOperatorButtons() const { return UseOperatorButtons; }
    // What is on display and whether it can be decided.
    const TTaskDisplay& Shown() const { return Display; }
    // Where keys and clicks go as decisions.
    TDecisionFlow& Decisions() { return *Flow; }
    // The operators at the console: staff, buttons and who sits at each, the console's own.
    const TOperatorRoster& Operators() const { return Roster; }
    bool PlaysSound() const { return NeedToPlaySound; }
    // The bounds that minimise and restore return the window to, held by the title strip.
    QRect SavedBounds() const;
    // Maximised, including the borderless full screen it turns into, and not minimised.
    bool IsMaximized() const;
    // The preparation of the photos (null until the first display), for tests and diagnostics.
    const TTaskPhotos* PhotoPreparation() const { return Photos.get(); }
    // True once the window was closed; effects that arrive later are dropped.
    bool IsClosed() const { return Closed; }

    // --- language host (the console never shows flags) ---
    void ShowLogo(int Index) override;
    void SetLangTimerTag(int Tag) override;
    void StartLangTimer() override;
    void ButtonPress(TLangImage& Sender) override;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    // The aids are the window's own controls beside these: they lay out against them.
    friend class TFormAids;

    // --- controls (the window's own: what it shows is what the units say) ---
    TLayout* BottomLayout;
    TRectangle* AcceptRect;
    TText* AcceptText;
    TRectangle* RejectRect;
    TText* RejectText;
    TLayout* CenterLayout;
    TRectangle* CameraRectangle;
    TImage* CameraImage;
    TRectangle* PassportRectangle;
    TImage* PassportImage;
    TLayout* TopLayout;
    TTitleStrip* TopRectangle;
    TRectangle* IconRect1;
    TRectangle* IconRect2;
    TRectangle* IconRect3;
    TImage* IconImage1;
    TImage* IconImage2;
    TImage* IconImage3;
    QTimer* FormStateTimer;
    TText* NameText;
    TText* ScreenUpdateText;
    QTimer* ScreenUpdateTimer;
    TMediaPlayer* MediaPlayer;
    TLayout* LeftLayout;
    QMenu* ButtonPopupMenu;
    QAction* ClearMenuItem;
    QAction* SeparatorMenuItem;
    TCalloutRectangle* CalloutRect;
    TText* CalloutText;

    // The captions of the operator buttons.
    QList<TText*> Buttons;
    // Kiosk status circles in creation order (handles are positions in this list).
    QList<TCircle*> Circles;
    // The row position of each circle (by handle) at the last layout; -1: not in the row.
    QList<qsizetype> CircleRow;
    // A circle's width and height at the window's present height, and the place of the row's
    // circle at this position for that size.
    double CircleSize() const;
    QRectF CirclePlace(qsizetype Row, double Size) const;
    // The circle the callout was last placed under; -1: none yet.
    int CalloutCircle = -1;
    // A layout for circles made since the last one is queued on the window's event loop.
    bool CircleLayoutPending = false;
    void CreateControls();
    void SetFill(quint32 Argb);
    // Restores a window that is not maximised and brings it to the foreground.
    void BringBack();
    // Puts a look of the display (TTaskLook) on the controls: title, name, fill, photos shown or
    // hidden, decision controls, operator buttons lit or dimmed; tells the operator input.
    void ShowLook(const TTaskLook& Next);
    // The look on the controls now.
    TTaskLook Look;
    void LoadStaff();
    void CreateOperatorButton();
    void ChooseOperatorIdentity(const TLoginSession& Login);
    // The button's caption shows its operator as the roster has it.
    void ShowButtonOperator(int Button);
    // The position of an operator button's caption; -1 for any other control.
    int ButtonOf(const TText* ButtonText) const;
    void Log(const QString& Message, bool IsTech = false);
    // The photos of the task on display are ready: show them, the decision controls, the
    // window, and play the sound.
    void ShowPhotos(const TTaskPhotos::TPhotos& Photos);
    // The preparation of the photos, made with the first display; the tasks about to come on
    // display told to it; its word that a task's photos are ready.
    TTaskPhotos& TaskPhotos();
    void FollowPhotos();
    void PhotosPrepared(const TTask* Task);
    // The largest a photo frame can become on this screen, in device pixels: photos are decoded
    // no larger, so they stay sharp when the window grows after they came.
    QSize LargestPhotoSize() const;

    bool NeedToPlaySound = true;
    bool UseOperatorButtons = false;
    TOperatorRoster Roster{[this](const QString& Message, bool IsTech) { Log(Message, IsTech); }};

    quint32 Fill = FILL_EMPTY;
    int Counter = 0;
    bool Lock = false;
    // The photos and decision controls of the task on display are shown.
    // What is on display and whether it can be decided.
    TTaskDisplay Display{Tasks};
    // The road of every decision, from a key or a click (made once the controls exist).
    std::unique_ptr<TDecisionFlow> Flow;
    // The task on display waits for its photos from the preparation (until then it shows none
    // and cannot be decided); a display that is over waits for nothing.
    bool PhotosAwaited = false;
    std::unique_ptr<TTaskPhotos> Photos;
    // The window's own threads for work that must not hold it (the photos' preparation).
    // Declared after what its continuations reach, so that it is stopped and waited for first.
    std::unique_ptr<Platform::TWorkPool> Work;
    bool Closed = false;
    TFleet KioskFleet;
    mutable QHash<int, QString> NamesByCircle;
    std::shared_ptr<TMainFormHost> KioskHost;

    // This console's seat at a desk of consoles (no link: a console alone).
    TDeskSeat Seat{Tasks, [this](const QString& Message, bool IsTech) { Log(Message, IsTech); }};
    // Runs Step now, or, when the display is being changed (a signal emitted from within a
    // call of the window), once it has been changed.
    void AfterDisplay(std::function<void()> Step);
    // How long closing the window waits for decisions still being posted.
    static constexpr int CLOSE_WAIT_MS = 15000;
    void WaitForDecisionsUnderWay();

signals:
    // The window was closed: the program ends.
    void WindowClosed();
    // The display changed: NewTask when a task has just come on display (else the same task is
    // on display, or none is).
    void DisplayChanged(bool NewTask);
    // The controls were laid out for the window's present size.
    void LaidOut();
    // Which queued tasks other consoles of the desk hold changed.
    void HoldsChanged();
    // The window became a console of the desk that Link reaches.
    void DeskJoined(TDeskLink* Link);
    // The window closes, its display already hidden: decisions still being posted are waited for
    // up to WaitMs (emitted once, with the aids on).
    void Closing(int WaitMs);
};
