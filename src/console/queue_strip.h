#pragma once

#include "console/widgets/control.h"

#include <QString>

// The queue strip of the operator aids: how many tasks wait behind the one on display, the age
// of the oldest of them, and how long the displayed task has waited, that last time in amber
// from wait_warn_s on and in red from wait_alarm_s on, and then saying so in words too
// ("это задание ждёт 3:05 — дольше 3 мин"), so that it reads without the colours. A threshold of
// 0 is off.
class TQueueStrip : public TControl {
    Q_OBJECT
public:
    enum class TLevel { Normal, Warn, Alarm };

    static constexpr quint32 FILL = 0xFF2B2B2B;
    static constexpr quint32 TEXT = 0xFFFFFFFF;
    static constexpr quint32 WARN_TEXT = 0xFFFFBF00;
    static constexpr quint32 ALARM_TEXT = 0xFFFF5C5C;
    // The radius of the strip's corners.
    static constexpr double ROUNDING = 5;

    explicit TQueueStrip(QWidget* Parent = nullptr);

    // Waiting: tasks behind the displayed one; OldestMs: the age of the oldest of them (unused
    // when none waits); ShownMs: how long the displayed task has waited; WarnS and AlarmS: the
    // thresholds in seconds; HeldElsewhere: queued tasks other operators of the desk hold.
    void SetState(int Waiting, qint64 OldestMs, qint64 ShownMs, int WarnS, int AlarmS,
                  int HeldElsewhere = 0);

    // What the strip says about the queue, and about the displayed task.
    QString QueueText() const { return Queue; }
    QString TaskText() const { return Task; }
    TLevel Level() const { return LevelValue; }
    quint32 TaskColor() const;
    void SetFontSize(float Value);

    static TLevel LevelOf(qint64 WaitedMs, int WarnS, int AlarmS);
    // The font's pixel size the strip draws its words in: its set size, smaller when the words
    // would not fit its width otherwise (a long queue line, or the waiting words past a
    // threshold, in bold), so that nothing of what it says is cut off.
    double DrawnFontSize() const;
    // "0:07", "12:30", "1:02:03" (WaitTimes::Duration).
    static QString Duration(qint64 Ms);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    static constexpr const char* SEPARATOR = "  ·  ";
    // The width the words take at a font of Pixels.
    double WordsWidth(double Pixels) const;
    QString Queue;
    QString Task;
    TLevel LevelValue = TLevel::Normal;
    float Size = 12;
};
