#pragma once

#include <QObject>

class QTimer;
class TConsoleMetrics;
class TMainForm;

// Hands the window's figures to the metrics as they change, so that a scrape never asks the
// window's thread: the decisions and rejections as the decision flow makes and ends them, the
// fleet as it changes, the desk's reach as the desk tells it, and on a short tick (TICK_MS) the
// queue, the fleet's new kiosks and whether the operator counts as present (the presence aid's
// own judgement; present when no aid watches for it).
//
// THREADS: the window's thread only. Made after the form's start-up steps that make its units;
// the form and the metrics outlive it.
class TMetricsFeed : public QObject {
public:
    static constexpr int TICK_MS = 250;

    TMetricsFeed(TMainForm& Form, TConsoleMetrics& Metrics);

private:
    void Tick();

    TMainForm& Form;
    TConsoleMetrics& Metrics;
    QTimer* Timer = nullptr;
};
