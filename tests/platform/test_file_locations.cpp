#include "platform/file_locations.h"
#include "platform/own_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Platform::TAppFile;
using Platform::TLayout;
using Platform::TLocationBase;

int ModeOf(const QString& Path) {
    struct stat Info {};
    if (::lstat(QFile::encodeName(Path).constData(), &Info) != 0)
        return -1;
    return static_cast<int>(Info.st_mode & 07777);
}

void WriteFile(const QString& Path, const QByteArray& Bytes = "x") {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
    File.write(Bytes);
}

// Runs a piece of a test under another umask and puts the old one back.
class TUmask {
public:
    explicit TUmask(mode_t Mask) : Old(::umask(Mask)) {}
    ~TUmask() { ::umask(Old); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t Old;
};

// --- Where each file is, in each layout --------------------------------------------------------

struct TPathCase {
    const char* Name;
    TLayout Layout;
    // The variables: nullptr is unset; the texts are taken as they are (relative ones too).
    const char* ConfigHome;
    const char* StateHome;
    // Which of the user's settings files exist in $XDG_CONFIG_HOME/tolmar-facematch (the desk's
    // folder has all three).
    bool UserSettings;
    bool UserKiosks;
    // Expected, with {home}, {exe}, {etc}, {share} for the folders.
    const char* Settings;
    const char* Kiosks;
    const char* Staff;
    const char* Translations;
    const char* Gong;
    const char* WindowState;
    const char* Logs;
    const char* RequestCopies;
    const char* Journal;
};

void PrintTo(const TPathCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

const TPathCase PATH_CASES[] = {
    // Portable: beside the executable, whatever the variables and whatever the user's folder has.
    {"portable", TLayout::Portable, nullptr, nullptr, false, false, "{exe}/Console.ini",
     "{exe}/kiosks.xml", "{exe}/staff.txt", "{exe}/data/translations.xml", "{exe}/gong.mp3",
     "{exe}/windows.json", "{exe}/logs", "{exe}/json", "{exe}/journal"},
    {"portable_ignores_xdg", TLayout::Portable, "{home}/cfg", "{home}/st", true, true,
     "{exe}/Console.ini", "{exe}/kiosks.xml", "{exe}/staff.txt", "{exe}/data/translations.xml",
     "{exe}/gong.mp3", "{exe}/windows.json", "{exe}/logs", "{exe}/json", "{exe}/journal"},
    // Installed, variables unset: the defaults under the home folder; settings only in /etc.
    {"installed_unset", TLayout::Installed, nullptr, nullptr, false, false,
     "{etc}/tolmar_facematch.ini", "{etc}/kiosks.xml", "{etc}/staff.txt",
     "{share}/data/translations.xml", "{share}/gong.mp3",
     "{home}/.local/state/tolmar-facematch/windows.json",
     "{home}/.local/state/tolmar-facematch/logs", "{home}/.local/state/tolmar-facematch/json",
     "{home}/.local/state/tolmar-facematch/journal"},
    // Installed, variables set: they are followed; the user's own settings file wins, file by
    // file (the user has a kiosk list only).
    {"installed_set_user_kiosks", TLayout::Installed, "{home}/cfg", "{home}/st", false, true,
     "{etc}/tolmar_facematch.ini", "{home}/cfg/tolmar-facematch/kiosks.xml", "{etc}/staff.txt",
     "{share}/data/translations.xml", "{share}/gong.mp3", "{home}/st/tolmar-facematch/windows.json",
     "{home}/st/tolmar-facematch/logs", "{home}/st/tolmar-facematch/json",
     "{home}/st/tolmar-facematch/journal"},
    {"installed_set_user_settings", TLayout::Installed, "{home}/cfg/", "{home}/st/", true, false,
     "{home}/cfg/tolmar-facematch/tolmar_facematch.ini", "{etc}/kiosks.xml", "{etc}/staff.txt",
     "{share}/data/translations.xml", "{share}/gong.mp3", "{home}/st/tolmar-facematch/windows.json",
     "{home}/st/tolmar-facematch/logs", "{home}/st/tolmar-facematch/json",
     "{home}/st/tolmar-facematch/journal"},
    // Relative or empty variables are invalid and count as unset: the user's settings are then
    // looked for in ~/.config.
    {"installed_relative", TLayout::Installed, "cfg", "st", true, true,
     "{home}/.config/tolmar-facematch/tolmar_facematch.ini",
     "{home}/.config/tolmar-facematch/kiosks.xml", "{etc}/staff.txt",
     "{share}/data/translations.xml", "{share}/gong.mp3",
     "{home}/.local/state/tolmar-facematch/windows.json",
     "{home}/.local/state/tolmar-facematch/logs", "{home}/.local/state/tolmar-facematch/json",
     "{home}/.local/state/tolmar-facematch/journal"},
    {"installed_empty", TLayout::Installed, "", "", false, false, "{etc}/tolmar_facematch.ini",
     "{etc}/kiosks.xml", "{etc}/staff.txt", "{share}/data/translations.xml", "{share}/gong.mp3",
     "{home}/.local/state/tolmar-facematch/windows.json",
     "{home}/.local/state/tolmar-facematch/logs", "{home}/.local/state/tolmar-facematch/json",
     "{home}/.local/state/tolmar-facematch/journal"},
};

class FileLocationsTest : public ::testing::TestWithParam<TPathCase> {};

TEST_P(FileLocationsTest, EachFileInItsPlace) {
    const TPathCase& Case = GetParam();
    QTemporaryDir Root;
    ASSERT_TRUE(Root.isValid());
    const QString Home = Root.path() + "/home";
    const QString Exe = Root.path() + "/opt/console";
    const QString Etc = Root.path() + "/etc/tolmar-facematch";
    const QString Share = Root.path() + "/share/tolmar-facematch";
    const auto Expand = [&](const char* Text) {
        QString Out = QString::fromUtf8(Text);
        Out.replace("{home}", Home).replace("{exe}", Exe).replace("{etc}", Etc);
        return Out.replace("{share}", Share);
    };
    TLocationBase Base;
    Base.Layout = Case.Layout;
    Base.ExecutableFilePath = Exe + "/Console.EXE";
    Base.Home = Home;
    Base.XdgConfigHome = Case.ConfigHome == nullptr ? QString() : Expand(Case.ConfigHome);
    Base.XdgStateHome = Case.StateHome == nullptr ? QString() : Expand(Case.StateHome);
    Base.SystemConfigDir = Etc;
    Base.SharedDataDir = Share;
    // The desk has every settings file; the user has what the case says, where the variable
    // (or the default) puts the user's folder.
    for (const char* Name : {"tolmar_facematch.ini", "kiosks.xml", "staff.txt"})
        WriteFile(Etc + "/" + Name);
    const QString Own = Platform::UserConfigDir(Base);
    if (Case.UserSettings)
        WriteFile(Own + "/tolmar_facematch.ini");
    if (Case.UserKiosks)
        WriteFile(Own + "/kiosks.xml");

    const std::pair<TAppFile, const char*> Expected[] = {
        {TAppFile::Settings, Case.Settings}, {TAppFile::Kiosks, Case.Kiosks},
        {TAppFile::Staff, Case.Staff},       {TAppFile::Translations, Case.Translations},
        {TAppFile::Gong, Case.Gong},         {TAppFile::WindowState, Case.WindowState},
        {TAppFile::Logs, Case.Logs},         {TAppFile::RequestCopies, Case.RequestCopies},
        {TAppFile::Journal, Case.Journal},
    };
    for (const auto& [File, Path] : Expected)
        EXPECT_EQ(Platform::AppFilePath(File, Base), Expand(Path))
            << "file " << static_cast<int>(File);
}

TEST(FileLocations, DeskOutboxLiesBesideTheJournalInTheStateFolder) {
    QTemporaryDir Root;
    for (const TLayout Layout : {TLayout::Portable, TLayout::Installed}) {
        TLocationBase Base;
        Base.Layout = Layout;
        Base.ExecutableFilePath = Root.path() + "/opt/console";
        Base.Home = Root.path() + "/home";
        EXPECT_EQ(Platform::AppFilePath(TAppFile::DeskOutbox, Base),
                  QFileInfo(Platform::AppFilePath(TAppFile::Journal, Base)).path() + "/desk");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileLocationsTest, ::testing::ValuesIn(PATH_CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FileLocations, SettingsInNeitherFolderNameTheDesksFile) {
    // Nothing anywhere: the desk's file is named, so that the log says which file was missing.
    QTemporaryDir Root;
    TLocationBase Base;
    Base.Layout = TLayout::Installed;
    Base.Home = Root.path();
    Base.SystemConfigDir = Root.path() + "/etc/tolmar-facematch";
    EXPECT_EQ(Platform::AppFilePath(TAppFile::Staff, Base),
              Root.path() + "/etc/tolmar-facematch/staff.txt");
    EXPECT_EQ(Platform::AppFilePath(TAppFile::Settings, Base),
              Root.path() + "/etc/tolmar-facematch/tolmar_facematch.ini");
}

TEST(FileLocations, FormerProgramFolderFollowsXdgDataHome) {
    // Where the 1.0.0 launcher laid out its folder: the variable when absolute, else the default.
    TLocationBase Base;
    Base.Layout = TLayout::Installed;
    Base.Home = "/home/op";
    EXPECT_EQ(Platform::FormerProgramDir(Base), "/home/op/.local/share/tolmar-facematch");
    Base.XdgDataHome = "/data/op";
    EXPECT_EQ(Platform::FormerProgramDir(Base), "/data/op/tolmar-facematch");
    Base.XdgDataHome = "data";
    EXPECT_EQ(Platform::FormerProgramDir(Base), "/home/op/.local/share/tolmar-facematch");
}

TEST(FileLocations, TheseTestsAreBuiltPortable) {
    // Every test beside this one relies on files beside a (pretended) executable.
    EXPECT_EQ(Platform::BuiltLayout(), TLayout::Portable);
    EXPECT_EQ(Platform::AppFilePath(TAppFile::Logs),
              QFileInfo(Platform::CurrentLocationBase().ExecutableFilePath).absolutePath() +
                  "/logs");
}

// --- Owner-only rights ---------------------------------------------------------------------------

TEST(PrivateFiles, FoldersAndFilesMadeAreTheOwnersAloneWhateverTheUmask) {
    const TUmask Open(0);
    QTemporaryDir Root;
    const QString Folder = Root.path() + "/a/b";
    ASSERT_TRUE(Platform::MakePrivateFolder(Folder));
    EXPECT_EQ(ModeOf(Root.path() + "/a"), 0700);
    EXPECT_EQ(ModeOf(Folder), 0700);

    const Platform::TOwnFile Appended =
        Platform::OpenOwnFile(Folder + "/day.jsonl", O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_GE(Appended.Fd, 0);
    EXPECT_EQ(::write(Appended.Fd, "line\n", 5), 5);
    ::close(Appended.Fd);
    EXPECT_EQ(ModeOf(Folder + "/day.jsonl"), 0600);

    QString Error;
    ASSERT_TRUE(Platform::SaveOwnFile(Folder + "/windows.json", "{}", false, Error));
    EXPECT_EQ(ModeOf(Folder + "/windows.json"), 0600);
}

TEST(PrivateFiles, ASubfolderIsMadeOnlyInAParentThatIsThere) {
    const TUmask Open(0);
    QTemporaryDir Root;
    EXPECT_FALSE(Platform::MakePrivateSubfolder(Root.path() + "/gone/logs"));
    EXPECT_FALSE(QFileInfo::exists(Root.path() + "/gone"));
    EXPECT_TRUE(Platform::MakePrivateSubfolder(Root.path() + "/logs"));
    EXPECT_EQ(ModeOf(Root.path() + "/logs"), 0700);
    EXPECT_TRUE(Platform::MakePrivateSubfolder(Root.path() + "/logs"));
}

TEST(PrivateFiles, WhatWasThereKeepsItsRights) {
    // A folder and files a group of operators shares (portable layout) stay shared.
    const TUmask Open(0);
    QTemporaryDir Root;
    const QString Shared = Root.path() + "/shared";
    ASSERT_TRUE(QDir().mkdir(Shared));
    ::chmod(QFile::encodeName(Shared).constData(), 0775);
    ASSERT_TRUE(Platform::MakePrivateFolder(Shared));
    EXPECT_EQ(ModeOf(Shared), 0775);

    WriteFile(Shared + "/windows.json", "[]");
    ::chmod(QFile::encodeName(Shared + "/windows.json").constData(), 0664);
    QString Error;
    ASSERT_TRUE(Platform::SaveOwnFile(Shared + "/windows.json", "{}", false, Error));
    EXPECT_EQ(ModeOf(Shared + "/windows.json"), 0664);
}

// --- The start of the installed layout
// ------------------------------------------------------------

class StartFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Root.isValid());
        Base.Layout = TLayout::Installed;
        Base.ExecutableFilePath = Root.path() + "/usr/libexec/tolmar-facematch/tolmar_facematch";
        Base.Home = Root.path() + "/home";
        Base.SystemConfigDir = Root.path() + "/etc/tolmar-facematch";
        Base.SharedDataDir = Root.path() + "/usr/share/tolmar-facematch";
        QDir().mkpath(Base.Home);
        for (const char* Name : {"tolmar_facematch.ini", "kiosks.xml", "staff.txt"})
            WriteFile(Base.SystemConfigDir + "/" + Name);
        WriteFile(Base.SharedDataDir + "/gong.mp3");
        WriteFile(Base.SharedDataDir + "/data/translations.xml");
        State = Platform::StateDir(Base);
    }

    // The folder the 1.0.0 launcher left: the program's copy, links to the desk's and the
    // shipped files, the written files, and a kiosk list the operator made their own.
    QString LayOutFormerFolder() {
        const QString Former = Base.Home + "/.local/share/tolmar-facematch";
        QDir().mkpath(Former);
        WriteFile(Former + "/tolmar_facematch", "program");
        WriteFile(Former + "/.tolmar_facematch.Ab12Cd", "half a copy");
        for (const char* Name : {"tolmar_facematch.ini", "staff.txt"})
            QFile::link(Base.SystemConfigDir + "/" + Name, Former + "/" + Name);
        QFile::link(Base.SharedDataDir + "/gong.mp3", Former + "/gong.mp3");
        QFile::link(Base.SharedDataDir + "/data", Former + "/data");
        WriteFile(Former + "/kiosks.xml", "<own/>");
        WriteFile(Former + "/windows.json", "{}");
        WriteFile(Former + "/logs/2026-12-01_10.00.00_tolmar_facematch.log", "log");
        WriteFile(Former + "/journal/2026-12-01.jsonl", "{}\n");
        WriteFile(Former + "/json/2026-12-01_10.00.00_facematch.json", "{}");
        return Former;
    }

    QTemporaryDir Root;
    TLocationBase Base;
    QString State;
};

TEST_F(StartFoldersTest, PortableLayoutHasNothingToDo) {
    Base.Layout = TLayout::Portable;
    const Platform::TStartFolders Result = Platform::PrepareStartFolders(Base);
    EXPECT_FALSE(Result.Refused);
    EXPECT_TRUE(Result.Moved.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Base.Home + "/.local"));
}

TEST_F(StartFoldersTest, MakesThePrivateStateFolder) {
    const TUmask Open(0);
    const Platform::TStartFolders Result = Platform::PrepareStartFolders(Base);
    EXPECT_FALSE(Result.Refused) << Result.Problem.toStdString();
    EXPECT_TRUE(Result.Moved.isEmpty());
    EXPECT_EQ(ModeOf(State), 0700);
    EXPECT_EQ(ModeOf(Base.Home + "/.local/state"), 0700);
}

TEST_F(StartFoldersTest, SetsTheRightsOfWhatIsThereAtEveryStart) {
    // A folder and files the user made by hand, or an older program left, readable by all.
    const TUmask Usual(022);
    WriteFile(State + "/logs/old.log");
    WriteFile(State + "/journal/2026-12-15.jsonl");
    WriteFile(State + "/windows.json");
    for (const QString& Path : {State, State + "/logs", State + "/journal"})
        ::chmod(QFile::encodeName(Path).constData(), 0755);
    const QString Elsewhere = Root.path() + "/elsewhere.txt";
    WriteFile(Elsewhere);
    ::chmod(QFile::encodeName(Elsewhere).constData(), 0644);
    QFile::link(Elsewhere, State + "/logs/link.log");

    EXPECT_FALSE(Platform::PrepareStartFolders(Base).Refused);
    EXPECT_EQ(ModeOf(State), 0700);
    EXPECT_EQ(ModeOf(State + "/logs"), 0700);
    EXPECT_EQ(ModeOf(State + "/journal"), 0700);
    EXPECT_EQ(ModeOf(State + "/logs/old.log"), 0600);
    EXPECT_EQ(ModeOf(State + "/journal/2026-12-15.jsonl"), 0600);
    EXPECT_EQ(ModeOf(State + "/windows.json"), 0600);
    // A link is not followed.
    EXPECT_EQ(ModeOf(Elsewhere), 0644);
}

TEST_F(StartFoldersTest, RefusesAStateFolderOthersMayWriteTo) {
    QDir().mkpath(State);
    ::chmod(QFile::encodeName(State).constData(), 0777);
    const Platform::TStartFolders Result = Platform::PrepareStartFolders(Base);
    EXPECT_TRUE(Result.Refused);
    EXPECT_TRUE(Result.Problem.contains(State)) << Result.Problem.toStdString();
    EXPECT_TRUE(Result.Problem.contains("открыта для записи")) << Result.Problem.toStdString();
    EXPECT_EQ(ModeOf(State), 0777);
    EXPECT_TRUE(QDir(State).isEmpty());
}

TEST_F(StartFoldersTest, RefusesAStateFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    QDir().mkpath(State);
    ::chmod(QFile::encodeName(State).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(State).constData(), 65534, 65534), 0);
    const Platform::TStartFolders Result = Platform::PrepareStartFolders(Base);
    EXPECT_TRUE(Result.Refused);
    EXPECT_TRUE(Result.Problem.contains("другому пользователю")) << Result.Problem.toStdString();
    EXPECT_TRUE(QDir(State).isEmpty());
}

TEST_F(StartFoldersTest, RefusesAStateFolderInAFolderOthersMayWriteTo) {
    // $XDG_STATE_HOME on a shared folder open to all (and not sticky): the folder could be swapped.
    const QString Shared = Root.path() + "/shared";
    QDir().mkpath(Shared);
    ::chmod(QFile::encodeName(Shared).constData(), 0777);
    Base.XdgStateHome = Shared;
    const Platform::TStartFolders Result = Platform::PrepareStartFolders(Base);
    EXPECT_TRUE(Result.Refused);
    EXPECT_TRUE(QDir(Shared).isEmpty());
    // Sticky, as /tmp is: each user's folder is their own.
    ::chmod(QFile::encodeName(Shared).constData(), 01777);
    EXPECT_FALSE(Platform::PrepareStartFolders(Base).Refused);
    EXPECT_EQ(ModeOf(Shared + "/tolmar-facematch"), 0700);
}

TEST_F(StartFoldersTest, MovesTheFormerProgramFolderOnce) {
    const TUmask Usual(022);
    const QString Former = LayOutFormerFolder();
    const Platform::TStartFolders First = Platform::PrepareStartFolders(Base);
    ASSERT_FALSE(First.Refused);
    // One line names the old folder and the new places.
    EXPECT_TRUE(First.Moved.contains(Former)) << First.Moved.toStdString();
    EXPECT_TRUE(First.Moved.contains(State)) << First.Moved.toStdString();
    EXPECT_TRUE(First.Moved.contains(Platform::UserConfigDir(Base))) << First.Moved.toStdString();
    // The written files, in the state folder, private.
    const auto Read = [](const QString& Path) {
        QFile File(Path);
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("(missing)");
    };
    EXPECT_EQ(Read(State + "/windows.json"), "{}");
    EXPECT_EQ(Read(State + "/logs/2026-12-01_10.00.00_tolmar_facematch.log"), "log");
    EXPECT_EQ(Read(State + "/journal/2026-12-01.jsonl"), "{}\n");
    EXPECT_EQ(Read(State + "/json/2026-12-01_10.00.00_facematch.json"), "{}");
    EXPECT_EQ(ModeOf(State + "/logs"), 0700);
    EXPECT_EQ(ModeOf(State + "/windows.json"), 0600);
    // The operator's own kiosk list is now the user's settings file, and is found there; the
    // links to the desk's files are gone and the desk's files are what is read.
    EXPECT_EQ(Read(Platform::UserConfigDir(Base) + "/kiosks.xml"), "<own/>");
    EXPECT_EQ(Platform::AppFilePath(TAppFile::Kiosks, Base),
              Platform::UserConfigDir(Base) + "/kiosks.xml");
    EXPECT_EQ(Platform::AppFilePath(TAppFile::Staff, Base), Base.SystemConfigDir + "/staff.txt");
    EXPECT_FALSE(QFileInfo::exists(Platform::UserConfigDir(Base) + "/staff.txt"));
    // The copy, the half copy, the links and the folder are gone; the desk's files are not.
    EXPECT_FALSE(QFileInfo::exists(Former));
    EXPECT_TRUE(QFileInfo::exists(Base.SystemConfigDir + "/staff.txt"));
    EXPECT_TRUE(QFileInfo::exists(Base.SharedDataDir + "/gong.mp3"));

    // Once: the next start has nothing to say.
    EXPECT_TRUE(Platform::PrepareStartFolders(Base).Moved.isEmpty());
}

TEST_F(StartFoldersTest, WhatTheNewPlaceHasWins) {
    const QString Former = LayOutFormerFolder();
    WriteFile(State + "/windows.json", "[new]");
    WriteFile(Platform::UserConfigDir(Base) + "/kiosks.xml", "<newer/>");
    const Platform::TStartFolders Result = Platform::PrepareStartFolders(Base);
    EXPECT_TRUE(Result.Moved.contains("оставлено на месте")) << Result.Moved.toStdString();
    QFile Window(State + "/windows.json");
    ASSERT_TRUE(Window.open(QIODevice::ReadOnly));
    EXPECT_EQ(Window.readAll(), "[new]");
    // Nothing of the operator's is lost: the old copies stay in the old folder.
    EXPECT_TRUE(QFileInfo::exists(Former + "/windows.json"));
    EXPECT_TRUE(QFileInfo::exists(Former + "/kiosks.xml"));
    EXPECT_FALSE(QFileInfo::exists(Former + "/tolmar_facematch"));
    EXPECT_TRUE(QFileInfo::exists(State + "/logs/2026-12-01_10.00.00_tolmar_facematch.log"));
}

TEST_F(StartFoldersTest, AFolderWithoutTheFormerProgramIsNotTouched) {
    // Something else the user keeps in ~/.local/share/tolmar-facematch.
    const QString Folder = Base.Home + "/.local/share/tolmar-facematch";
    WriteFile(Folder + "/windows.json", "{}");
    EXPECT_TRUE(Platform::PrepareStartFolders(Base).Moved.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Folder + "/windows.json"));
    EXPECT_FALSE(QFileInfo::exists(State + "/windows.json"));
}

} // namespace
