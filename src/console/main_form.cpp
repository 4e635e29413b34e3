// The window: the start-up steps it takes, the task on display, the operator's decision, the
// kiosks' status circles and the teardown.
#include "console/main_form.h"

#include "console/console_settings.h"
#include "console/decision_journal.h"
#include "console/form_aids.h"
#include "console/decision_poster.h"
#include "console/operator_decision.h"
#include "console/operator_input.h"
#include "console/main_form_host.h"
#include "console/staff_list.h"
#include "console/title_strip.h"
#include "console/widgets/callout_rectangle.h"
#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "console/widgets/layout.h"
#include "console/widgets/media_player.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "identity/kiosk_facematch.h"
#include "kiosk/decision.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/task.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "platform/work_pool.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <optional>

TMainForm::TMainForm(QWidget* Owner) : QWidget(Owner) {
    KioskHost = std::make_shared<TMainFormHost>(this);
    CreateControls();
    TDecisionFlow::TView View;
    View.Empty = [this] {
        HideControls();
        FormResize(this);
    };
    View.PaintNow = [this] {
        repaint();
        QCoreApplication::processEvents();
    };
    View.Remove = [this](const TTaskKey& Task) { ClearTask(Task); };
    View.Minimise = [this] { showMinimized(); };
    View.KioskFailed = [this](int Circle) { SetKioskState(Circle, TKioskState::Failure); };
    View.Log = [this](const QString& Message, bool IsTech) { Log(Message, IsTech); };
    Flow = std::make_unique<TDecisionFlow>(Display, Roster, Seat, *NetHTTPClient, std::move(View));
}

TMainForm::~TMainForm() {
    FormDestroy(this);
    delete NetHTTPClient;
}

void TMainForm::BeginStartUp(const TConsoleSettings& Settings) {
    CalloutRect->SetVisible(false);
    BaseCaption = QStringLiteral("Толмар – модуль подтверждения личности");
    NeedToPlaySound = Settings.PlaySound;
    Aids = Settings.Aids;
}

void TMainForm::PrepareDisplay() {
    SetFill(FILL_EMPTY);
    for (TRectangle* Frame : {CameraRectangle, PassportRectangle}) {
        Frame->SetFillColor(0xFF696969);
        Frame->SetStrokeThickness(0);
    }
    Kiosks = std::make_shared<TKioskList>();
}

void TMainForm::FinishStartUp(const TLoginSession& Login) {
    FormStateTimer->setInterval(1);
    FormStateTimer->stop();
    TopRectangle->SetUpLooks();
    LoadStaff();
    Buttons.clear();
    LoadButtonsState();
    // The number of buttons is fixed from here on, and with it the mode.
    UseOperatorButtons = Roster.UsesButtons();
    LeftLayout->SetVisible(UseOperatorButtons);
    CenterLayout->SetAlign(UseOperatorButtons ? TAlignLayout::None : TAlignLayout::Center);
    if (Aids.Enabled) {
        FormAids = std::make_unique<TFormAids>(*this, Aids);
        FormAids->SetUp();
    }
    ShowTask();
    ChooseOperatorIdentity(Login);
    setWindowTitle(BaseCaption);
    // The background counter covers the window in the window's own colour.
    ScreenUpdateText->SetAlign(TAlignLayout::Contents);
    ScreenUpdateText->SetFontColor(Fill);
}

// --- task queue and display ---

void TMainForm::AddTask(std::unique_ptr<TTask> Task) {
    const TKiosk* From = Task != nullptr ? Task->Kiosk : nullptr;
    const size_t Before = Tasks.size();
    Tasks.Add(std::move(Task));
    if (From != nullptr && Tasks.size() > Before) {
        KioskFleet.TaskReceived(From->Circle);
    }
    ShowTask();
}

void TMainForm::ClearTask(const TTaskKey& Task) {
    try {
        Tasks.Remove(Task);
    } catch (const std::exception& E) {
        // "Точка отказа 98" ("failure point 98") is the fixed text support looks for: removing a
        // task from the queue failed.
        Log(QStringLiteral("Точка отказа 98 - ") + QString::fromUtf8(E.what()), true);
    }
    ShowTask();
}

void TMainForm::ShowTask() {
    if (Lock) {
        return;
    }
    Lock = true;
    const TTaskQueue::TChange Change =
        !Seat.On() ? Tasks.FollowOldest() : Tasks.Follow(Seat.Choose(Closed));
    FollowPhotos();
    if (Change == TTaskQueue::TChange::Emptied) {
        HideControls();
        emit DisplayChanged(false);
        Lock = false;
        return;
    }
    if (Change == TTaskQueue::TChange::NewOldest) {
        TTask* Task = ActiveTask;
        const QString KioskName = Task->Kiosk != nullptr ? Task->Kiosk->Name : QString();
        setWindowTitle(BaseCaption + QStringLiteral(": ") + KioskName +
                       QStringLiteral(" задание ") + Task->Id);
        NameText->SetText(Task->Name);
        SetFill(Task->Matched ? FILL_MATCHED : FILL_NOT_MATCHED);
        // Nothing of the task shown before stays: a task without two photos shows none and
        // cannot be decided (its kiosk can still withdraw it).
        HideDecision();
        // The photos are prepared away from the window: shown now when they are ready, else as
        // soon as they are (PhotosPrepared); until then the task shows no photo and cannot be
        // decided (hidden above).
        PhotosAwaited = true;
        if (const TTaskPhotos::TPhotos* Ready = TaskPhotos().Photos(Task)) {
            ShowPhotos(*Ready);
        }
    }
    emit DisplayChanged(Change == TTaskQueue::TChange::NewOldest);
    FormResize(this);
    Lock = false;
}

void TMainForm::ShowPhotos(const TTaskPhotos::TPhotos& Photos) {
    PhotosAwaited = false;
    try {
        // A photo that cannot be decoded leaves its frame empty: the previous customer's
        // picture must never stand beside this customer's name.
        CameraImage->SetPicture(Photos.Decoded[0] ? Photos.Pictures[0] : QImage());
        PassportImage->SetPicture(Photos.Decoded[1] ? Photos.Pictures[1] : QImage());
        CameraImage->SetVisible(true);
        PassportImage->SetVisible(true);
        ShowControls();
        if (!IsMaximized()) {
            BringBack();
        }
        activateWindow();
        if (NeedToPlaySound) {
            MediaPlayer->Play(Platform::AppFilePath(Platform::TAppFile::Gong));
        }
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка парсинга JSON - ") + QString::fromUtf8(E.what()), true);
    }
}

TTaskPhotos& TMainForm::TaskPhotos() {
    if (Photos == nullptr) {
        Work = std::make_unique<Platform::TWorkPool>(
            TTaskPhotos::PREPARATIONS, std::chrono::milliseconds(TTaskPhotos::STOP_WAIT_MS));
        Photos = std::make_unique<TTaskPhotos>(
            *Work, TTaskPhotos::Standard(KioskFacematch),
            [this](const QString& Message, bool IsTech) { Log(Message, IsTech); });
        Photos->Prepared = [this](const TTask* Task) { PhotosPrepared(Task); };
        // Nothing is kept, and nothing prepared is shown, for a task that has left the queue;
        // its data is let go of away from the window.
        Tasks.Leaving = [this](TTask& Task) {
            Photos->Forget(&Task);
            Photos->LetGo(std::exchange(Task.Value, QString()));
        };
    }
    return *Photos;
}

void TMainForm::FollowPhotos() {
    // The task on display, then the tasks in the order they may come on display: first those
    // no other console of the desk holds, then those it does (they come back when let go).
    std::vector<const TTask*> Next;
    const size_t Wanted = TTaskPhotos::DECODED_TASKS;
    if (ActiveTask != nullptr) {
        Next.push_back(ActiveTask);
    }
    for (int Pass = 0; Pass < (Seat.On() ? 2 : 1) && Next.size() < Wanted; ++Pass) {
        for (size_t Index = 0; Index < Tasks.size() && Next.size() < Wanted; ++Index) {
            const TTask* Task = Tasks[Index].second.get();
            if (Task != ActiveTask && HeldElsewhere(*Task) == (Pass == 1)) {
                Next.push_back(Task);
            }
        }
    }
    TaskPhotos().Follow(Next, LargestPhotoSize());
}

void TMainForm::PhotosPrepared(const TTask* Task) {
    if (Lock) {
        // Within a change of the display: looked at again once it is over.
        AfterDisplay([this, Task] { PhotosPrepared(Task); });
        return;
    }
    if (Closed || !PhotosAwaited || Task != ActiveTask) {
        return;
    }
    if (const TTaskPhotos::TPhotos* Ready = Photos->Photos(Task)) {
        ShowPhotos(*Ready);
        FormResize(this);
    }
}

void TMainForm::HideControls() {
    // Photos still being prepared belong to a display that is over.
    PhotosAwaited = false;
    setWindowTitle(BaseCaption);
    SetFill(FILL_EMPTY);
    HideDecision();
    NameText->SetText(QString());
}

void TMainForm::HideDecision() {
    Display.Decidable = false;
    OperatorInput->Hidden();
    CameraImage->SetVisible(false);
    PassportImage->SetVisible(false);
    AcceptRect->SetVisible(false);
    RejectRect->SetVisible(false);
    if (UseOperatorButtons) {
        for (TText* Caption : Buttons) {
            Caption->SetFontColor(BUTTON_IDLE_TEXT);
            if (auto* Rect = qobject_cast<TRectangle*>(Caption->parentWidget())) {
                Rect->SetFillColor(BUTTON_IDLE_FILL);
            }
        }
    }
}

void TMainForm::ShowControls() {
    Display.Decidable = true;
    Display.Since = QDateTime::currentDateTime();
    if (UseOperatorButtons) {
        for (qsizetype I = 0; I < Buttons.size(); ++I) {
            TText* Caption = Buttons.at(I);
            const bool Active =
                I < Roster.ButtonCount() && Roster.Button(static_cast<int>(I)).Active;
            Caption->SetFontColor(Active ? BUTTON_ACTIVE_TEXT : BUTTON_IDLE_TEXT);
            if (auto* Rect = qobject_cast<TRectangle*>(Caption->parentWidget())) {
                Rect->SetFillColor(Active ? BUTTON_ACTIVE_FILL : BUTTON_IDLE_FILL);
            }
        }
    } else {
        AcceptRect->SetVisible(true);
    }
    RejectRect->SetVisible(true);
    OperatorInput->Shown();
}

std::shared_ptr<TKioskHost> TMainForm::Host() const {
    return KioskHost;
}

void TMainForm::ScreenUpdateTimerTimer(QObject*) {
    // Kiosk looks kept without a hand-over of their own (the callout's place).
    if (KioskHost != nullptr) {
        KioskHost->ApplyKeptLooks();
    }
    ScreenUpdateText->SetFontSize(30);
    ScreenUpdateText->SetText(QString::number(Counter) + QStringLiteral("\t\t\t") +
                              QString::number(Counter + 1));
    ++Counter;
    ScreenUpdateText->SendToBack();
    if (Counter > 1000) {
        Counter = 0;
    }
}

void TMainForm::SetFill(quint32 Argb) {
    Fill = Argb;
    ScreenUpdateText->SetFontColor(Argb);
    update();
}

// --- decision ---

TText* TMainForm::GetButtonText(QObject* Control) {
    TText* Result = nullptr;
    if (Control == nullptr) {
        return Result;
    }
    // Exactly these two classes: a control of a class made from them stands for no caption.
    const QMetaObject* Class = Control->metaObject();
    if (Class == &TRectangle::staticMetaObject) {
        Result = qobject_cast<TText*>(static_cast<TRectangle*>(Control)->TagObject);
    }
    if (Class == &TText::staticMetaObject) {
        Result = static_cast<TText*>(Control);
    }
    return Result;
}

void TMainForm::AcceptRectClick(QObject* Sender) {
    const TText* ButtonText = GetButtonText(Sender);
    if (ButtonText == nullptr) {
        return;
    }
    // The accept control, or an operator button; the roster says for whom, if anyone.
    const int Button = ButtonText == AcceptText ? -1 : ButtonOf(ButtonText);
    if (Button < 0 && ButtonText != AcceptText) {
        return;
    }
    Flow->Decide({TDecisionFlow::TCommand::TKind::Accept, Button});
}

void TMainForm::RejectRectClick(QObject*) {
    Flow->Decide({TDecisionFlow::TCommand::TKind::Reject, -1});
}

void TMainForm::SendAction(const QString& Action, const QString& OperatorId) {
    Flow->Send(Action, OperatorId);
}

// --- kiosk circles and callout ---

int TMainForm::CreateCircle(TKioskState State) {
    KioskFleet.Add(State);
    auto* Circle = new TCircle(this);
    Circle->setObjectName(QStringLiteral("Circle%1").arg(Circles.size()));
    Circle->SetFillColor(KioskColors::Of(State));
    Circle->SetStrokeThickness(0);
    // A circle waits hidden for the batch's layout below, which shows it once it has its place:
    // with the aids off where it falls inside the window, with the aids on where the row stays
    // clear of the name. Showing thousands of circles to hide them again costs the window's
    // thread seconds at start-up.
    Circles.append(Circle);
    // The circles are placed by one layout after the whole batch made in this turn of the event
    // loop: a layout per circle would place every circle again at each new one (a fleet of N
    // kiosks costing N*N placements at start-up). The layout's call is queued behind the
    // makings already waiting and before the window's next paint, so no circle is ever painted
    // out of its place.
    if (!CircleLayoutPending) {
        CircleLayoutPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                CircleLayoutPending = false;
                FormResize(this);
            },
            Qt::QueuedConnection);
    }
    return static_cast<int>(Circles.size() - 1);
}

void TMainForm::SetKioskState(int Circle, TKioskState State) {
    KioskFleet.SetState(Circle, State);
    if (TCircle* C = Circles.value(Circle, nullptr)) {
        C->SetFillColor(KioskColors::Of(KioskFleet.At(Circle).State));
    }
}

void TMainForm::PlaceCalloutUnder(int Circle) {
    TCircle* C = Circles.value(Circle, nullptr);
    if (C == nullptr) {
        return;
    }
    // A circle past the window's edge is not kept in its place by the layout.
    const qsizetype Row = CircleRow.value(Circle, -1);
    if (C->isHidden() && Row >= 0) {
        C->SetBounds(CirclePlace(Row, CircleSize()));
    }
    CalloutCircle = Circle;
    CalloutRect->BringToFront();
    CalloutRect->SetLeft(C->Left());
    CalloutRect->SetTop(C->Top() + C->Height() + 1);
}

void TMainForm::SetKioskReach(int Circle, const TKioskReachView& Reach) {
    if (!KioskFleet.SetReach(Circle, Reach)) {
        return;
    }
    if (TCircle* C = Circles.value(Circle, nullptr)) {
        C->setToolTip(TFleet::Hover(KioskName(Circle), KioskFleet.At(Circle)));
    }
}

QString TMainForm::KioskName(int Circle) const {
    if (Kiosks == nullptr) {
        return QString();
    }
    // Names by circle, made once the kiosk list has grown (it is loaded once, before any kiosk
    // is polled): a fleet of thousands answering at start-up asks for each of them.
    if (NamesByCircle.size() != Kiosks->Count()) {
        NamesByCircle.clear();
        for (const auto& Kiosk : Kiosks->Items()) {
            NamesByCircle.insert(Kiosk->Circle, Kiosk->Name);
        }
    }
    return NamesByCircle.value(Circle);
}

// --- teardown ---

void TMainForm::FormClose(QObject*) {
    if (Closed) {
        return;
    }
    Closed = true;
    if (ExecuteThread != nullptr) {
        ExecuteThread->Terminate();
    }
    // The task on display and a claim still out are let go: other consoles take them at once.
    Seat.Close();
    WaitForDecisionsUnderWay();
}

void TMainForm::WaitForDecisionsUnderWay() {
    if (FormAids == nullptr) {
        return;
    }
    // Gone from the screen at once, whatever is still to be waited for.
    hide();
    emit Closing(CLOSE_WAIT_MS);
}

// The program releases the single-instance guard right after.
void TMainForm::FormDestroy(QObject*) {
    if (!Closed) {
        FormClose(this);
    }
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    FormClose(this);
    QWidget::closeEvent(Event);
    emit WindowClosed();
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    FormResize(this);
}

void TMainForm::mouseMoveEvent(QMouseEvent* Event) {
    const QPointF P = Event->position();
    FormMouseMove(this, Event->modifiers(), static_cast<float>(P.x()), static_cast<float>(P.y()));
    QWidget::mouseMoveEvent(Event);
}

void TMainForm::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.fillRect(rect(), AlphaColor(Fill));
}

// --- language host: the console shows no flags and no logo ---

void TMainForm::ShowLogo(int) {}
void TMainForm::SetLangTimerTag(int) {}
void TMainForm::StartLangTimer() {}
void TMainForm::ButtonPress(TLangImage&) {}

void TMainForm::Log(const QString& Message, bool IsTech) {
    if (LogManager != nullptr) {
        LogManager->WriteToLog(Message, IsTech);
    }
}
