#include "console/form_aids.h"

#include "console/main_form.h"

#include "console/decision_journal.h"
#include "console/decision_poster.h"
#include "console/operator_decision.h"
#include "console/fleet_list.h"
#include "console/fleet_summary.h"
#include "console/form_presence.h"
#include "console/operator_input.h"
#include "console/operator_keys.h"
#include "console/queue_strip.h"
#include "console/reason_menu.h"
#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "console/widgets/layout.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/decision.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/task.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/text_utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>

QString TFormAids::VerdictWord(bool Matched) {
    return Matched ? QStringLiteral("✓ совпадение") : QStringLiteral("✗ нет совпадения");
}

TFormAids::TFormAids(TMainForm& AForm, const TOperatorAids& ASettings)
    : Reasons(ASettings.RejectReasons), Form(AForm), Setting(ASettings) {}

TFormAids::~TFormAids() = default;

void TFormAids::SetUp() {
    TMainForm* const Owner = &Form;
    VerdictText = new TText(Form.TopLayout);
    VerdictText->setObjectName(QStringLiteral("VerdictText"));
    VerdictText->SetFontFamily(TText::CaptionFontFamily());
    VerdictText->SetBold(true);
    VerdictText->SetFontColor(VERDICT_TEXT);
    VerdictText->SetHorzTextAlign(TText::TTextAlign::Leading);
    VerdictText->SetVertTextAlign(TText::TTextAlign::Trailing);
    VerdictText->SetVisible(false);

    Journal =
        std::make_unique<TDecisionJournal>(Platform::AppFilePath(Platform::TAppFile::Journal));
    if (TDeskLink* Desk = Form.Desk()) {
        Journal->SetSink([Desk](const QByteArray& Line) { Desk->Journal(Line); });
    }
    Poster = new TDecisionPoster(Owner);
    Poster->setObjectName(QStringLiteral("DecisionPoster"));
    JournalRetryTimer = new QTimer(Owner);
    JournalRetryTimer->setObjectName(QStringLiteral("JournalRetryTimer"));
    JournalRetryTimer->setInterval(JOURNAL_RETRY_MS);
    QObject::connect(JournalRetryTimer, &QTimer::timeout, Owner, [this] { RetryJournal(); });

    // Both photos are looked at together: what one shows, the other shows.
    auto Follow = [this](TImage* Changed) {
        TImage* Other = Changed == Form.CameraImage ? Form.PassportImage : Form.CameraImage;
        Other->SetView(Changed->View());
    };
    Form.CameraImage->SetZoomable(true, Follow);
    Form.PassportImage->SetZoomable(true, Follow);

    QueueStrip = new TQueueStrip(Owner);
    QueueStrip->setObjectName(QStringLiteral("QueueStrip"));
    QueueStrip->SetVisible(false);
    QueueStripTimer = new QTimer(Owner);
    QueueStripTimer->setObjectName(QStringLiteral("QueueStripTimer"));
    QueueStripTimer->setInterval(1000);
    QObject::connect(QueueStripTimer, &QTimer::timeout, Owner, [this] {
        UpdateQueueStrip();
        if (Escalation->On()) {
            Escalation->Tick(
                TWaitEscalation::WaitingIn(
                    Form.Tasks, [this](const TTask& T) { return Form.HeldElsewhere(T); }),
                static_cast<int>(Form.Tasks.size()), Form.Tasks.Clock());
        }
    });
    QueueStripTimer->start();
    Escalation = std::make_unique<TWaitEscalation>(
        Setting.WaitAlarmS,
        TWaitEscalation::TEffects{[this](const TDeskTask& Task, qint64 OfferedAtMs) {
                                      TDeskLink* Desk = Form.Desk();
                                      if (Desk != nullptr) {
                                          Desk->Escalate(Task, OfferedAtMs);
                                      }
                                      return Desk != nullptr;
                                  },
                                  [this](const TWaitEscalation::TNotice& Notice) {
                                      Log(Notice.Line, false);
                                      if (Form.LogManager != nullptr) {
                                          Form.LogManager->SendNotice(Notice.Subject, Notice.Body);
                                      }
                                  }});
    FollowEscalations(Form.Desk());

    // The reasons' chooser over the photos, hidden until a reject asks for its reason.
    if (Reasons.Asks()) {
        ReasonMenu = new TReasonMenu(Owner);
        ReasonMenu->setObjectName(QStringLiteral("ReasonMenu"));
        ReasonMenu->SetReasons(Reasons.Reasons());
        ReasonMenu->SetVisible(false);
        ReasonMenu->OnPick = [this](int Index) { ReasonClicked(Index); };
    }

    FleetSummary = new TFleetSummary(Owner);
    FleetSummary->setObjectName(QStringLiteral("FleetSummary"));
    FleetSummary->SetVisible(false);
    FleetSummaryTimer = new QTimer(Owner);
    FleetSummaryTimer->setObjectName(QStringLiteral("FleetSummaryTimer"));
    FleetSummaryTimer->setInterval(FLEET_SUMMARY_MS);
    QObject::connect(FleetSummaryTimer, &QTimer::timeout, Owner, [this] { UpdateFleetSummary(); });
    FleetSummaryTimer->start();
    QObject::connect(&Form.Fleet(), &TFleet::Changed, Owner, [this] { FleetListStale = true; });
    FleetSummary->SetOnClick([this](QObject*) { OpenFleetList(); });
    FleetList = new TFleetList(Owner);
    FleetList->setObjectName(QStringLiteral("FleetList"));

    // Keys: the window takes them whichever of its controls the mouse is over.
    Form.setFocusPolicy(Qt::StrongFocus);
    auto AddLabel = [this](TText* Caption, const QString& Key) {
        // A child of the caption, so that a click on the label is the caption's click.
        auto* Label = new TText(Caption);
        Label->setObjectName(Caption->objectName() + QStringLiteral("Key"));
        Label->SetText(Key);
        Label->SetFontFamily(TText::CaptionFontFamily());
        Label->SetFontColor(0xFFFFFFFF);
        Label->SetHorzTextAlign(TText::TTextAlign::Trailing);
        Label->SetVertTextAlign(TText::TTextAlign::Trailing);
        Label->show();
        KeyLabels.append(Label);
    };
    if (!Form.UsesOperatorButtons()) {
        AddLabel(Form.AcceptText, QString::fromLatin1(OperatorKeys::AcceptLabel()));
    }
    AddLabel(Form.RejectText, QString::fromLatin1(OperatorKeys::RejectLabel()));
    for (qsizetype I = 0; I < Form.Buttons.size() && I < 9; ++I) {
        AddLabel(Form.Buttons.at(I), QString::number(I + 1));
    }

    // From here the aids follow the form.
    QObject::connect(&Form, &TMainForm::DisplayChanged, this,
                     [this](bool NewTask) { TaskShown(NewTask); });
    QObject::connect(&Form, &TMainForm::LaidOut, this, [this] {
        try {
            LayOut();
        } catch (const std::exception& E) {
            Log(QStringLiteral("Ошибка при изменении размеров формы - ") +
                    QString::fromUtf8(E.what()),
                true);
        }
    });
    QObject::connect(&Form, &TMainForm::HoldsChanged, this, [this] { UpdateQueueStrip(); });
    QObject::connect(&Form, &TMainForm::DeskJoined, this, [this](TDeskLink* Desk) {
        Journal->SetSink([Desk](const QByteArray& Line) { Desk->Journal(Line); });
        FollowEscalations(Desk);
    });
    QObject::connect(&Form, &TMainForm::Closing, this, [this](int WaitMs) { Close(WaitMs); });
    Form.installEventFilter(this);
    Form.OperatorInput->SetGuardMs(KEY_GUARD_MS);
    Presence = TFormPresence::ForForm(Form, Setting.AwayS);
    // Decisions are journalled and posted away from the window's thread.
    Form.Decisions().UseAids(
        Poster,
        [this](const TJournalEntry& Entry, bool Completed) { WriteJournal(Entry, Completed); },
        [this] { return AskReason(); });
}

bool TFormAids::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != &Form || Event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* Key = static_cast<QKeyEvent*>(Event);
    if ((Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
        !OperatorKey(Key->nativeScanCode(), Key->key(), Key->isAutoRepeat(), Key->timestamp())) {
        return false;
    }
    Key->accept();
    return true;
}

bool TFormAids::OperatorKey(quint32 ScanCode, int Key, bool AutoRepeat, quint64 Timestamp) {
    const TDecisionGuard::TKeyPress Press =
        Form.OperatorInput->KeyPress(ScanCode, Key, Timestamp, AutoRepeat);
    // The reasons' chooser, while open, has every key.
    if (Reasons.IsOpen()) {
        ReasonKey(ScanCode, Key, Press);
        return true;
    }
    // F, on its physical key whatever the layout (А in the Russian one): the fleet list.
    constexpr quint32 SCAN_F = 41;
    constexpr int KEY_A_CYRILLIC = 0x0410;
    if ((ScanCode != 0 ? ScanCode == SCAN_F : (Key == Qt::Key_F || Key == KEY_A_CYRILLIC))) {
        if (!Press.Repeat) {
            OpenFleetList();
        }
        return true;
    }
    const OperatorKeys::TCommand Command = OperatorKeys::Command(ScanCode, Key);
    if (Command.Action == OperatorKeys::TAction::None) {
        return false;
    }
    // Holding a key repeats nothing.
    if (Press.Repeat) {
        return true;
    }
    if (Command.Action == OperatorKeys::TAction::ResetZoom) {
        ResetPhotoView();
        return true;
    }
    // Only a task with both photos on display can be decided, and only by a key pressed once it
    // had been on display for the guard's time: not by one meant for the task before it, however
    // late the window's thread got to it.
    if (!Form.Shown().CanDecide() || !Press.Decides) {
        return true;
    }
    // A key is a command to the decision's road, as a click is.
    using TKind = TDecisionFlow::TCommand::TKind;
    switch (Command.Action) {
    case OperatorKeys::TAction::Accept:
        if (!Form.UsesOperatorButtons()) {
            Form.Decisions().Decide({TKind::Accept, -1});
        }
        break;
    case OperatorKeys::TAction::Reject:
        Form.Decisions().Decide({TKind::Reject, -1});
        break;
    case OperatorKeys::TAction::OperatorButton:
        if (Form.UsesOperatorButtons()) {
            Form.Decisions().Decide({TKind::Accept, Command.Button});
        }
        break;
    default:
        break;
    }
    return true;
}

void TFormAids::TaskShown(bool NewTask) {
    if (VerdictText == nullptr) {
        return;
    }
    // The reason was asked about the task that has left the display.
    if (NewTask || Form.ActiveTask == nullptr) {
        CloseReasons();
    }
    if (NewTask) {
        ResetPhotoView();
    }
    UpdateQueueStrip();
    // Another name: another band for the circles.
    LayOutFleet();
    if (Form.ActiveTask == nullptr) {
        VerdictText->SetText(QString());
        VerdictText->SetVisible(false);
        return;
    }
    VerdictText->SetText(VerdictWord(Form.ActiveTask->Matched));
    VerdictText->SetVisible(true);
}

void TFormAids::LayOut() {
    if (VerdictText != nullptr) {
        // Beside the name: right after its text when there is room, else at the band's right.
        const double FontSize = 0.25 * Form.BottomLayout->Height();
        VerdictText->SetFontSize(FontSize);
        const QFontMetricsF NameMetrics(Form.NameText->DrawFont());
        const QFontMetricsF Metrics(VerdictText->DrawFont());
        const double Gap = Metrics.horizontalAdvance(QLatin1Char(' ')) * 2;
        const double Width = Metrics.horizontalAdvance(VerdictText->Text()) + Gap;
        const double Height = Metrics.height() + 2;
        const double BandWidth = Form.TopLayout->Width();
        const double NameWidth = NameMetrics.horizontalAdvance(Form.NameText->Text());
        double Left = (BandWidth + NameWidth) / 2 + Gap;
        Left = std::max(0.0, std::min(Left, BandWidth - Width));
        // Its baseline near the name's: both stand on the band's lower edge.
        const double Descent = NameMetrics.descent() - Metrics.descent();
        VerdictText->SetBounds(QRectF(
            Left, Form.TopLayout->Height() - Height - std::max(0.0, Descent), Width, Height));
        VerdictText->BringToFront();
    }
    LayOutFleet();
    if (FleetList != nullptr && FleetList->isVisible()) {
        FleetList->setGeometry(FleetListBounds());
    }
    if (QueueStrip != nullptr) {
        // In the free band between the photos and the decision buttons, across the photos.
        const double Band = 0.05 * Form.height();
        QueueStrip->SetFontSize(0.5 * Band);
        QueueStrip->SetBounds(
            QRectF(Form.CenterLayout->Left(),
                   Form.CenterLayout->Top() + Form.CenterLayout->Height() + 0.1 * Band,
                   Form.CenterLayout->Width(), 0.8 * Band));
        QueueStrip->BringToFront();
    }
    if (ReasonMenu != nullptr) {
        // Over the photos, in their middle; a smaller font when the reasons would run past
        // them, so that every reason can be seen and clicked. (A reason too long for the photos'
        // width is cut short with an ellipsis.)
        const double FontSize = std::max(10.0, 0.04 * Form.height());
        ReasonMenu->SetFontSize(static_cast<float>(FontSize));
        const QRectF Photos = FleetListBounds();
        if (const double Tall = ReasonMenu->PreferredSize().height();
            Tall > Photos.height() && Photos.height() > 0) {
            ReasonMenu->SetFontSize(static_cast<float>(FontSize * Photos.height() / Tall));
        }
        const QSizeF Wanted = ReasonMenu->PreferredSize();
        const QSizeF Size(std::min(Wanted.width(), Photos.width()),
                          std::min(Wanted.height(), Photos.height()));
        ReasonMenu->SetBounds(QRectF(Photos.center().x() - Size.width() / 2,
                                     Photos.center().y() - Size.height() / 2, Size.width(),
                                     Size.height()));
        ReasonMenu->BringToFront();
    }
    // The key labels: small, in the lower right corner of their caption.
    for (TText* Label : KeyLabels) {
        auto* Caption = qobject_cast<TText*>(Label->parentWidget());
        if (Caption == nullptr) {
            continue;
        }
        const double Size = std::max(8.0, 0.45 * Caption->FontSize());
        Label->SetFontSize(Size);
        const double Margin = Size * 0.4;
        Label->SetBounds(QRectF(Caption->Width() - 3 * Size - Margin,
                                Caption->Height() - 1.6 * Size - Margin / 2, 3 * Size, 1.6 * Size));
    }
}

void TFormAids::ResetPhotoView() {
    Form.CameraImage->ResetView();
    Form.PassportImage->ResetView();
}

void TFormAids::WriteJournal(const TJournalEntry& Entry, bool Completed) {
    if (Journal == nullptr) {
        return;
    }
    QString Error;
    if (Journal->Append(Entry, Completed, Error)) {
        JournalFailing = false;
    } else {
        JournalFailed(Error);
    }
    if (Journal->HeldLines() > 0 && !Closing && !JournalRetryTimer->isActive()) {
        JournalRetryTimer->start();
    }
}

void TFormAids::RetryJournal() {
    if (Journal == nullptr) {
        return;
    }
    const int Before = Journal->HeldLines();
    QString Error;
    const bool Ok = Journal->WriteHeld(Error);
    const int Left = Journal->HeldLines();
    if (Left < Before) {
        Log(QStringLiteral("Строки журнала решений, ждавшие в памяти, записаны: %1")
                .arg(Before - Left),
            false);
    }
    if (Left == 0) {
        JournalRetryTimer->stop();
        if (!Ok) {
            JournalFailed(Error); // lines were lost beyond the bound: how many
        }
        // Writing works again: the next failure starts a new run.
        JournalFailing = false;
    }
    // A folder that still refuses says nothing more: its failure was logged as the line was
    // held.
}

void TFormAids::JournalFailed(const QString& Error) {
    Log(QStringLiteral("Ошибка записи журнала решений - ") + Error, !JournalFailing && !Closing);
    JournalFailing = true;
}

void TFormAids::Log(const QString& Message, bool IsTech) {
    if (Form.LogManager != nullptr) {
        Form.LogManager->WriteToLog(Message, IsTech);
    }
}

void TFormAids::Close(int WaitMs) {
    if (Closing) {
        return;
    }
    Closing = true;
    if (Poster != nullptr) {
        // Decisions posted away from the window are the operator's work: the program does not
        // end under them while they may still reach their kiosks, but it does not wait for a
        // kiosk that never answers either.
        QElapsedTimer Clock;
        Clock.start();
        while (Poster->Pending() > 0 && Clock.elapsed() < WaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        const std::vector<std::shared_ptr<TOperatorDecision>> UnderWay = Poster->UnderWay();
        for (const std::shared_ptr<TOperatorDecision>& Decision : UnderWay) {
            Decision->Unanswered();
        }
        const int NotSent = Poster->Close();
        QStringList Counts;
        if (!UnderWay.empty()) {
            Counts << QStringLiteral("не дождавшись ответа киосков на решения: %1")
                          .arg(UnderWay.size());
        }
        if (NotSent > 0) {
            Counts << QStringLiteral("решений не отправлено: %1").arg(NotSent);
        }
        if (!Counts.isEmpty()) {
            Log(QStringLiteral("Программа закрыта, ") + Counts.join(QStringLiteral("; ")), true);
        }
    }
    if (Journal == nullptr) {
        return;
    }
    JournalRetryTimer->stop();
    // The last chance for lines the folder refused: what is still held ends with the process.
    const qint64 Lost = Journal->LostLines();
    QString Error;
    if (Journal->WriteHeld(Error)) {
        return;
    }
    Log(QStringLiteral("Строки журнала решений не записаны, программа закрыта: %1 - %2")
            .arg(Journal->HeldLines() + Lost)
            .arg(Error),
        true);
}

bool TFormAids::AskReason() {
    if (!Reasons.Asks()) {
        return false;
    }
    if (!Reasons.IsOpen() && Form.Shown().CanDecide()) {
        // The press that opens the chooser picks nothing: the pick is a press of its own.
        Reasons.Open(Form.OperatorInput->PressCount(), TOperatorInput::Now());
        if (FleetList != nullptr && FleetList->isVisible()) {
            FleetList->Close();
        }
        ReasonMenu->SetVisible(true);
        LayOut();
    }
    return true;
}

void TFormAids::CloseReasons() {
    Reasons.Close();
    if (ReasonMenu != nullptr) {
        ReasonMenu->SetVisible(false);
    }
}

void TFormAids::ReasonKey(quint32 ScanCode, int Key, const TDecisionGuard::TKeyPress& Press) {
    const TReasonChooser::TAnswer Answer =
        Reasons.Key(ScanCode, Key, Press.Decides, Form.OperatorInput->PressCount(), Press.At);
    if (Answer.Outcome == TReasonChooser::TOutcome::Picked) {
        RejectWithReason(Answer.Reason);
    } else if (Answer.Outcome == TReasonChooser::TOutcome::Closed) {
        CloseReasons();
    }
}

void TFormAids::ReasonClicked(int Index) {
    const TReasonChooser::TAnswer Answer =
        Reasons.Click(Index, Form.OperatorInput->ClickDecides(), Form.OperatorInput->PressCount(),
                      Form.OperatorInput->ClickPressedAt());
    if (Answer.Outcome == TReasonChooser::TOutcome::Picked) {
        RejectWithReason(Answer.Reason);
    }
}

void TFormAids::RejectWithReason(int Index) {
    const QString Reason = Reasons.Reasons().value(Index);
    CloseReasons();
    // The reject goes out as the reject button sends it; its journal entry names the reason.
    Form.Decisions().Decide({TDecisionFlow::TCommand::TKind::Reject, -1}, Reason);
}

void TFormAids::FollowEscalations(TDeskLink* Desk) {
    if (Desk == nullptr || Escalation == nullptr) {
        return;
    }
    QObject::connect(Desk, &TDeskLink::Escalated, this, [this](const TDeskTask& Task, bool Tell) {
        Escalation->DeskAnswered(Task, Tell);
    });
}

void TFormAids::UpdateQueueStrip() {
    if (QueueStrip == nullptr) {
        return;
    }
    const int Shown = Form.Tasks.IndexOf(Form.ActiveTask);
    if (Form.ActiveTask == nullptr || Shown < 0) {
        QueueStrip->SetVisible(false);
        return;
    }
    // Tasks other consoles of the desk hold wait for their operators, not for this one.
    const qint64 Now = Form.Tasks.Clock();
    int Waiting = 0;
    qint64 Oldest = 0;
    for (size_t Index = 0; Index < Form.Tasks.size(); ++Index) {
        const TTask* Task = Form.Tasks[Index].second.get();
        if (static_cast<int>(Index) == Shown || Form.HeldElsewhere(*Task)) {
            continue;
        }
        if (Waiting++ == 0) {
            Oldest = Now - Form.Tasks.ArrivedAt(Index);
        }
    }
    QueueStrip->SetState(Waiting, Oldest, Now - Form.Tasks.ArrivedAt(Shown), Setting.WaitWarnS,
                         Setting.WaitAlarmS, Form.HeldElsewhereCount());
    QueueStrip->SetVisible(true);
}
