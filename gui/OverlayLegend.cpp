/*
 * Holds one of three states (nothing, a list of labels, a colour bar) and paints it. The show
 * methods store the new state, then call updateGeometry so that the layout asks sizeHint again,
 * and update so that paintEvent redraws. Nothing is cached between paints.
 */
#include "OverlayLegend.h"

#include <QPainter>

OverlayLegend::OverlayLegend(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void OverlayLegend::showNothing() {
    mode_ = Mode::None;
    labels_.clear();
    updateGeometry();
    update();
}

void OverlayLegend::showLabels(const QList<int>& labels) {
    mode_ = Mode::Labels;
    labels_ = labels;
    updateGeometry();
    update();
}

void OverlayLegend::showColourBar(ColourMap map, double low, double high) {
    mode_ = Mode::Bar;
    map_ = map;
    low_ = low;
    high_ = high;
    updateGeometry();
    update();
}

// The high value comes first because paintEvent writes t[0] above the bar and t[1] below it.
QStringList OverlayLegend::texts() const {
    QStringList out;
    if (mode_ == Mode::Labels)
        for (int l : labels_) out << tr("Region %1").arg(l);
    else if (mode_ == Mode::Bar)
        out << QString::number(high_, 'g', 4) << QString::number(low_, 'g', 4);
    return out;
}

QSize OverlayLegend::sizeHint() const {
    // With the fixed horizontal policy a zero width gives the space back to the neighbours.
    if (mode_ == Mode::None) return {0, 0};
    return {fontMetrics().horizontalAdvance(QStringLiteral("Region 000")) + 34, 200};
}

void OverlayLegend::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int line = fontMetrics().height() + 4;
    if (mode_ == Mode::Labels) {
        int y = 4;
        for (int l : labels_) {
            const Rgb c = label_colour(l);
            p.fillRect(QRect(4, y, 16, line - 4), QColor(c.r, c.g, c.b));
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(QRect(26, y - 2, width() - 26, line), Qt::AlignVCenter, tr("Region %1").arg(l));
            y += line;
        }
    } else if (mode_ == Mode::Bar) {
        // One text line is kept free at each end for the values; the clamp keeps the height
        // positive in a very low widget.
        const int top = line, bottom = height() - line, barHeight = std::max(1, bottom - top);
        for (int y = 0; y < barHeight; ++y) {
            // The top row maps to 1.0 and the last to 0.0: with barHeight 101, y = 50 gives 0.5.
            // The inner max avoids dividing by zero for a single row.
            const Rgb c = colour_map_at(map_, 1.0 - static_cast<double>(y) / std::max(1, barHeight - 1));
            p.fillRect(QRect(4, top + y, 18, 1), QColor(c.r, c.g, c.b));
        }
        p.setPen(palette().color(QPalette::WindowText));
        const QStringList t = texts();
        p.drawText(QRect(0, 0, width(), line), Qt::AlignLeft | Qt::AlignVCenter, t[0]);
        p.drawText(QRect(0, bottom, width(), line), Qt::AlignLeft | Qt::AlignVCenter, t[1]);
    }
}
