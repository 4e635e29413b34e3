#include "console/operator_roster.h"

#include "platform/own_file.h"
#include "platform/text_file.h"

TOperatorRoster::TOperatorRoster(TLog Log) : Logger(std::move(Log)) {}

void TOperatorRoster::Log(const QString& Message, bool IsTech) const {
    if (Logger) {
        Logger(Message, IsTech);
    }
}

void TOperatorRoster::LoadStaff(const QString& Path) {
    Log(QStringLiteral("Путь к файлу пользователей: ") + Path);
    QString Error;
    if (StaffList.LoadFromFile(Path, Error)) {
        Log(QStringLiteral("Загрузили ") + QString::number(StaffList.Count()) +
            QStringLiteral(" записей об операторах"));
    } else {
        Log(QStringLiteral("Ошибка чтения файла staff.txt - ") + Error, true);
        StaffList.SetLines({});
    }
    StaffList.Sort();
}

void TOperatorRoster::LoadButtons(const QString& Path) {
    FileName = Path;
    Buttons.clear();
    QByteArray Bytes;
    try {
        Bytes = Platform::ReadUtf8File(Path, Platform::TUtf8Check::Lenient);
    } catch (const Platform::TFileError& E) {
        Log(QStringLiteral("Ошибка чтения файла windows.json - ") + QString::fromUtf8(E.what()),
            true);
        return;
    }
    Buttons = OperatorButtons::Read(Bytes, Logger);
}

void TOperatorRoster::ChooseOperator(const TLoginSession& Login) {
    if (UsesButtons()) {
        Log(QStringLiteral("Используются кнопки для операторов"));
        return;
    }
    SingleOperator = true;
    Log(QStringLiteral("Кнопки для операторов не используются"));
    Log(QStringLiteral("Домен: ") + (Login.Domain ? Login.Domain() : QString()));
    User = Login.UserName ? Login.UserName() : QString();
    Log(QStringLiteral("Пользователь: ") + User);
    Operator = StaffList.FindIdByName(User);
    Log(QStringLiteral("Идентификатор оператора: ") + Operator);
}

std::optional<QString> TOperatorRoster::Accepting(int Button) const {
    if (Button < 0) {
        // The accept control accepts for the console's operator once one was chosen.
        return SingleOperator ? std::optional<QString>(Operator) : std::nullopt;
    }
    if (Button >= ButtonCount() || !Buttons.at(Button).Active) {
        return std::nullopt;
    }
    return Buttons.at(Button).OperatorId;
}

void TOperatorRoster::Empty(int Button) {
    if (Button < 0 || Button >= ButtonCount()) {
        return;
    }
    Buttons[Button] = TOperatorButton();
    if (Changed) {
        Changed(Button);
    }
}

void TOperatorRoster::Assign(int Button, const QString& OperatorId, const QString& OperatorName) {
    if (Button < 0 || Button >= ButtonCount()) {
        return;
    }
    // On one button at most: the first that holds the operator is emptied, even when it is
    // this one (it is filled again right after).
    for (int I = 0; I < ButtonCount(); ++I) {
        if (Buttons.at(I).OperatorId == OperatorId) {
            Empty(I);
            break;
        }
    }
    Buttons[Button] = {true, OperatorId, OperatorName};
    if (Changed) {
        Changed(Button);
    }
    Save();
}

void TOperatorRoster::Clear(int Button) {
    if (Button < 0 || Button >= ButtonCount()) {
        return;
    }
    Empty(Button);
    Save();
}

void TOperatorRoster::Save() {
    // Written beside the file and renamed over it, so that the file is whole at every moment;
    // in a folder where nothing can be made beside it, the file itself is written. Either way
    // only the user's own file: the program's folder may be shared.
    const QByteArray Bytes = OperatorButtons::Write(Buttons);
    QString Error;
    if (!Platform::SaveOwnFile(FileName, Bytes, true, Error)) {
        Log(QStringLiteral("Ошибка сохранения файла windows.json - ") + Error, true);
    }
}
