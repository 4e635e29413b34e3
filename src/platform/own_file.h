#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// Every file the console appends to or rewrites in its folders is its user's own regular file,
// reached through no link. Those folders may be shared (a group of operators beside a portable
// program): whoever may write there can put a symbolic link, a fifo, a device, a folder or a file
// of their own in a file's place, and a write that followed it would land, with task ids and
// customers' names, in any file the user may write. So every writer opens its file here: the
// path's last level is never followed (O_NOFOLLOW; new files O_EXCL), and the descriptor is kept
// only when fstat says it is a regular file owned by the user (geteuid). Anything else is
// refused: nothing is written, cut short or replaced, and the error names the file and what
// stood in its place.
//
// A hard link needs no rule of its own: the kernel lets only a user who may already write a
// file link it elsewhere (fs.protected_hardlinks), and another user's file is refused by owner.
namespace Platform {

// An open for writing.
struct TOwnFile {
    int Fd = -1;          // close-on-exec, blocking; -1 when not opened
    bool Created = false; // the call made the file (mode 0600 whatever the umask)
    bool Refused = false; // something other than the user's own regular file was in the way
    // open(2)'s error when it failed (EEXIST for O_EXCL on anything there); EPERM for a refusal
    // found on the open descriptor.
    int Errno = 0;
    QString Error; // "<path>: <why>" when not opened
};

// Opens Path with open(2)'s Flags (O_WRONLY or O_RDWR; O_APPEND, O_CREAT, O_EXCL, O_TRUNC) as
// the user's own regular file. O_TRUNC cuts the file only after the check. A fifo never holds
// the call up. Never throws.
TOwnFile OpenOwnFile(const QString& Path, int Flags);

// What stands at a path a rename is about to replace, looked at without following a link.
enum class TOwnPlace {
    Free,   // nothing
    Own,    // the user's own regular file (Info holds it)
    Refused // anything else: Why says what, "<path>: ..."
};
TOwnPlace LookAtOwnPlace(const QString& Path, struct stat& Info, QString& Why);

// A whole new content for a file, written into a new file beside it (O_EXCL, so never a file
// that was there) and renamed over it on Commit, so that the file is whole at every moment. A
// file in the way that is not the user's own regular file is refused before anything is made;
// one put there after that check is replaced by the rename, never followed. The file keeps its
// rights; a new one gets 0600. With InPlace, a folder where no file can be made lets the file
// itself (the user's own, already there) be written over instead.
class TOwnSaveFile {
public:
    explicit TOwnSaveFile(const QString& Path);
    // An uncommitted new copy is removed.
    ~TOwnSaveFile();
    TOwnSaveFile(const TOwnSaveFile&) = delete;
    TOwnSaveFile& operator=(const TOwnSaveFile&) = delete;

    bool Open(bool InPlace = false);
    bool Write(const QByteArray& Bytes);
    // The content so far on the device.
    bool Sync();
    // The content on the device, then in the file's place.
    bool Commit();
    // Drops the new content; the file stays as it was (written in place: as far as written).
    void Cancel();

    // "<path>: <why>" after a call that failed.
    const QString& Error() const { return Why; }
    // The failure was a refusal: something other than the user's own file was in the way.
    bool Refused() const { return WasRefused; }

private:
    bool Fail(const QString& Text, bool Refusal = false);
    bool NotOpen();

    QString Path;
    QString Temporary; // the new copy's name; empty when writing in place
    int Fd = -1;
    qint64 Written = 0;
    bool InPlaceWrite = false;
    QString Why;
    bool WasRefused = false;
};

// The whole Bytes as the file's content through TOwnSaveFile. False with Error set otherwise.
bool SaveOwnFile(const QString& Path, const QByteArray& Bytes, bool InPlace, QString& Error);

} // namespace Platform
