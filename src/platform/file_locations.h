#pragma once

#include <QString>

// Where every file the console reads or writes lies, and the owner-only rights of what it writes.
// Nobody else builds these paths.
//
// Two layouts, fixed when the program is built (CMake option CONSOLE_INSTALLED_LAYOUT, which the
// package's build sets):
//   Portable: every file beside the executable (the settings file named after it). Builds, tests,
//             the demo and every copy of the program into a folder with its files.
//   Installed: the desktop's places. Settings, kiosk list and staff list from
//             $XDG_CONFIG_HOME/tolmar-facematch/ when the user has the file there, else from the
//             desk's folder (/etc/tolmar-facematch/), file by file; shipped data from
//             /usr/share/tolmar-facematch/; everything the console writes under
//             $XDG_STATE_HOME/tolmar-facematch/. The desk's and shipped folders are found from
//             the executable's real folder, so that an unpacked package runs where it lies.
namespace Platform {

enum class TLayout { Portable, Installed };

enum class TAppFile {
    Settings,      // tolmar_facematch.ini
    Kiosks,        // kiosks.xml
    Staff,         // staff.txt
    Translations,  // data/translations.xml
    Gong,          // gong.mp3
    WindowState,   // windows.json
    Logs,          // logs/
    RequestCopies, // json/
    Journal,       // journal/
    DeskOutbox,    // desk/ (desk journal lines waiting for the desk's server)
};

// Everything the answers depend on. CurrentLocationBase() fills it from the running program and
// its environment; tests fill it by hand.
struct TLocationBase {
    TLayout Layout = TLayout::Portable;
    QString ExecutableFilePath;
    // The installed layout's inputs: the variables as found (empty when unset), the home folder,
    // the desk's settings folder and the shipped data folder.
    QString Home;
    QString XdgConfigHome;
    QString XdgStateHome;
    QString XdgDataHome;
    QString SystemConfigDir;
    QString SharedDataDir;
};

// The layout this program was built for.
TLayout BuiltLayout();
TLocationBase CurrentLocationBase();

// The file's (or folder's) full path.
QString AppFilePath(TAppFile File, const TLocationBase& Base);
QString AppFilePath(TAppFile File);

// The folder that holds what the console writes: the executable's folder (portable) or
// $XDG_STATE_HOME/tolmar-facematch (installed; a relative or empty variable counts as unset).
QString StateDir(const TLocationBase& Base);
// The user's own settings folder, $XDG_CONFIG_HOME/tolmar-facematch (installed layout).
QString UserConfigDir(const TLocationBase& Base);
// The program folder the 1.0.0 launcher laid out: $XDG_DATA_HOME/tolmar-facematch.
QString FormerProgramDir(const TLocationBase& Base);

// Owner-only rights for what the console writes: logs and requests name customers.
constexpr int PRIVATE_FOLDER_MODE = 0700;
constexpr int PRIVATE_FILE_MODE = 0600;

// Makes the folder and any missing parent; each folder this call makes gets mode 0700 whatever
// the umask. Folders that were there keep their rights. True when the folder exists afterwards.
bool MakePrivateFolder(const QString& Path);
// Makes the folder alone, in a parent that must be there (a removed program folder is not made
// again), with mode 0700 whatever the umask. True when the folder exists afterwards.
bool MakePrivateSubfolder(const QString& Path);
// The files themselves are opened through Platform::OpenOwnFile and TOwnSaveFile (own_file.h):
// a file they make gets mode 0600, one that was there keeps its rights.

// What the start of the console found and did about its folders.
struct TStartFolders {
    // The state folder belongs to another user or others may write to it: nothing may be
    // written there and the console ends. Problem is the one line to show.
    bool Refused = false;
    QString Problem;
    // One line for the log, when files of the 1.0.0 program folder were moved; else empty.
    QString Moved;
};

// At every start of the installed layout: makes the state folder, refuses one that is not the
// user's alone, moves the files of the 1.0.0 program folder into their places (once), and sets
// the state folder, its folders and files to 0700 and 0600. The portable layout has nothing to
// do here. Never throws.
TStartFolders PrepareStartFolders(const TLocationBase& Base);

} // namespace Platform
