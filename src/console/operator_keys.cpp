#include "console/operator_keys.h"

#include <Qt>

namespace OperatorKeys {

namespace {

// X11 key codes of the US-layout positions (evdev code + 8).
constexpr quint32 SCAN_A = 38;
constexpr quint32 SCAN_R = 27;
constexpr quint32 SCAN_1 = 10; // 1 to 9 are 10 to 18, 0 is 19
constexpr quint32 SCAN_0 = 19;
// Keypad 1 to 9 and 0, with or without Num Lock.
constexpr quint32 SCAN_KEYPAD[10] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81};

// Qt key codes of the Russian letters on the same keys.
constexpr int KEY_EF = 0x0424; // Ф, on A
constexpr int KEY_KA = 0x041A; // К, on R

} // namespace

TCommand Command(quint32 ScanCode, int Key) {
    int Digit = -1;
    if (ScanCode != 0) {
        if (ScanCode == SCAN_A) {
            return {TAction::Accept};
        }
        if (ScanCode == SCAN_R) {
            return {TAction::Reject};
        }
        if (ScanCode >= SCAN_1 && ScanCode < SCAN_1 + 9) {
            Digit = static_cast<int>(ScanCode - SCAN_1) + 1;
        } else if (ScanCode == SCAN_0) {
            Digit = 0;
        }
        for (int I = 0; I < 10; ++I) {
            if (SCAN_KEYPAD[I] == ScanCode) {
                Digit = I;
            }
        }
    } else {
        if (Key == Qt::Key_A || Key == KEY_EF) {
            return {TAction::Accept};
        }
        if (Key == Qt::Key_R || Key == KEY_KA) {
            return {TAction::Reject};
        }
        if (Key >= Qt::Key_0 && Key <= Qt::Key_9) {
            Digit = Key - Qt::Key_0;
        }
    }
    if (Digit == 0) {
        return {TAction::ResetZoom};
    }
    if (Digit > 0) {
        return {TAction::OperatorButton, Digit - 1};
    }
    return {};
}

const char* AcceptLabel() {
    return "A";
}

const char* RejectLabel() {
    return "R";
}

} // namespace OperatorKeys
