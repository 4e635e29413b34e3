#include "file_locations.h"

#include "app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

const QString APP_FOLDER = QStringLiteral("tolmar-facematch");
// The settings file's name in the installed layout (the desk's conffile has it too).
const QString SETTINGS_NAME = QStringLiteral("tolmar_facematch.ini");
// What the console writes into the state folder.
const QStringList STATE_FOLDERS = {QStringLiteral("logs"), QStringLiteral("json"),
                                   QStringLiteral("journal")};
const QString WINDOW_STATE_NAME = QStringLiteral("windows.json");
const QStringList CONFIG_NAMES = {SETTINGS_NAME, QStringLiteral("kiosks.xml"),
                                  QStringLiteral("staff.txt")};

QString Join(const QString& Dir, const QString& Name) {
    return Dir + QLatin1Char('/') + Name;
}

// A base folder after the XDG base-directory rules: the variable when it holds an absolute path,
// else the default under the home folder.
QString XdgBase(const QString& Variable, const QString& Home, const QString& Default) {
    if (Variable.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(Variable);
    return QDir::cleanPath(Home + QLatin1Char('/') + Default);
}

// The settings file of the portable layout: the executable's name with every ".exe" (any letter
// case) replaced by ".ini", or ".ini" appended.
QString PortableSettingsName(const QString& ExecutableName) {
    QString Name = ExecutableName;
    static const QRegularExpression Exe(QStringLiteral("\\.exe"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (Name.contains(Exe))
        Name.replace(Exe, QStringLiteral(".ini"));
    else
        Name += QStringLiteral(".ini");
    return Name;
}

QString PortablePath(TAppFile File, const TLocationBase& Base) {
    const QFileInfo Exe(Base.ExecutableFilePath);
    const QString Dir = Exe.absolutePath();
    switch (File) {
    case TAppFile::Settings:
        return Join(Dir, PortableSettingsName(Exe.fileName()));
    case TAppFile::Kiosks:
        return Join(Dir, QStringLiteral("kiosks.xml"));
    case TAppFile::Staff:
        return Join(Dir, QStringLiteral("staff.txt"));
    case TAppFile::Translations:
        return Join(Dir, QStringLiteral("data/translations.xml"));
    case TAppFile::Gong:
        return Join(Dir, QStringLiteral("gong.mp3"));
    case TAppFile::WindowState:
        return Join(Dir, WINDOW_STATE_NAME);
    case TAppFile::Logs:
        return Join(Dir, QStringLiteral("logs"));
    case TAppFile::RequestCopies:
        return Join(Dir, QStringLiteral("json"));
    case TAppFile::Journal:
        return Join(Dir, QStringLiteral("journal"));
    case TAppFile::DeskOutbox:
        return Join(Dir, QStringLiteral("desk"));
    }
    return Dir;
}

// A settings file of the installed layout: the user's own when there is one, else the desk's.
QString ConfigFile(const TLocationBase& Base, const QString& Name) {
    const QString Own = Join(UserConfigDir(Base), Name);
    return QFileInfo::exists(Own) ? Own : Join(QDir::cleanPath(Base.SystemConfigDir), Name);
}

QString InstalledPath(TAppFile File, const TLocationBase& Base) {
    const QString State = StateDir(Base);
    const QString Shared = QDir::cleanPath(Base.SharedDataDir);
    switch (File) {
    case TAppFile::Settings:
        return ConfigFile(Base, SETTINGS_NAME);
    case TAppFile::Kiosks:
        return ConfigFile(Base, QStringLiteral("kiosks.xml"));
    case TAppFile::Staff:
        return ConfigFile(Base, QStringLiteral("staff.txt"));
    case TAppFile::Translations:
        return Join(Shared, QStringLiteral("data/translations.xml"));
    case TAppFile::Gong:
        return Join(Shared, QStringLiteral("gong.mp3"));
    case TAppFile::WindowState:
        return Join(State, WINDOW_STATE_NAME);
    case TAppFile::Logs:
        return Join(State, QStringLiteral("logs"));
    case TAppFile::RequestCopies:
        return Join(State, QStringLiteral("json"));
    case TAppFile::Journal:
        return Join(State, QStringLiteral("journal"));
    case TAppFile::DeskOutbox:
        return Join(State, QStringLiteral("desk"));
    }
    return State;
}

QString HomeFolder() {
    const QString Home = qEnvironmentVariable("HOME");
    if (Home.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(Home);
    if (const passwd* Entry = ::getpwuid(::geteuid()); Entry != nullptr && Entry->pw_dir != nullptr)
        return QDir::cleanPath(QString::fromLocal8Bit(Entry->pw_dir));
    return QDir::rootPath();
}

QByteArray Native(const QString& Path) {
    return QFile::encodeName(Path);
}

// lstat: a link is looked at, never followed.
bool LinkStat(const QString& Path, struct stat& Info) {
    return ::lstat(Native(Path).constData(), &Info) == 0;
}

bool IsOwnedRegular(const struct stat& Info) {
    return S_ISREG(Info.st_mode) && Info.st_uid == ::geteuid();
}

bool IsOwnedFolder(const struct stat& Info) {
    return S_ISDIR(Info.st_mode) && Info.st_uid == ::geteuid();
}

// Never through a link: one put in place between a check and the change would lead the change
// to another file.
void SetMode(const QString& Path, int Mode) {
    (void)::fchmodat(AT_FDCWD, Native(Path).constData(), static_cast<mode_t>(Mode),
                     AT_SYMLINK_NOFOLLOW);
}

// The state folder's own folders 0700 and their files (and the window-state file) 0600. Links
// and what belongs to others are left alone: a link would lead the change elsewhere.
void MakeStatePrivate(const QString& State) {
    struct stat Info {};
    for (const QString& Name : STATE_FOLDERS) {
        const QString Folder = Join(State, Name);
        if (!LinkStat(Folder, Info) || !IsOwnedFolder(Info))
            continue;
        SetMode(Folder, PRIVATE_FOLDER_MODE);
        const QStringList Files = QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& File : Files) {
            const QString Path = Join(Folder, File);
            if (LinkStat(Path, Info) && IsOwnedRegular(Info))
                SetMode(Path, PRIVATE_FILE_MODE);
        }
    }
    const QString Window = Join(State, WINDOW_STATE_NAME);
    if (LinkStat(Window, Info) && IsOwnedRegular(Info))
        SetMode(Window, PRIVATE_FILE_MODE);
}

// Moves a file or folder, also to another file system (copied, then removed). A folder is moved
// with the files right inside it (the console's folders have no deeper levels).
bool MoveEntry(const QString& From, const QString& To) {
    if (::rename(Native(From).constData(), Native(To).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    const QFileInfo Info(From);
    if (Info.isFile())
        return QFile::copy(From, To) && QFile::remove(From);
    if (!Info.isDir() || !MakePrivateFolder(To))
        return false;
    bool Ok = true;
    const QStringList Files = QDir(From).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& File : Files) {
        const QString Target = Join(To, File);
        Ok = !QFileInfo::exists(Target) && QFile::copy(Join(From, File), Target) &&
             QFile::remove(Join(From, File)) && Ok;
    }
    return Ok && QDir().rmdir(From);
}

// Two paths name the same file (links and ".." resolved).
bool SameFile(const QString& A, const QString& B) {
    const QString Left = QFileInfo(A).canonicalFilePath();
    return !Left.isEmpty() && Left == QFileInfo(B).canonicalFilePath();
}

// The 1.0.0 launcher ran a copy of the program in $XDG_DATA_HOME/tolmar-facematch, with links to
// the shipped files and the desk's settings, and the program wrote beside itself. Its written
// files move into the state folder, settings the user made their own (a file in place of the
// link) into the user's settings folder; the copy, its leftovers and the links go. Whatever is
// already in the new place stays, and so does its old counterpart.
QString MoveFormerFolder(const TLocationBase& Base, const QString& State) {
    const QString Former = FormerProgramDir(Base);
    struct stat Info {};
    if (!LinkStat(Join(Former, QStringLiteral("tolmar_facematch")), Info) ||
        !IsOwnedRegular(Info) || !LinkStat(Former, Info) || !IsOwnedFolder(Info))
        return QString();
    QStringList ToState;
    QStringList ToConfig;
    QStringList Kept;
    for (const QString& Name : STATE_FOLDERS + QStringList{WINDOW_STATE_NAME}) {
        const QString From = Join(Former, Name);
        if (!LinkStat(From, Info))
            continue;
        const QString To = Join(State, Name);
        if (!QFileInfo::exists(To) && MoveEntry(From, To))
            ToState.append(Name);
        else
            Kept.append(Name);
    }
    const QString OwnConfig = UserConfigDir(Base);
    for (const QString& Name : CONFIG_NAMES) {
        const QString From = Join(Former, Name);
        if (!LinkStat(From, Info))
            continue;
        if (S_ISLNK(Info.st_mode) &&
            (!QFileInfo::exists(From) || SameFile(From, Join(Base.SystemConfigDir, Name)))) {
            QFile::remove(From); // the launcher's link to the desk's file
            continue;
        }
        const QString To = Join(OwnConfig, Name);
        if (!QFileInfo::exists(To) && MakePrivateFolder(OwnConfig) && MoveEntry(From, To))
            ToConfig.append(Name);
        else
            Kept.append(Name);
    }
    for (const QString& Name : {QStringLiteral("data"), QStringLiteral("gong.mp3")}) {
        const QString Link = Join(Former, Name);
        if (LinkStat(Link, Info) && S_ISLNK(Info.st_mode))
            QFile::remove(Link);
    }
    // The copy of the program, and copies the launcher left half made.
    const QStringList Copies = QDir(Former).entryList({QStringLiteral(".tolmar_facematch.*")},
                                                      QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& Copy : Copies)
        QFile::remove(Join(Former, Copy));
    QFile::remove(Join(Former, QStringLiteral("tolmar_facematch")));
    const bool Emptied = QDir().rmdir(Former);

    QString Line = QStringLiteral("Файлы версии 1.0.0 из папки ") + Former + QLatin1Char(':');
    if (!ToState.isEmpty())
        Line += QStringLiteral(" в папку ") + State + QStringLiteral(" перенесено: ") +
                ToState.join(QStringLiteral(", ")) + QLatin1Char(';');
    if (!ToConfig.isEmpty())
        Line += QStringLiteral(" в папку ") + OwnConfig + QStringLiteral(" перенесено: ") +
                ToConfig.join(QStringLiteral(", ")) + QLatin1Char(';');
    if (!Kept.isEmpty())
        Line += QStringLiteral(" оставлено на месте (в новом месте есть файл с тем же именем): ") +
                Kept.join(QStringLiteral(", ")) + QLatin1Char(';');
    Line += Emptied ? QStringLiteral(" копия программы, ссылки и сама папка удалены")
                    : QStringLiteral(" копия программы и ссылки удалены");
    return Line;
}

} // namespace

TLayout BuiltLayout() {
    return CONSOLE_INSTALLED_LAYOUT ? TLayout::Installed : TLayout::Portable;
}

TLocationBase CurrentLocationBase() {
    TLocationBase Base;
    Base.Layout = BuiltLayout();
    Base.ExecutableFilePath = ExecutableFilePath();
    if (Base.Layout == TLayout::Installed) {
        const QString ProgramDir = QFileInfo(Base.ExecutableFilePath).absolutePath();
        Base.Home = HomeFolder();
        Base.XdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        Base.XdgStateHome = qEnvironmentVariable("XDG_STATE_HOME");
        Base.XdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
        Base.SystemConfigDir = QDir::cleanPath(ProgramDir + QLatin1Char('/') +
                                               QStringLiteral(CONSOLE_PROGRAM_TO_CONF));
        Base.SharedDataDir = QDir::cleanPath(ProgramDir + QLatin1Char('/') +
                                             QStringLiteral(CONSOLE_PROGRAM_TO_SHARE));
    }
    return Base;
}

QString AppFilePath(TAppFile File, const TLocationBase& Base) {
    return Base.Layout == TLayout::Installed ? InstalledPath(File, Base) : PortablePath(File, Base);
}

QString AppFilePath(TAppFile File) {
    return AppFilePath(File, CurrentLocationBase());
}

QString StateDir(const TLocationBase& Base) {
    if (Base.Layout == TLayout::Portable)
        return QFileInfo(Base.ExecutableFilePath).absolutePath();
    return Join(XdgBase(Base.XdgStateHome, Base.Home, QStringLiteral(".local/state")), APP_FOLDER);
}

QString UserConfigDir(const TLocationBase& Base) {
    return Join(XdgBase(Base.XdgConfigHome, Base.Home, QStringLiteral(".config")), APP_FOLDER);
}

QString FormerProgramDir(const TLocationBase& Base) {
    return Join(XdgBase(Base.XdgDataHome, Base.Home, QStringLiteral(".local/share")), APP_FOLDER);
}

bool MakePrivateFolder(const QString& Path) {
    const QString Clean = QDir::cleanPath(QDir(Path).absolutePath());
    if (QFileInfo(Clean).isDir())
        return true;
    // The missing levels, top down; each made one gets its mode set, whatever the umask.
    QStringList Missing;
    for (QString Level = Clean; !QFileInfo::exists(Level) && Level != QDir::rootPath();
         Level = QFileInfo(Level).absolutePath())
        Missing.prepend(Level);
    for (const QString& Level : Missing) {
        const QByteArray Name = Native(Level);
        if (::mkdir(Name.constData(), PRIVATE_FOLDER_MODE) == 0)
            (void)::chmod(Name.constData(), PRIVATE_FOLDER_MODE);
        else if (errno != EEXIST)
            return false;
    }
    return QFileInfo(Clean).isDir();
}

bool MakePrivateSubfolder(const QString& Path) {
    const QByteArray Name = Native(Path);
    if (::mkdir(Name.constData(), PRIVATE_FOLDER_MODE) == 0)
        (void)::chmod(Name.constData(), PRIVATE_FOLDER_MODE);
    return QFileInfo(Path).isDir();
}

TStartFolders PrepareStartFolders(const TLocationBase& Base) {
    TStartFolders Result;
    if (Base.Layout != TLayout::Installed)
        return Result;
    const QString State = StateDir(Base);
    const QString Parent = QFileInfo(State).absolutePath();
    const auto Refuse = [&Result](const QString& Folder, const QString& Why) {
        Result.Refused = true;
        Result.Problem = QStringLiteral("Папка ") + Folder + Why +
                         QStringLiteral(": консоль не запущена. Удалите папку или задайте "
                                        "XDG_STATE_HOME с папкой, доступной только вам.");
        return Result;
    };
    // Others could swap the console's folder in a folder they may write to, unless it is sticky
    // (as /tmp is).
    MakePrivateFolder(Parent);
    struct stat Info {};
    if (::stat(Native(Parent).constData(), &Info) == 0 && (Info.st_mode & S_ISVTX) == 0 &&
        ((Info.st_mode & S_IWOTH) != 0 ||
         ((Info.st_mode & S_IWGRP) != 0 && Info.st_uid != ::geteuid())))
        return Refuse(Parent, QStringLiteral(" открыта для записи другим пользователям"));
    MakePrivateFolder(State);
    if (::stat(Native(State).constData(), &Info) != 0)
        return Result; // nothing to write into: each save reports its own failure
    if (!S_ISDIR(Info.st_mode) || Info.st_uid != ::geteuid())
        return Refuse(State, QStringLiteral(" принадлежит другому пользователю"));
    if ((Info.st_mode & 022) != 0)
        return Refuse(State, QStringLiteral(" открыта для записи другим пользователям"));
    SetMode(State, PRIVATE_FOLDER_MODE);
    try {
        Result.Moved = MoveFormerFolder(Base, State);
    } catch (...) {
        Result.Moved.clear(); // the old folder stays as it is; the console starts all the same
    }
    MakeStatePrivate(State);
    return Result;
}

} // namespace Platform
