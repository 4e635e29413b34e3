#include "console/reason_chooser.h"

#include "console/operator_keys.h"

#include <Qt>

#include <utility>

namespace {

// The Escape key's X11 key code (evdev 1 + 8); its Qt key is the same in every layout.
constexpr quint32 SCAN_ESCAPE = 9;

} // namespace

TReasonChooser::TReasonChooser(QStringList Reasons) : List(std::move(Reasons)) {}

void TReasonChooser::Open(quint64 Press, qint64 At) {
    if (!Asks()) {
        return;
    }
    Opened = true;
    OpenedBy = Press;
    OpenedAt = At;
}

void TReasonChooser::Close() {
    Opened = false;
}

TReasonChooser::TAnswer TReasonChooser::Key(quint32 ScanCode, int Key, bool Fresh, quint64 Press,
                                            qint64 PressedAt) {
    if (!Opened) {
        return {};
    }
    if (Key == Qt::Key_Escape || ScanCode == SCAN_ESCAPE) {
        Close();
        return {TOutcome::Closed};
    }
    const OperatorKeys::TCommand Command = OperatorKeys::Command(ScanCode, Key);
    if (Command.Action == OperatorKeys::TAction::OperatorButton && Command.Button < KEYED) {
        return Pick(Command.Button, Fresh, Press, PressedAt);
    }
    return {TOutcome::Ignored};
}

TReasonChooser::TAnswer TReasonChooser::Click(int Index, bool Fresh, quint64 Press,
                                              qint64 PressedAt) {
    if (!Opened) {
        return {};
    }
    return Pick(Index, Fresh, Press, PressedAt);
}

TReasonChooser::TAnswer TReasonChooser::Pick(int Index, bool Fresh, quint64 Press,
                                             qint64 PressedAt) {
    if (Index < 0 || Index >= List.size() || !Fresh || Press <= OpenedBy || PressedAt < OpenedAt) {
        return {TOutcome::Ignored};
    }
    Close();
    return {TOutcome::Picked, Index};
}
