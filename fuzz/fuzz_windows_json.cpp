// The window-state file "windows.json", read into operator buttons, written and read again: the
// buttons must come back as they were.
// Input: the whole file.
#include "console/operator_buttons.h"
#include "platform/text_file.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// An empty button keeps no operator in the file, whatever the file gave it.
QList<TOperatorButton> States(QList<TOperatorButton> Buttons) {
    for (TOperatorButton& Button : Buttons)
        if (!Button.Active)
            Button = TOperatorButton{};
    return Buttons;
}

void Ignore(const QString&, bool) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray File(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    const QList<TOperatorButton> Loaded =
        States(OperatorButtons::Read(Platform::WithoutUtf8Bom(File), Ignore));
    if (Loaded.isEmpty())
        return 0;
    const QByteArray Saved = OperatorButtons::Write(Loaded);
    if (States(OperatorButtons::Read(Platform::WithoutUtf8Bom(Saved), Ignore)) != Loaded)
        std::abort();
    return 0;
}
