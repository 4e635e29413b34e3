#include "desk/desk_outbox.h"

#include "platform/file_locations.h"
#include "platform/own_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray PREFIX = QByteArrayLiteral("{\"id\":\"");
const QByteArray MIDDLE = QByteArrayLiteral("\",\"line\":");
constexpr qsizetype ID_LENGTH = 36;

} // namespace

TDeskOutbox::TDeskOutbox(const QString& Folder)
    : Path(QDir(Folder).filePath(QString::fromLatin1(FILE_NAME))) {
    Platform::MakePrivateFolder(Folder);
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) {
        return;
    }
    // A line cut by a crash, or not of this form, is passed over.
    while (!File.atEnd() && static_cast<int>(Items.size()) < MAX_LINES) {
        const QByteArray Raw = File.readLine().trimmed();
        const qsizetype Head = PREFIX.size() + ID_LENGTH + MIDDLE.size();
        if (Raw.size() <= Head + 1 || !Raw.startsWith(PREFIX) || !Raw.endsWith('}') ||
            Raw.mid(PREFIX.size() + ID_LENGTH, MIDDLE.size()) != MIDDLE) {
            continue;
        }
        TItem Item{QString::fromLatin1(Raw.mid(PREFIX.size(), ID_LENGTH)),
                   Raw.mid(Head, Raw.size() - Head - 1)};
        if (QUuid(Item.Id).isNull() || !QJsonDocument::fromJson(Item.Line).isObject()) {
            continue;
        }
        Items.push_back(std::move(Item));
    }
}

QByteArray TDeskOutbox::Encode(const TItem& Item) {
    return PREFIX + Item.Id.toLatin1() + MIDDLE + Item.Line + QByteArrayLiteral("}\n");
}

bool TDeskOutbox::Add(const QByteArray& Line, QString& Error) {
    QByteArray Trimmed = Line.trimmed();
    if (!QJsonDocument::fromJson(Trimmed).isObject()) {
        Error = QStringLiteral("строка журнала не является объектом JSON");
        return false;
    }
    // A line break inside would split the outbox line; JSON allows none outside strings, and
    // a compact writer puts none there.
    Trimmed.replace('\n', ' ').replace('\r', ' ');
    const std::lock_guard<std::mutex> Guard(Lock);
    if (static_cast<int>(Items.size()) >= MAX_LINES) {
        ++Dropped;
        Error = QStringLiteral("очередь переполнена (%1 строк)").arg(MAX_LINES);
        return false;
    }
    TItem Item{QUuid::createUuid().toString(QUuid::WithoutBraces), Trimmed};
    // Only the user's own regular file, never through a link: the folder may be shared.
    const Platform::TOwnFile File = Platform::OpenOwnFile(Path, O_RDWR | O_APPEND | O_CREAT);
    if (File.Fd < 0) {
        Error = File.Error;
        return false;
    }
    // A line cut by a crash or a full disk keeps its place: the new one starts on a line of its
    // own, and a write that falls short is taken out again, so no line is ever glued to a cut
    // one (the reader passes a broken line over, and would lose the next one with it).
    struct stat Info {};
    const off_t Before = ::fstat(File.Fd, &Info) == 0 ? Info.st_size : -1;
    QByteArray Bytes = Encode(Item);
    if (Before > 0) {
        char Last = '\n';
        if (::pread(File.Fd, &Last, 1, Before - 1) == 1 && Last != '\n') {
            Bytes.prepend('\n');
        }
    }
    qsizetype Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Now =
            ::write(File.Fd, Bytes.constData() + Done, static_cast<size_t>(Bytes.size() - Done));
        if (Now < 0 && errno == EINTR) {
            continue;
        }
        if (Now <= 0) {
            Error = Path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            if (Done > 0 && Before >= 0) {
                (void)::ftruncate(File.Fd, Before);
            }
            ::close(File.Fd);
            return false;
        }
        Done += Now;
    }
    if (::close(File.Fd) != 0) {
        Error = Path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    Items.push_back(std::move(Item));
    return true;
}

std::deque<TDeskOutbox::TItem> TDeskOutbox::Peek(int Skip, int Count) const {
    const std::lock_guard<std::mutex> Guard(Lock);
    const qsizetype Size = static_cast<qsizetype>(Items.size());
    const qsizetype From = std::min<qsizetype>(Skip, Size);
    const qsizetype To = std::min<qsizetype>(From + Count, Size);
    return std::deque<TItem>(Items.begin() + From, Items.begin() + To);
}

bool TDeskOutbox::Drop(int Count, QString& Error) {
    // The new file is written while Add goes on appending to the old one (its lines on disk
    // before it returns); only the lines added meanwhile are written under the lock, just
    // before the new file takes the old one's place. A crash before that leaves the old file
    // whole: the dropped lines are sent again, and the server stores each once.
    std::deque<TItem> Kept;
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Count = std::min(Count, static_cast<int>(Items.size()));
        Items.erase(Items.begin(), Items.begin() + Count);
        if (Items.empty()) {
            if (QFile::exists(Path) && !QFile::remove(Path)) {
                Error = Path + QStringLiteral(": не удалось удалить");
                return false;
            }
            return true;
        }
        Kept = Items;
    }
    // A new file beside it, renamed over it; something other than the user's own file in its
    // place is refused, never followed.
    Platform::TOwnSaveFile File(Path);
    bool Written = File.Open();
    for (size_t N = 0; Written && N < Kept.size(); ++N) {
        Written = File.Write(Encode(Kept[N]));
    }
    // Most of the new file reaches the disk before the lock is taken again.
    if (!Written || !File.Sync()) {
        Error = File.Error();
        return false;
    }
    const std::lock_guard<std::mutex> Guard(Lock);
    // Only the desk's thread drops, so Items is still Kept with Add's lines after it.
    for (size_t N = Kept.size(); Written && N < Items.size(); ++N) {
        Written = File.Write(Encode(Items[N]));
    }
    if (!Written || !File.Commit()) {
        Error = File.Error();
        return false;
    }
    return true;
}

int TDeskOutbox::Size() const {
    const std::lock_guard<std::mutex> Guard(Lock);
    return static_cast<int>(Items.size());
}

int TDeskOutbox::TakeDropped() {
    const std::lock_guard<std::mutex> Guard(Lock);
    const int Count = Dropped;
    Dropped = 0;
    return Count;
}
