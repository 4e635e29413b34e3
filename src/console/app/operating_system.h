#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// What the console asks of the operating system (Linux), in one place: the machine-wide lock,
// the running processes, the user at the other end of a local socket, and who is logged on.
// The X display's windows are in x11_windows.
namespace OperatingSystem {

// Takes the machine-wide lock Name: an abstract-namespace Unix socket bound to that name, which
// every user's processes share and which the kernel frees however its holder ends. Returns the
// descriptor, or -1 with AlreadyHeld telling whether another process holds it (false when the
// lock could not be made for another reason).
qintptr TakeMachineLock(const QString& Name, bool& AlreadyHeld);
void ReleaseMachineLock(qintptr Lock);

struct TProcess {
    quint32 Pid = 0;
    // The executable's file name: the file its image was loaded from, or, for a process of
    // another user whose image may not be looked at, the file name it was started with.
    QString FileName;
};
// The running processes in ascending id order; empty when they cannot be listed.
QList<TProcess> RunningProcesses();

// True when the peer of a connected local socket runs as this process's user.
bool PeerIsSameUser(qintptr SocketDescriptor);

// Large blocks (kiosk answers, photos) are given back to the system when freed. By default the
// allocator raises its threshold for mapping blocks of their own after each large free, so later
// answers of a few megabytes land in the heap and leave it fragmented: over a shift the resident
// memory only grows. A fixed threshold keeps every block of 1 MiB or more out of the heap.
constexpr int LARGE_BLOCK_BYTES = 1 << 20;
void KeepLargeBlocksOutOfTheHeap();

// The logged-on user's name: USERNAME when set, else the account's name, else USER.
QString LoginUserName();
// The user's domain: USERDOMAIN when set, else the host's DNS domain.
QString LoginDomain();

} // namespace OperatingSystem
