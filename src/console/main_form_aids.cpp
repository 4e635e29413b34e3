// The operator aids: the kiosk's verdict as a word, decisions from the keyboard, the photos'
// zoom, the queue strip and the decision journal. Everything here is made only when the aids are
// on (section "operator", "aids"); with them off the window is the plain console.
#include "console/main_form.h"

#include "console/decision_journal.h"
#include "console/decision_poster.h"
#include "console/operator_keys.h"
#include "console/queue_strip.h"
#include "console/widgets/circle.h"
#include "console/widgets/image.h"
#include "console/widgets/layout.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/decision.h"
#include "kiosk/kiosk.h"
#include "kiosk/task.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QFontMetricsF>
#include <QTimer>

#include <algorithm>

QString TMainForm::VerdictWord(bool Matched) {
    return Matched ? QStringLiteral("✓ совпадение") : QStringLiteral("✗ нет совпадения");
}

void TMainForm::SetUpAids() {
    VerdictText = new TText(TopLayout);
    VerdictText->setObjectName(QStringLiteral("VerdictText"));
    VerdictText->SetFontFamily(TText::CaptionFontFamily());
    VerdictText->SetBold(true);
    VerdictText->SetFontColor(VERDICT_TEXT);
    VerdictText->SetHorzTextAlign(TText::TTextAlign::Leading);
    VerdictText->SetVertTextAlign(TText::TTextAlign::Trailing);
    VerdictText->SetVisible(false);

    Journal = std::make_unique<TDecisionJournal>(
        Platform::BesideExecutable(QString::fromLatin1(TDecisionJournal::FOLDER)));
    Poster = new TDecisionPoster(this);
    Poster->setObjectName(QStringLiteral("DecisionPoster"));

    // Both photos are looked at together: what one shows, the other shows.
    auto Follow = [this](TImage* Changed) {
        TImage* Other = Changed == CameraImage ? PassportImage : CameraImage;
        Other->SetView(Changed->View());
    };
    CameraImage->SetZoomable(true, Follow);
    PassportImage->SetZoomable(true, Follow);

    QueueStrip = new TQueueStrip(this);
    QueueStrip->setObjectName(QStringLiteral("QueueStrip"));
    QueueStrip->SetVisible(false);
    QueueStripTimer = new QTimer(this);
    QueueStripTimer->setObjectName(QStringLiteral("QueueStripTimer"));
    QueueStripTimer->setInterval(1000);
    connect(QueueStripTimer, &QTimer::timeout, this, [this] { UpdateQueueStrip(); });
    QueueStripTimer->start();

    // Keys: the window takes them whichever of its controls the mouse is over.
    setFocusPolicy(Qt::StrongFocus);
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
    if (!UseOperatorButtons) {
        AddLabel(AcceptText, QString::fromLatin1(OperatorKeys::AcceptLabel()));
    }
    AddLabel(RejectText, QString::fromLatin1(OperatorKeys::RejectLabel()));
    for (qsizetype I = 0; I < Buttons.size() && I < 9; ++I) {
        AddLabel(Buttons.at(I), QString::number(I + 1));
    }
}

bool TMainForm::OperatorKey(quint32 ScanCode, int Key, bool AutoRepeat) {
    const OperatorKeys::TCommand Command = OperatorKeys::Command(ScanCode, Key);
    if (Command.Action == OperatorKeys::TAction::None) {
        return false;
    }
    // Holding a key repeats nothing.
    if (AutoRepeat) {
        return true;
    }
    if (Command.Action == OperatorKeys::TAction::ResetZoom) {
        ResetPhotoView();
        return true;
    }
    // Only a task with both photos on display can be decided, and not by a key meant for the
    // task before it.
    if (ActiveTask == nullptr || RejectRect->isHidden() || !ShownClock.isValid() ||
        ShownClock.elapsed() < KEY_GUARD_MS) {
        return true;
    }
    switch (Command.Action) {
    case OperatorKeys::TAction::Accept:
        if (!UseOperatorButtons) {
            AcceptRectClick(AcceptText);
        }
        break;
    case OperatorKeys::TAction::Reject:
        RejectRectClick(RejectText);
        break;
    case OperatorKeys::TAction::OperatorButton:
        if (UseOperatorButtons && Command.Button < Buttons.size()) {
            AcceptRectClick(Buttons.at(Command.Button));
        }
        break;
    default:
        break;
    }
    return true;
}

void TMainForm::ShowTaskAids(bool NewTask) {
    if (VerdictText == nullptr) {
        return;
    }
    if (NewTask) {
        ResetPhotoView();
        // ShowPhotos starts the clock when the photos and the decision controls come on display.
        if (RejectRect->isHidden()) {
            ShownAt = QDateTime();
            ShownClock.invalidate();
        }
    }
    UpdateQueueStrip();
    if (ActiveTask == nullptr) {
        ShownClock.invalidate();
        VerdictText->SetText(QString());
        VerdictText->SetVisible(false);
        return;
    }
    VerdictText->SetText(VerdictWord(ActiveTask->Matched));
    VerdictText->SetVisible(true);
}

void TMainForm::LayOutAids() {
    if (VerdictText != nullptr) {
        // Beside the name: right after its text when there is room, else at the band's right.
        const double FontSize = 0.25 * BottomLayout->Height();
        VerdictText->SetFontSize(FontSize);
        const QFontMetricsF NameMetrics(NameText->DrawFont());
        const QFontMetricsF Metrics(VerdictText->DrawFont());
        const double Gap = Metrics.horizontalAdvance(QLatin1Char(' ')) * 2;
        const double Width = Metrics.horizontalAdvance(VerdictText->Text()) + Gap;
        const double Height = Metrics.height() + 2;
        const double BandWidth = TopLayout->Width();
        const double NameWidth = NameMetrics.horizontalAdvance(NameText->Text());
        double Left = (BandWidth + NameWidth) / 2 + Gap;
        Left = std::max(0.0, std::min(Left, BandWidth - Width));
        // Its baseline near the name's: both stand on the band's lower edge.
        const double Descent = NameMetrics.descent() - Metrics.descent();
        VerdictText->SetBounds(
            QRectF(Left, TopLayout->Height() - Height - std::max(0.0, Descent), Width, Height));
        VerdictText->BringToFront();
    }
    if (QueueStrip != nullptr) {
        // In the free band between the photos and the decision buttons, across the photos.
        const double Band = 0.05 * height();
        QueueStrip->SetFontSize(0.5 * Band);
        QueueStrip->SetBounds(QRectF(CenterLayout->Left(),
                                     CenterLayout->Top() + CenterLayout->Height() + 0.1 * Band,
                                     CenterLayout->Width(), 0.8 * Band));
        QueueStrip->BringToFront();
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

void TMainForm::ResetPhotoView() {
    if (Aids.Enabled) {
        CameraImage->ResetView();
        PassportImage->ResetView();
    }
}

TJournalEntry TMainForm::JournalDecided(const QString& TaskId, const TKiosk* Kiosk, bool Matched,
                                        const QString& Action, const QString& OperatorId) {
    TJournalEntry Entry;
    Entry.Shown = ShownAt.isValid() ? ShownAt : QDateTime::currentDateTime();
    Entry.Decided = QDateTime::currentDateTime();
    Entry.Task = TaskId;
    Entry.Kiosk = Kiosk != nullptr ? Kiosk->Name : QString();
    // Who decided: the id sent with an acceptance; a rejection is sent without one, and in the
    // single-operator mode it is the console's operator who rejected.
    Entry.OperatorId = OperatorId;
    if (Action == QString::fromLatin1(KioskDecision::REJECT) && !UseOperatorButtons) {
        Entry.OperatorId = AcceptText->TagString;
    }
    Entry.Action = Action;
    Entry.KioskVerdict = Matched;
    return Entry;
}

void TMainForm::JournalWrite(const TJournalEntry& Entry, bool Completed) {
    if (Journal == nullptr) {
        return;
    }
    QString Error;
    if (Journal->Append(Entry, Completed, Error)) {
        JournalFailing = false;
        return;
    }
    // Every failed write is logged; the first of a run as a technical line, so that a full or
    // read-only disk is reported once by mail, not at every decision.
    Log(QStringLiteral("Ошибка записи журнала решений - ") + Error, !JournalFailing);
    JournalFailing = true;
}

void TMainForm::UpdateQueueStrip() {
    if (QueueStrip == nullptr) {
        return;
    }
    if (ActiveTask == nullptr || Tasks.empty()) {
        QueueStrip->SetVisible(false);
        return;
    }
    const qint64 Now = Tasks.Clock();
    const int Waiting = static_cast<int>(Tasks.size()) - 1;
    const qint64 Oldest = Waiting > 0 ? Now - Tasks.ArrivedAt(1) : 0;
    QueueStrip->SetState(Waiting, Oldest, Now - Tasks.ArrivedAt(0), Aids.WaitWarnS,
                         Aids.WaitAlarmS);
    QueueStrip->SetVisible(true);
}

void TMainForm::SetCircleHint(int Circle, const QString& Text) {
    if (TCircle* C = Circles.value(Circle, nullptr)) {
        C->setToolTip(Text);
    }
}
