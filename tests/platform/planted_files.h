#pragma once

// What someone who may write a shared folder puts in the place of a file the console writes,
// and the check that nothing outside was touched through it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Planted {

enum class TPlant { LinkToOwnFile, DanglingLink, Fifo, Folder, OtherUsersFile };

inline constexpr TPlant ALL[] = {TPlant::LinkToOwnFile, TPlant::DanglingLink, TPlant::Fifo,
                                 TPlant::Folder, TPlant::OtherUsersFile};

inline constexpr uid_t OTHER_USER = 65534; // nobody

inline const char* Name(TPlant Plant) {
    switch (Plant) {
    case TPlant::LinkToOwnFile:
        return "LinkToOwnFile";
    case TPlant::DanglingLink:
        return "DanglingLink";
    case TPlant::Fifo:
        return "Fifo";
    case TPlant::Folder:
        return "Folder";
    case TPlant::OtherUsersFile:
        return "OtherUsersFile";
    }
    return "";
}

// A folder of the user's outside the console's: a file a link may lead to (Outside) and a name
// a dangling link leads to (Missing).
class TElsewhere {
public:
    static inline const QByteArray OUTSIDE = "export PATH=/usr/bin # the user's own file\n";

    TElsewhere() {
        Outside = Root.filePath(QStringLiteral(".bashrc"));
        Missing = Root.filePath(QStringLiteral("made-through-the-link"));
        QFile File(Outside);
        if (File.open(QIODevice::WriteOnly))
            File.write(OUTSIDE);
    }

    // Puts the plant at Path (nothing may be there). False when it cannot be made here: another
    // user's file needs root.
    bool PlantAt(const QString& Path, TPlant Plant) const {
        const QByteArray Name = QFile::encodeName(Path);
        switch (Plant) {
        case TPlant::LinkToOwnFile:
            return ::symlink(QFile::encodeName(Outside).constData(), Name.constData()) == 0;
        case TPlant::DanglingLink:
            return ::symlink(QFile::encodeName(Missing).constData(), Name.constData()) == 0;
        case TPlant::Fifo:
            return ::mkfifo(Name.constData(), 0666) == 0;
        case TPlant::Folder:
            return ::mkdir(Name.constData(), 0777) == 0;
        case TPlant::OtherUsersFile: {
            QFile File(Path);
            if (!File.open(QIODevice::WriteOnly) || File.write(OUTSIDE) != OUTSIDE.size())
                return false;
            File.close();
            return ::chown(Name.constData(), OTHER_USER, OTHER_USER) == 0;
        }
        }
        return false;
    }

    // Whatever is at Path goes (a file, a link, a fifo, an empty folder).
    static void Clear(const QString& Path) {
        const QByteArray Name = QFile::encodeName(Path);
        if (::unlink(Name.constData()) != 0)
            ::rmdir(Name.constData());
    }

    // The file a link led to is as it was, byte for byte, and nothing was made where a dangling
    // link led.
    void ExpectOutsideUntouched() const {
        QFile File(Outside);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        EXPECT_EQ(File.readAll(), OUTSIDE) << "the file a link leads to";
        EXPECT_FALSE(QFileInfo::exists(Missing)) << "made through a dangling link";
    }

    // Nothing outside changed through the plant, and the plant is as it was put.
    void ExpectUntouched(const QString& Path, TPlant Plant) const {
        ExpectOutsideUntouched();
        struct stat Info {};
        ASSERT_EQ(::lstat(QFile::encodeName(Path).constData(), &Info), 0) << Path.toStdString();
        switch (Plant) {
        case TPlant::LinkToOwnFile:
        case TPlant::DanglingLink:
            EXPECT_TRUE(S_ISLNK(Info.st_mode));
            break;
        case TPlant::Fifo:
            EXPECT_TRUE(S_ISFIFO(Info.st_mode));
            break;
        case TPlant::Folder:
            EXPECT_TRUE(S_ISDIR(Info.st_mode));
            EXPECT_TRUE(QDir(Path).isEmpty());
            break;
        case TPlant::OtherUsersFile: {
            EXPECT_TRUE(S_ISREG(Info.st_mode));
            EXPECT_EQ(Info.st_uid, OTHER_USER);
            QFile Theirs(Path);
            ASSERT_TRUE(Theirs.open(QIODevice::ReadOnly));
            EXPECT_EQ(Theirs.readAll(), OUTSIDE) << "another user's file";
            break;
        }
        }
    }

    QString Outside;
    QString Missing;

private:
    QTemporaryDir Root;
};

} // namespace Planted
