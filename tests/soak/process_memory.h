#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// This process's resident memory in KiB (VmRSS of /proc/self/status); 0 when it cannot be read.
inline long RssKb() {
    QFile Status(QStringLiteral("/proc/self/status"));
    if (!Status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& Line : Status.readAll().split('\n'))
        if (Line.startsWith("VmRSS:"))
            return Line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}
