// The window's operator side: the staff list and operator menu, the operator identity of the
// single-operator mode, and the operator buttons with their window-state file.
#include "console/main_form.h"

#include "console/operator_buttons.h"
#include "console/operator_roster.h"
#include "console/operator_input.h"
#include "console/staff_list.h"
#include "console/widgets/layout.h"
#include "console/widgets/menu_item.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"
#include "platform/own_file.h"
#include "platform/text_file.h"

#include <QMenu>

void TMainForm::LoadStaff() {
    Roster.LoadStaff(Platform::AppFilePath(Platform::TAppFile::Staff));
    const TStaffList& Staff = Roster.Staff();
    if (Staff.Count() == 0) {
        SeparatorMenuItem->setVisible(false);
    }
    for (int I = 0; I < Staff.Count(); ++I) {
        auto* Item = new TMenuItem(Staff.Name(I), ButtonPopupMenu);
        // The item stands for a staff entry; the roster says who that is.
        Item->setData(I);
        connect(Item, &QAction::triggered, this, [this, Item] { MenuItemClick(Item); });
        ButtonPopupMenu->addAction(Item);
    }
}

void TMainForm::ChooseOperatorIdentity(const TLoginSession& Login) {
    Roster.ChooseOperator(Login);
    if (!Roster.UsesButtons() && !Roster.UserName().isEmpty()) {
        BaseCaption += QStringLiteral(" (") + Roster.UserName() + QStringLiteral(")");
    }
}

void TMainForm::CreateOperatorButton() {
    auto* Rect = new TRectangle(LeftLayout);
    Rect->setObjectName(QStringLiteral("OperatorButton%1").arg(Buttons.size()));
    Rect->SetStrokeThickness(0);
    Rect->SetFillColor(BUTTON_IDLE_FILL);
    Rect->SetHeight(50);
    Rect->SetAlign(TAlignLayout::Horizontal);
    Rect->SetCorners(TRectangle::TopRight | TRectangle::BottomRight);
    Rect->SetRadii(5, 5);
    Rect->SetPadding(QMarginsF(5, 5, 5, 5));
    Rect->SetPopupMenu(ButtonPopupMenu);
    Rect->SetOnClick(OperatorInput->Guarded([this](QObject* S) { AcceptRectClick(S); }));
    auto* Caption = new TText(Rect);
    Caption->setObjectName(QStringLiteral("OperatorText%1").arg(Buttons.size()));
    Caption->SetAlign(TAlignLayout::Client);
    Caption->SetBold(true);
    Caption->SetFontColor(BUTTON_IDLE_TEXT);
    Caption->SetPopupMenu(ButtonPopupMenu);
    Caption->SetOnClick(OperatorInput->Guarded([this](QObject* S) { AcceptRectClick(S); }));
    Rect->TagObject = Caption;
    Rect->show();
    Buttons.append(Caption);
}

void TMainForm::LoadButtonsState() {
    Roster.LoadButtons(Platform::AppFilePath(Platform::TAppFile::WindowState));
    for (int I = 0; I < Roster.ButtonCount(); ++I) {
        CreateOperatorButton();
        FormResize(this);
    }
    for (int I = 0; I < Roster.ButtonCount(); ++I) {
        ShowButtonOperator(I);
    }
    Roster.Changed = [this](int Button) { ShowButtonOperator(Button); };
}

void TMainForm::ShowButtonOperator(int Button) {
    if (TText* Caption = Buttons.value(Button, nullptr)) {
        Caption->SetText(Roster.Button(Button).OperatorName);
    }
}

int TMainForm::ButtonOf(const TText* ButtonText) const {
    return static_cast<int>(Buttons.indexOf(const_cast<TText*>(ButtonText)));
}

void TMainForm::SaveButtonsState() {
    Roster.Save();
}

void TMainForm::MenuItemClick(QObject* Sender) {
    auto* Item = qobject_cast<TMenuItem*>(Sender);
    const int Button = ButtonOf(GetButtonText(TControl::PopupComponent(ButtonPopupMenu)));
    if (Button < 0 || Item == nullptr) {
        return;
    }
    const int Entry = Item->data().toInt();
    Roster.Assign(Button, Roster.Staff().Id(Entry), Item->text());
}

void TMainForm::ClearMenuItemClick(QObject*) {
    const int Button = ButtonOf(GetButtonText(TControl::PopupComponent(ButtonPopupMenu)));
    if (Button < 0) {
        return;
    }
    Roster.Clear(Button);
}

void TMainForm::DisableButtonText(TText* ButtonText) {
    Roster.Empty(ButtonOf(ButtonText));
}
