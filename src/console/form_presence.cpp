#include "console/form_presence.h"

#include "console/desk_seat.h"
#include "console/main_form.h"
#include "console/operator_input.h"
#include "console/operator_presence.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/task.h"
#include "logging/log_manager.h"
#include "platform/text_utils.h"

#include <QTimer>

#include <algorithm>

const QString& TFormPresence::AwayText() {
    static const QString Text =
        QStringLiteral("Оператор отошёл — задание передано другим пультам. Нажмите любую "
                       "клавишу или двиньте мышью, чтобы продолжить");
    return Text;
}

std::unique_ptr<TFormPresence> TFormPresence::ForForm(TMainForm& Form, int AwayS) {
    if (AwayS <= 0) {
        return nullptr;
    }
    return std::make_unique<TFormPresence>(Form, AwayS);
}

TFormPresence::TFormPresence(TMainForm& AForm, int AAwayS) : Form(AForm), AwayS(AAwayS) {
    if (TDeskLink* Link = Form.Desk()) {
        Join(Link);
    } else {
        connect(&Form, &TMainForm::DeskJoined, this, [this](TDeskLink* Link) { Join(Link); });
    }
}

TFormPresence::~TFormPresence() {
    if (Form.OperatorInput != nullptr) {
        Form.OperatorInput->OnTouch = nullptr;
    }
    delete AwayNotice.data();
}

void TFormPresence::Join(TDeskLink* Link) {
    if (Link == nullptr || Desk != nullptr) {
        return;
    }
    Desk = Link;
    connect(Link, &TDeskLink::Reach, this, [this](bool IsReached) { Reached = IsReached; });
    connect(&Form, &TMainForm::DisplayChanged, this,
            [this](bool NewTask) { DisplayChanged(NewTask); });
    connect(&Form, &TMainForm::LaidOut, this, [this] { PlaceNotice(); });

    AwayNotice = new TText(&Form);
    AwayNotice->setObjectName(QStringLiteral("AwayNotice"));
    AwayNotice->SetText(AwayText());
    AwayNotice->SetFontFamily(TText::CaptionFontFamily());
    AwayNotice->SetBold(true);
    AwayNotice->SetFontColor(0xFFFFFFFF);
    AwayNotice->SetVisible(false);

    // A touch while away brings the operator back at once; the rest is looked at each tick.
    Form.OperatorInput->OnTouch = [this] {
        // A closed window has let its tasks go for good: nobody comes back to it.
        if (Away && !Form.IsClosed()) {
            Back();
        }
    };
    Timer = new QTimer(this);
    Timer->setInterval(TICK_MS);
    connect(Timer, &QTimer::timeout, this, [this] { Tick(); });
    Timer->start();
    if (Form.Shown().Task() != nullptr) {
        ShownAt = TOperatorInput::Now();
    }
    Tell();
}

void TFormPresence::Tick() {
    if (Form.IsClosed()) {
        Timer->stop();
        return;
    }
    if (Away) {
        return;
    }
    OperatorPresence::TFacts Facts;
    Facts.AwayS = AwayS;
    Facts.DeskReached = Reached;
    Facts.TaskShown = Form.Shown().Task() != nullptr;
    Facts.ShownAtMs = ShownAt;
    Facts.TouchedAtMs = Form.OperatorInput->LastTouched();
    Facts.NowMs = TOperatorInput::Now();
    if (OperatorPresence::GoesAway(Facts)) {
        GoAway();
    }
}

void TFormPresence::GoAway() {
    const TTask* Task = Form.Shown().Task();
    const QString Id = Task != nullptr ? Platform::LogExcerpt(Task->Id) : QString();
    const QString Kiosk = Task != nullptr && Task->Kiosk != nullptr ? Task->Kiosk->Name : QString();
    Away = true;
    Log(QStringLiteral("Оператор отошёл от пульта, задание %1 киоска %2 передано столу")
            .arg(Id, Kiosk));
    PlaceNotice();
    AwayNotice->SetVisible(true);
    AwayNotice->BringToFront();
    Form.SetOperatorAway(true);
    Tell();
}

void TFormPresence::Back() {
    Away = false;
    Log(QStringLiteral("Оператор вернулся к пульту"));
    AwayNotice->SetVisible(false);
    Form.SetOperatorAway(false);
    Tell();
}

void TFormPresence::DisplayChanged(bool NewTask) {
    if (NewTask) {
        ShownAt = TOperatorInput::Now();
    }
    Tell();
}

void TFormPresence::PlaceNotice() {
    if (AwayNotice == nullptr) {
        return;
    }
    // Over the photos' band, in a size that reads from across the room.
    const QRectF Area = QRectF(Form.rect())
                            .adjusted(Form.width() * 0.1, Form.height() * 0.25, -Form.width() * 0.1,
                                      -Form.height() * 0.25);
    AwayNotice->SetBounds(Area);
    AwayNotice->SetFontSize(static_cast<float>(std::clamp(Form.height() / 20.0, 12.0, 40.0)));
    if (Away) {
        AwayNotice->BringToFront();
    }
}

void TFormPresence::Tell() {
    if (Desk == nullptr) {
        return;
    }
    const TConsolePresence Presence = Away ? TConsolePresence::Away : TConsolePresence::OnDuty;
    std::optional<TDeskTask> OnDisplay;
    if (!Away && Form.Shown().Task() != nullptr) {
        OnDisplay = TDeskSeat::KeyOf(*Form.Shown().Task());
    }
    if (ToldPresence == Presence && ToldTask == OnDisplay) {
        return;
    }
    ToldPresence = Presence;
    ToldTask = OnDisplay;
    Desk->Presence(Presence, OnDisplay);
}

void TFormPresence::Log(const QString& Message) {
    if (Form.LogManager != nullptr) {
        Form.LogManager->WriteToLog(Message, false);
    }
}
