// The window-state file "windows.json", through the main window's loader, then saved and loaded
// again: the operator buttons must come back as they were.
// Input: the whole file.
#include "fuzz_folder.h"

#include "console/main_form.h"
#include "console/widgets/text.h"
#include "kiosk/execute_thread.h"

#include <QApplication>
#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>

namespace {

int AppArgc = 1;
char AppName[] = "fuzz_windows_json";
char* AppArgv[] = {AppName, nullptr};

using TState = std::tuple<int, QString, QString>;

QList<TState> States(const TMainForm& Form) {
    QList<TState> Result;
    // An empty button keeps no operator in the file, whatever the file gave it.
    for (const TText* Caption : Form.Buttons)
        Result.append(Caption->Tag == 0
                          ? TState{0, QString(), QString()}
                          : TState{Caption->Tag, Caption->Text(), Caption->TagString});
    return Result;
}

// Takes the operator buttons off the window (each button's rectangle owns its caption).
void RemoveButtons(TMainForm& Form) {
    for (TText* Caption : Form.Buttons)
        delete Caption->parent();
    Form.Buttons.clear();
}

TMainForm& Form() {
    static TMainForm* Instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(AppArgc, AppArgv);
        TFuzzFolder& Folder = TFuzzFolder::Instance();
        // No kiosks: the polling thread ends at once.
        Folder.WriteFile(QStringLiteral("kiosks.xml"), "<kiosks/>");
        Folder.WriteFile(QStringLiteral("tolmar_facematch.ini"), "[setup]\r\nplay_sound=0\r\n");
        TMainForm::AppMutexName =
            QStringLiteral("tolmar-console-fuzz-%1").arg(QCoreApplication::applicationPid());
        return new TMainForm();
    }();
    return *Instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMainForm& W = Form();
    TFuzzFolder& Folder = TFuzzFolder::Instance();
    RemoveButtons(W);
    Folder.WriteFile(QStringLiteral("windows.json"),
                     QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    W.LoadButtonsState();
    const QList<TState> Loaded = States(W);
    if (Loaded.isEmpty())
        return 0;
    W.SaveButtonsState();
    RemoveButtons(W);
    W.LoadButtonsState();
    if (States(W) != Loaded)
        std::abort();
    return 0;
}
