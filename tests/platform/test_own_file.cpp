// Files the console writes are opened only as its user's own regular files: a link, a fifo, a
// folder or another user's file in a file's place is refused, and nothing outside is touched.
#include "platform/own_file.h"
#include "platform/planted_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Planted::OTHER_USER;
using Planted::TPlant;
using Platform::TOwnFile;

QByteArray Native(const QString& Path) {
    return QFile::encodeName(Path);
}

void WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << Path.toStdString();
    ASSERT_EQ(File.write(Bytes), Bytes.size());
}

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

int ModeOf(const QString& Path) {
    struct stat Info {};
    return ::lstat(Native(Path).constData(), &Info) == 0 ? static_cast<int>(Info.st_mode & 07777)
                                                         : -1;
}

class TUmask {
public:
    explicit TUmask(mode_t Mask) : Old(::umask(Mask)) {}
    ~TUmask() { ::umask(Old); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t Old;
};

// A folder with a file's place (Place), and a folder of the user's elsewhere.
class OwnFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Root.isValid());
        ASSERT_TRUE(QDir().mkdir(Root.filePath(QStringLiteral("shared"))));
        Place = Root.filePath(QStringLiteral("shared/2026-12-15.jsonl"));
    }

    bool PlantAt(const QString& Path, TPlant Plant) { return Elsewhere.PlantAt(Path, Plant); }
    void ExpectUntouched(const QString& Path, TPlant Plant) {
        Elsewhere.ExpectUntouched(Path, Plant);
    }

    QTemporaryDir Root;
    QString Place;
    Planted::TElsewhere Elsewhere;
};

const TPlant PLANTS[] = {TPlant::LinkToOwnFile, TPlant::DanglingLink, TPlant::Fifo, TPlant::Folder,
                         TPlant::OtherUsersFile};

TEST_F(OwnFileTest, EveryOpenRefusesWhatIsNotTheUsersOwnFile) {
    struct TOpen {
        const char* Name;
        int Flags;
    };
    const TOpen Opens[] = {
        {"append", O_WRONLY | O_APPEND},
        {"append or make", O_WRONLY | O_APPEND | O_CREAT},
        {"make new", O_WRONLY | O_CREAT | O_EXCL},
        {"rewrite", O_WRONLY | O_CREAT | O_TRUNC},
        {"read and append", O_RDWR | O_APPEND | O_CREAT},
    };
    for (const TPlant Plant : Planted::ALL) {
        for (const TOpen& Open : Opens) {
            SCOPED_TRACE(std::string(Planted::Name(Plant)) + ", " + Open.Name);
            Planted::TElsewhere::Clear(Place);
            if (!PlantAt(Place, Plant)) {
                ASSERT_EQ(Plant, TPlant::OtherUsersFile);
                GTEST_SKIP() << "giving a file to another user needs root";
            }
            const TOwnFile File = Platform::OpenOwnFile(Place, Open.Flags);
            EXPECT_EQ(File.Fd, -1);
            if (File.Fd >= 0) {
                (void)::write(File.Fd, "decision\n", 9);
                ::close(File.Fd);
            }
            EXPECT_TRUE(File.Refused);
            EXPECT_FALSE(File.Created);
            EXPECT_TRUE(File.Error.startsWith(Place + QStringLiteral(": запись отклонена: ")))
                << File.Error.toStdString();
            ExpectUntouched(Place, Plant);
        }
    }
}

// A reader holds the fifo open, so the open itself succeeds: the descriptor is what refuses it.
TEST_F(OwnFileTest, AFifoWithAReaderIsRefusedOnItsDescriptor) {
    ASSERT_TRUE(PlantAt(Place, TPlant::Fifo));
    const int Reader = ::open(Native(Place).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(Reader, 0);
    const TOwnFile File = Platform::OpenOwnFile(Place, O_WRONLY | O_APPEND | O_CREAT);
    EXPECT_EQ(File.Fd, -1);
    EXPECT_TRUE(File.Refused);
    EXPECT_EQ(File.Errno, EPERM);
    EXPECT_EQ(File.Error,
              Place + QStringLiteral(": запись отклонена: на месте файла канал (FIFO)"));
    char Byte = 0;
    EXPECT_LE(::read(Reader, &Byte, 1), 0);
    ::close(Reader);
}

TEST_F(OwnFileTest, TheWhyNamesWhatStoodThere) {
    struct TCase {
        TPlant Plant;
        QString Why;
    };
    const TCase Cases[] = {
        {TPlant::LinkToOwnFile, QStringLiteral("на месте файла символическая ссылка")},
        {TPlant::DanglingLink, QStringLiteral("на месте файла символическая ссылка")},
        {TPlant::Fifo, QStringLiteral("на месте файла канал (FIFO)")},
        {TPlant::Folder, QStringLiteral("на месте файла папка")},
        {TPlant::OtherUsersFile,
         QStringLiteral("файл принадлежит другому пользователю (uid %1)").arg(OTHER_USER)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Planted::Name(Case.Plant));
        const QString Path = Place + QString::number(static_cast<int>(Case.Plant));
        if (!PlantAt(Path, Case.Plant))
            continue; // another user's file, without root
        const QString Expected = Path + QStringLiteral(": запись отклонена: ") + Case.Why;
        EXPECT_EQ(Platform::OpenOwnFile(Path, O_WRONLY | O_APPEND | O_CREAT).Error, Expected);
        struct stat Info {};
        QString Why;
        EXPECT_EQ(Platform::LookAtOwnPlace(Path, Info, Why), Platform::TOwnPlace::Refused);
        EXPECT_EQ(Why, Expected);
    }
}

TEST_F(OwnFileTest, TheUsersOwnFileIsAppendedToAndANewOneIsTheirsAlone) {
    const TUmask Open(0);
    TOwnFile File = Platform::OpenOwnFile(Place, O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_GE(File.Fd, 0) << File.Error.toStdString();
    EXPECT_TRUE(File.Created);
    EXPECT_EQ(::write(File.Fd, "one\n", 4), 4);
    ::close(File.Fd);
    EXPECT_EQ(ModeOf(Place), 0600);

    // Made by someone else of the group's account, or shared on purpose: it keeps its rights.
    ASSERT_EQ(::chmod(Native(Place).constData(), 0660), 0);
    File = Platform::OpenOwnFile(Place, O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_GE(File.Fd, 0) << File.Error.toStdString();
    EXPECT_FALSE(File.Created);
    // Blocking again: a write waits for room rather than failing half-way.
    EXPECT_EQ(::fcntl(File.Fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(File.Fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::write(File.Fd, "two\n", 4), 4);
    ::close(File.Fd);
    EXPECT_EQ(ReadFile(Place), "one\ntwo\n");
    EXPECT_EQ(ModeOf(Place), 0660);

    File = Platform::OpenOwnFile(Place, O_WRONLY | O_TRUNC);
    ASSERT_GE(File.Fd, 0) << File.Error.toStdString();
    ::close(File.Fd);
    EXPECT_EQ(ReadFile(Place), "");

    File = Platform::OpenOwnFile(Place, O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_EQ(File.Fd, -1);
    EXPECT_EQ(File.Errno, EEXIST);
    EXPECT_FALSE(File.Refused);
}

TEST_F(OwnFileTest, AFileThatCannotBeOpenedIsAFailureNotARefusal) {
    const TOwnFile File =
        Platform::OpenOwnFile(Root.filePath(QStringLiteral("gone/day.jsonl")), O_WRONLY | O_CREAT);
    EXPECT_EQ(File.Fd, -1);
    EXPECT_FALSE(File.Refused);
    EXPECT_EQ(File.Errno, ENOENT);
    EXPECT_TRUE(File.Error.startsWith(Root.filePath(QStringLiteral("gone/day.jsonl: "))));
}

// --- Whole files replaced
// -------------------------------------------------------------------------

QStringList Entries(const QString& Folder) {
    return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

TEST_F(OwnFileTest, ASaveReplacesTheUsersOwnFileAndKeepsItsRights) {
    const TUmask Open(0);
    const QString Shared = Root.filePath(QStringLiteral("shared"));
    const QString Path = Shared + QStringLiteral("/windows.json");
    QString Error;
    ASSERT_TRUE(Platform::SaveOwnFile(Path, "{}", false, Error)) << Error.toStdString();
    EXPECT_EQ(ModeOf(Path), 0600);
    ASSERT_EQ(::chmod(Native(Path).constData(), 0664), 0);
    ASSERT_TRUE(Platform::SaveOwnFile(Path, "{\"windows\":[]}", false, Error));
    EXPECT_EQ(ReadFile(Path), "{\"windows\":[]}");
    EXPECT_EQ(ModeOf(Path), 0664);
    EXPECT_EQ(Entries(Shared), QStringList{QStringLiteral("windows.json")});
}

TEST_F(OwnFileTest, ASaveRefusesWhatIsNotTheUsersOwnFileAndLeavesNothingBehind) {
    const QString Shared = Root.filePath(QStringLiteral("shared"));
    for (const TPlant Plant : Planted::ALL) {
        for (const bool InPlace : {false, true}) {
            SCOPED_TRACE(std::string(Planted::Name(Plant)) + (InPlace ? ", in place" : ""));
            Planted::TElsewhere::Clear(Place);
            if (!PlantAt(Place, Plant))
                continue; // another user's file, without root
            QString Error;
            EXPECT_FALSE(Platform::SaveOwnFile(Place, "decision\n", InPlace, Error));
            EXPECT_TRUE(Error.startsWith(Place + QStringLiteral(": запись отклонена: ")))
                << Error.toStdString();
            ExpectUntouched(Place, Plant);
            EXPECT_EQ(Entries(Shared), QStringList{QFileInfo(Place).fileName()});
        }
    }
}

// A link put in the file's place after the save began is refused when the new copy is to take
// the file's place; the new copy goes.
TEST_F(OwnFileTest, ALinkPutThereDuringASaveIsRefusedAtCommit) {
    const QString Shared = Root.filePath(QStringLiteral("shared"));
    WriteFile(Place, "old\n");
    Platform::TOwnSaveFile File(Place);
    ASSERT_TRUE(File.Open()) << File.Error().toStdString();
    ASSERT_TRUE(File.Write("new\n"));
    ASSERT_TRUE(QFile::remove(Place));
    ASSERT_TRUE(PlantAt(Place, TPlant::LinkToOwnFile));
    EXPECT_FALSE(File.Commit());
    EXPECT_TRUE(File.Refused());
    EXPECT_EQ(File.Error(),
              Place + QStringLiteral(": запись отклонена: на месте файла символическая ссылка"));
    ExpectUntouched(Place, TPlant::LinkToOwnFile);
    EXPECT_EQ(Entries(Shared), QStringList{QFileInfo(Place).fileName()});
}

// A new copy's name that is taken (by a link, say) is never opened: the save takes another.
TEST_F(OwnFileTest, ANewCopyIsNeverAFileThatWasThere) {
    const QString Shared = Root.filePath(QStringLiteral("shared"));
    Platform::TOwnSaveFile File(Place);
    ASSERT_TRUE(File.Open());
    const QStringList During = Entries(Shared);
    ASSERT_EQ(During.size(), 1);
    const QString Copy = Shared + QLatin1Char('/') + During[0];
    EXPECT_TRUE(Copy.startsWith(Place + QLatin1Char('.'))) << Copy.toStdString();
    File.Cancel();
    EXPECT_TRUE(Entries(Shared).isEmpty());
    // The same open, made by hand on a link in the copy's place, is refused.
    ASSERT_TRUE(PlantAt(Copy, TPlant::LinkToOwnFile));
    const TOwnFile Taken = Platform::OpenOwnFile(Copy, O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_EQ(Taken.Fd, -1);
    EXPECT_EQ(Taken.Errno, EEXIST);
    ExpectUntouched(Copy, TPlant::LinkToOwnFile);
}

} // namespace
