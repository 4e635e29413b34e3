#pragma once

#include "console/operator_buttons.h"
#include "console/staff_list.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Who is logged on, as the operating system tells it; asked only in single-operator mode.
struct TLoginSession {
    std::function<QString()> UserName;
    std::function<QString()> Domain;
};

// The operators at the console: the staff list, the operator buttons with the operator assigned
// to each (kept in the window-state file), and in single-operator mode the console's own
// operator. The window shows what it holds and turns clicks and menu choices into its calls;
// nothing of who is assigned where is kept in the window's controls.
//
// A console runs with operator buttons exactly when the window-state file yields at least one
// button; otherwise for one operator, found in the staff list by the logged-on user's name.
//
// THREADS: the window's thread only.
class TOperatorRoster {
public:
    using TLog = OperatorButtons::TLog;

    explicit TOperatorRoster(TLog Log);

    // Reads the staff list (logging its path and how many operators it holds, or why it could
    // not be read: then it is empty) and sorts it by name.
    void LoadStaff(const QString& FileName);
    // Reads the operator buttons from the window-state file (logging why it could not be read:
    // then there are none). Fixes the mode.
    void LoadButtons(const QString& FileName);
    // Single-operator mode: logs the mode, the domain and the user, and finds the console's
    // operator in the staff list by the user's name. With operator buttons it only logs the
    // mode.
    void ChooseOperator(const TLoginSession& Login);

    const TStaffList& Staff() const { return StaffList; }
    bool UsesButtons() const { return !Buttons.isEmpty(); }
    int ButtonCount() const { return static_cast<int>(Buttons.size()); }
    const TOperatorButton& Button(int Index) const { return Buttons.at(Index); }
    // The logged-on user's name and the console's operator (single-operator mode).
    const QString& UserName() const { return User; }
    const QString& OperatorId() const { return Operator; }

    // Who an acceptance from this source is made by: Button -1 is the accept control of the
    // single-operator mode (the console's operator, may be empty), any other an operator
    // button (its operator). None when it may not accept: an empty button, the accept control
    // while there are buttons, a button that is not there.
    std::optional<QString> Accepting(int Button) const;

    // The operator (from the staff list) goes to this button: off any other button first, then
    // on this one; the file is saved. An operator sits on one button at most.
    void Assign(int Button, const QString& OperatorId, const QString& OperatorName);
    // The button is emptied; the file is saved.
    void Clear(int Button);
    // Empties the button without saving.
    void Empty(int Button);
    // Writes the window-state file (its failure logged; the buttons keep their state).
    void Save();

    // Called when a button's operator changed: the window shows it.
    std::function<void(int Button)> Changed;
    // Where Save writes; set by LoadButtons.
    QString FileName;

private:
    void Log(const QString& Message, bool IsTech = false) const;

    TLog Logger;
    TStaffList StaffList;
    QList<TOperatorButton> Buttons;
    QString User;
    QString Operator;
    bool SingleOperator = false;
};
