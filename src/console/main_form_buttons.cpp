// The window's operator side: the staff list and operator menu, the operator identity of the
// single-operator mode, and the operator buttons with their window-state file.
#include "console/main_form.h"

#include "console/operator_buttons.h"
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

void TMainForm::LoadStaff(TStaffList& Staff) {
    const QString FileName = Platform::AppFilePath(Platform::TAppFile::Staff);
    Log(QStringLiteral("Путь к файлу пользователей: ") + FileName);
    QString Error;
    if (Staff.LoadFromFile(FileName, Error)) {
        Log(QStringLiteral("Загрузили ") + QString::number(Staff.Count()) +
            QStringLiteral(" записей об операторах"));
    } else {
        Log(QStringLiteral("Ошибка чтения файла staff.txt - ") + Error, true);
        Staff.SetLines({});
    }
    Staff.Sort();
    if (Staff.Count() == 0) {
        SeparatorMenuItem->setVisible(false);
    }
    for (int I = 0; I < Staff.Count(); ++I) {
        auto* Item = new TMenuItem(Staff.Name(I), ButtonPopupMenu);
        Item->TagString = Staff.Id(I);
        connect(Item, &QAction::triggered, this, [this, Item] { MenuItemClick(Item); });
        ButtonPopupMenu->addAction(Item);
    }
}

void TMainForm::ChooseOperatorIdentity(const TStaffList& Staff, const TLoginSession& Login) {
    if (UseOperatorButtons) {
        Log(QStringLiteral("Используются кнопки для операторов"));
        return;
    }
    Log(QStringLiteral("Кнопки для операторов не используются"));
    Log(QStringLiteral("Домен: ") + Login.Domain());
    const QString UserName = Login.UserName();
    Log(QStringLiteral("Пользователь: ") + UserName);
    if (!UserName.isEmpty()) {
        BaseCaption += QStringLiteral(" (") + UserName + QStringLiteral(")");
    }
    const QString OperatorId = Staff.FindIdByName(UserName);
    AcceptText->Tag = 1;
    AcceptText->TagString = OperatorId;
    Log(QStringLiteral("Идентификатор оператора: ") + OperatorId);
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
    QByteArray Bytes;
    try {
        Bytes = Platform::ReadUtf8File(Platform::AppFilePath(Platform::TAppFile::WindowState),
                                       Platform::TUtf8Check::Lenient);
    } catch (const Platform::TFileError& E) {
        Log(QStringLiteral("Ошибка чтения файла windows.json - ") + QString::fromUtf8(E.what()),
            true);
        return;
    }
    const QList<TOperatorButton> States = OperatorButtons::Read(
        Bytes, [this](const QString& Message, bool IsTech) { Log(Message, IsTech); });
    for (qsizetype I = 0; I < States.size(); ++I) {
        CreateOperatorButton();
        FormResize(this);
    }
    for (qsizetype I = 0; I < States.size(); ++I) {
        TText* Caption = Buttons.at(I);
        Caption->Tag = States.at(I).Active ? 1 : 0;
        Caption->SetText(States.at(I).OperatorName);
        Caption->TagString = States.at(I).OperatorId;
    }
}

void TMainForm::SaveButtonsState() {
    QList<TOperatorButton> States;
    for (const TText* Caption : Buttons) {
        States.append({Caption->Tag != 0, Caption->TagString, Caption->Text()});
    }
    // Written beside the file and renamed over it, so that the file is whole at every moment;
    // in a folder where nothing can be made beside it, the file itself is written. Either way
    // only the user's own file: the program's folder may be shared.
    const QByteArray Bytes = OperatorButtons::Write(States);
    QString Error;
    if (!Platform::SaveOwnFile(Platform::AppFilePath(Platform::TAppFile::WindowState), Bytes, true,
                               Error)) {
        Log(QStringLiteral("Ошибка сохранения файла windows.json - ") + Error, true);
    }
}

void TMainForm::MenuItemClick(QObject* Sender) {
    auto* Item = qobject_cast<TMenuItem*>(Sender);
    TText* ButtonText = GetButtonText(TControl::PopupComponent(ButtonPopupMenu));
    if (ButtonText == nullptr || Item == nullptr) {
        return;
    }
    for (TText* Caption : Buttons) {
        if (Caption->TagString == Item->TagString) {
            DisableButtonText(Caption);
            break;
        }
    }
    ButtonText->Tag = 1;
    ButtonText->SetText(Item->text());
    ButtonText->TagString = Item->TagString;
    SaveButtonsState();
}

void TMainForm::ClearMenuItemClick(QObject*) {
    TText* ButtonText = GetButtonText(TControl::PopupComponent(ButtonPopupMenu));
    if (ButtonText == nullptr) {
        return;
    }
    DisableButtonText(ButtonText);
    SaveButtonsState();
}

void TMainForm::DisableButtonText(TText* ButtonText) {
    ButtonText->Tag = 0;
    ButtonText->SetText(QString());
    ButtonText->TagString.clear();
}
