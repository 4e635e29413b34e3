#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

class TTask;

// What the window shows of the task on display, worked out without a window: the title, the
// customer's name, the fill colour, and which decision controls are lit. The window takes a look
// and puts it on its controls (TMainForm::ShowLook); nothing here knows a widget.
//
// A display goes through three looks: none on display (Empty), a task on display whose photos
// are still being prepared (Waiting: its name and colour, nothing decidable), and the task with
// its photos (WithPhotos: decidable, the controls lit).
struct TTaskLook {
    // Colours (ARGB): the window's fill with no task, with a task the kiosk found matching, and
    // with one it did not; an operator button's caption and fill, lit and dimmed.
    static constexpr quint32 FILL_EMPTY = 0xFF808080;
    static constexpr quint32 FILL_MATCHED = 0xFF66CDAA;
    static constexpr quint32 FILL_NOT_MATCHED = 0xFFF08080;
    static constexpr quint32 BUTTON_ACTIVE_TEXT = 0xFFFFFFFF;
    static constexpr quint32 BUTTON_ACTIVE_FILL = 0xFF20B2AA;
    static constexpr quint32 BUTTON_IDLE_TEXT = 0xFFD3D3D3;
    static constexpr quint32 BUTTON_IDLE_FILL = 0xFF696969;

    // The window's title: the base title, with the kiosk and the task's id while one is shown.
    QString Title;
    // The customer's name; empty with no task.
    QString Name;
    quint32 Fill = FILL_EMPTY;
    // The photos and the decision controls are shown: the task can be decided.
    bool Decidable = false;
    // The accept control is shown (one operator at the console; with operator buttons the
    // buttons accept).
    bool Accept = false;
    // The reject control is shown.
    bool Reject = false;
    // Per operator button: lit (its operator may accept now) or dimmed.
    std::vector<bool> LitButtons;

    // No task on display.
    static TTaskLook Empty(const QString& BaseTitle, int Buttons);
    // Task is on display, its photos not yet: its title, name and colour, nothing decidable.
    static TTaskLook Waiting(const QString& BaseTitle, const TTask& Task, int Buttons);
    // The same task with its photos: decidable; with operator buttons (Active: which buttons'
    // operators may accept) the buttons are lit for those, else the accept control is shown.
    static TTaskLook WithPhotos(TTaskLook Look, bool UsesButtons, const std::vector<bool>& Active);

    // A button's caption and fill colours in this look.
    quint32 ButtonText(int Button) const;
    quint32 ButtonFill(int Button) const;
};
