#include "console/queue_strip.h"

#include "console/wait_times.h"
#include "console/widgets/text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

TQueueStrip::TQueueStrip(QWidget* Parent) : TControl(Parent) {}

TQueueStrip::TLevel TQueueStrip::LevelOf(qint64 WaitedMs, int WarnS, int AlarmS) {
    // 0 turns a threshold off.
    const qint64 Seconds = WaitedMs / 1000;
    if (AlarmS > 0 && Seconds >= AlarmS) {
        return TLevel::Alarm;
    }
    if (WarnS > 0 && Seconds >= WarnS) {
        return TLevel::Warn;
    }
    return TLevel::Normal;
}

QString TQueueStrip::Duration(qint64 Ms) {
    return WaitTimes::Duration(Ms);
}

void TQueueStrip::SetState(int Waiting, qint64 OldestMs, qint64 ShownMs, int WarnS, int AlarmS,
                           int HeldElsewhere) {
    Queue = Waiting > 0 ? QStringLiteral("В очереди за этим: %1, старшее ждёт %2")
                              .arg(Waiting)
                              .arg(Duration(OldestMs))
                        : QStringLiteral("В очереди за этим: 0");
    if (HeldElsewhere > 0) {
        Queue += QStringLiteral(", у других: %1").arg(HeldElsewhere);
    }
    Task = QStringLiteral("это задание ждёт ") + Duration(ShownMs);
    LevelValue = LevelOf(ShownMs, WarnS, AlarmS);
    // The colour says it at a glance, the words without colour.
    if (LevelValue != TLevel::Normal) {
        Task += QStringLiteral(" — дольше ") +
                WaitTimes::Threshold(LevelValue == TLevel::Alarm ? AlarmS : WarnS);
    }
    update();
}

quint32 TQueueStrip::TaskColor() const {
    switch (LevelValue) {
    case TLevel::Warn:
        return WARN_TEXT;
    case TLevel::Alarm:
        return ALARM_TEXT;
    case TLevel::Normal:
        break;
    }
    return TEXT;
}

void TQueueStrip::SetFontSize(float Value) {
    Size = Value;
    update();
}

double TQueueStrip::WordsWidth(double Pixels) const {
    QFont Font(TText::CaptionFontFamily());
    Font.setPixelSize(std::max(1, qRound(Pixels)));
    QFont Bold = Font;
    Bold.setBold(LevelValue != TLevel::Normal);
    return QFontMetricsF(Font).horizontalAdvance(Queue + QString::fromUtf8(SEPARATOR)) +
           QFontMetricsF(Bold).horizontalAdvance(Task);
}

double TQueueStrip::DrawnFontSize() const {
    // A little room at either end, inside the rounded corners.
    const double Room = width() - 2 * ROUNDING;
    double Pixels = std::max(1, qRound(Size));
    if (Room <= 0) {
        return Pixels;
    }
    // Pixel sizes are whole: step down until the words fit (a text's width is not exactly in
    // proportion to its size, so the first guess is checked).
    const double Width = WordsWidth(Pixels);
    if (Width > Room) {
        Pixels = std::max(1.0, std::floor(Pixels * Room / Width));
        while (Pixels > 1 && WordsWidth(Pixels) > Room) {
            Pixels -= 1;
        }
    }
    return Pixels;
}

void TQueueStrip::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(AlphaColor(FILL));
    Painter.drawRoundedRect(QRectF(rect()), ROUNDING, ROUNDING);
    QFont Font(TText::CaptionFontFamily());
    Font.setPixelSize(std::max(1, qRound(DrawnFontSize())));
    Painter.setFont(Font);
    const QFontMetricsF Metrics(Font);
    const QString Separator = QString::fromUtf8(SEPARATOR);
    QFont Bold = Font;
    Bold.setBold(LevelValue != TLevel::Normal);
    const double Total =
        Metrics.horizontalAdvance(Queue + Separator) + QFontMetricsF(Bold).horizontalAdvance(Task);
    double X = (width() - Total) / 2;
    Painter.setPen(AlphaColor(TEXT));
    const QString First = Queue + Separator;
    Painter.drawText(QRectF(X, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, First);
    X += Metrics.horizontalAdvance(First);
    Painter.setPen(AlphaColor(TaskColor()));
    Painter.setFont(Bold);
    Painter.drawText(QRectF(X, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, Task);
}
