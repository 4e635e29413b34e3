#pragma once

#include <QString>
#include <QStringList>

// The chooser that asks for a rejection's reason (operator aids, [operator] reject_reasons): a
// reject opens it instead of rejecting; a digit 1 to 9 (the physical keys, as the operator keys
// are matched: top row or keypad) or a click picks that reason, the chooser closes and the
// reject goes out with the reason; Esc closes it and nothing goes out. While it is open no
// other operator key acts: the digits are the reasons' and not the operator buttons', A accepts
// nothing, and every other key is swallowed.
//
// A pick is a press of its own: fresh by the decision guard (pressed once the task had been on
// display for the guard's time, not an auto-repeat), a later press than the one that opened the
// chooser, so that one press never both opens it and picks, and made once the chooser was open
// by the window system's stamp: a key or click made right after the opening press but before the
// window's thread got to it (a stall) was not meant for reasons the operator had not seen.
//
// Widget-free: the window shows the chooser (TReasonMenu), closes it when the task leaves the
// display, and sends the reject with the reason picked.
class TReasonChooser {
public:
    // Reasons past the ninth have no key; a click picks them.
    static constexpr int KEYED = 9;

    explicit TReasonChooser(QStringList Reasons = {});

    const QStringList& Reasons() const { return List; }
    // A reject asks for a reason: some are set. Without any the reject goes out at once.
    bool Asks() const { return !List.isEmpty(); }
    bool IsOpen() const { return Opened; }

    // Opened by the press numbered Press (TDecisionGuard::PressCount) at At (the program's clock).
    void Open(quint64 Press, qint64 At);
    void Close();

    enum class TOutcome {
        NotOpen, // the chooser is closed: the key is the window's as ever
        Ignored, // swallowed: the chooser stays open and nothing happens
        Picked,  // Reason was picked; the chooser is closed
        Closed,  // Esc: the chooser is closed and nothing goes out
    };
    struct TAnswer {
        TOutcome Outcome = TOutcome::NotOpen;
        int Reason = -1; // for Picked: its place in Reasons
    };

    // A key went down. ScanCode and Key as OperatorKeys::Command takes them; Fresh: the guard's
    // word that the press may decide; Press: its number; PressedAt: when it happened (the
    // program's clock, TDecisionGuard::TKeyPress::At).
    TAnswer Key(quint32 ScanCode, int Key, bool Fresh, quint64 Press, qint64 PressedAt);
    // A click on reason Index, its button pressed at PressedAt.
    TAnswer Click(int Index, bool Fresh, quint64 Press, qint64 PressedAt);

private:
    TAnswer Pick(int Index, bool Fresh, quint64 Press, qint64 PressedAt);

    QStringList List;
    bool Opened = false;
    quint64 OpenedBy = 0;
    qint64 OpenedAt = 0;
};
