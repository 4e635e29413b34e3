#include "console/fleet_summary.h"

#include "console/widgets/text.h"
#include "kiosk/kiosk_host.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

TFleetSummary::TFleetSummary(QWidget* Parent) : TControl(Parent) {}

void TFleetSummary::SetCounts(const TCounts& Value) {
    if (Value == Values) {
        return;
    }
    Values = Value;
    QStringList Lines;
    for (int S = 0; S < FleetStates::COUNT; ++S) {
        if (Values[S] > 0) {
            Lines << QStringLiteral("%1: %2")
                         .arg(FleetStates::Name(FleetStates::WORST_FIRST[S]))
                         .arg(Values[S]);
        }
    }
    setToolTip(Lines.join(QLatin1Char('\n')));
    update();
}

QString TFleetSummary::Text() const {
    QStringList Parts;
    for (int S = 0; S < FleetStates::COUNT; ++S) {
        if (Values[S] > 0) {
            Parts << QStringLiteral("● %1").arg(Values[S]);
        }
    }
    return Parts.join(QStringLiteral("  "));
}

void TFleetSummary::SetFontSize(float Value) {
    Size = Value;
    update();
}

qreal TFleetSummary::DrawnWidth(const QFont& Font) const {
    const QFontMetricsF Metrics(Font);
    const qreal Dot = 0.8 * Metrics.ascent();
    const qreal Gap = Metrics.horizontalAdvance(QLatin1Char(' '));
    qreal X = 0;
    for (int S = 0; S < FleetStates::COUNT; ++S) {
        if (Values[S] > 0) {
            X += Dot + Gap + Metrics.horizontalAdvance(QString::number(Values[S])) + 2 * Gap;
        }
    }
    // The last count's trailing gap is not drawn.
    return X > 0 ? X - 2 * Gap : 0;
}

void TFleetSummary::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    QFont Font(TText::CaptionFontFamily());
    Font.setPixelSize(std::max(1, qRound(Size)));
    Font.setBold(true);
    // A narrow band (a small window, a long name) gets a smaller font rather than a cut count.
    const qreal Natural = DrawnWidth(Font);
    if (Natural > width() && Font.pixelSize() > MIN_FONT_PIXELS) {
        Font.setPixelSize(
            std::max(MIN_FONT_PIXELS, static_cast<int>(Font.pixelSize() * width() / Natural)));
    }
    Painter.setFont(Font);
    const QFontMetricsF Metrics(Font);
    const qreal Dot = 0.8 * Metrics.ascent();
    const qreal Gap = Metrics.horizontalAdvance(QLatin1Char(' '));
    const qreal Baseline = height() - Metrics.descent();
    qreal X = 0;
    for (int S = 0; S < FleetStates::COUNT; ++S) {
        if (Values[S] <= 0) {
            continue;
        }
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(AlphaColor(KioskColors::Of(FleetStates::WORST_FIRST[S])));
        Painter.drawEllipse(QRectF(X, Baseline - Dot, Dot, Dot));
        X += Dot + Gap;
        const QString Count = QString::number(Values[S]);
        Painter.setPen(AlphaColor(TEXT));
        Painter.drawText(QPointF(X, Baseline), Count);
        X += Metrics.horizontalAdvance(Count) + 2 * Gap;
    }
}
