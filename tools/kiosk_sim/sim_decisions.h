#pragma once

#include "sim_kiosk.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>

// Every decision the simulated kiosks received, in arrival order; optionally also appended to a
// file, one JSON object per line.
class TSimDecisions {
public:
    explicit TSimDecisions(QString FileName = QString());
    void Add(const TSimDecision& Decision);
    // [{"kiosk":0,"kiosk_name":…,"id":…,"action":…,"operator_id":…,"known":true,"applied":true,
    //   "status":200,"body":…},…]
    QByteArray Json() const;
    static QByteArray ToJson(const TSimDecision& Decision);

private:
    mutable std::mutex Mutex;
    QList<TSimDecision> List;
    QString FileName;
};
