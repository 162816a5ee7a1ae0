/*
 * Draws one slice picture with a crosshair and turns mouse positions back into voxels. Painting
 * and hit testing both go through pictureRect, so they agree at any widget size. A click or drag
 * only emits voxelClicked; the crosshair drawn here moves when setCrosshair is called. The
 * crosshair also supplies the coordinate along the plane's fixed axis, so it has to be kept
 * current for clicks to name the right slice.
 */
#include "SliceView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

SliceView::SliceView(ViewPlane plane, QWidget* parent) : QWidget(parent), plane_(plane) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(false);
    setCursor(Qt::CrossCursor);
    // Without this the black Window colour set below would not be filled in around the picture.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}

void SliceView::setPicture(const QImage& picture, const PlaneLayout& layout, const std::array<int, 3>& lattice,
                           const std::array<double, 3>& voxelMm) {
    picture_ = picture;
    layout_ = layout;
    lattice_ = lattice;
    voxelMm_ = voxelMm;
    update();
}

void SliceView::setCrosshair(const std::array<int, 3>& voxel) {
    crosshair_ = voxel;
    update();
}

// Computed anew on each call from the current widget size and the voxel sizes along the two axes
// shown; empty without a picture.
QRectF SliceView::pictureRect() const {
    if (picture_.isNull()) return {};
    const FitRect r = fit_plane(picture_.width(), picture_.height(), voxelMm_[static_cast<size_t>(layout_.across)],
                                voxelMm_[static_cast<size_t>(layout_.up)], width(), height());
    return {r.x, r.y, r.width, r.height};
}

QPointF SliceView::pointOfVoxel(const std::array<int, 3>& voxel) const {
    const QRectF r = pictureRect();
    if (r.isEmpty()) return {};
    const std::array<int, 2> px = plane_pixel(layout_, lattice_, voxel);
    // The half pixel aims at the voxel's centre: with 100 pixels drawn 200 wide from x = 10,
    // column 3 lies at 10 + 3.5 * 2 = 17.
    return {r.x() + (px[0] + 0.5) * r.width() / picture_.width(),
            r.y() + (px[1] + 0.5) * r.height() / picture_.height()};
}

bool SliceView::voxelAt(const QPointF& point, std::array<int, 3>& voxel) const {
    const QRectF r = pictureRect();
    if (r.isEmpty() || !r.contains(point)) return false;
    // Inverse of pointOfVoxel: in the same picture x = 17 gives 3.5, floored to column 3.
    const int col = static_cast<int>(std::floor((point.x() - r.x()) * picture_.width() / r.width()));
    const int row = static_cast<int>(std::floor((point.y() - r.y()) * picture_.height() / r.height()));
    // QRectF::contains accepts the right and bottom edges, where the column or row equals the
    // picture's size, one past the last.
    if (col < 0 || row < 0 || col >= picture_.width() || row >= picture_.height()) return false;
    voxel = plane_voxel(layout_, lattice_, crosshair_[static_cast<size_t>(layout_.fixed)], col, row);
    return true;
}

void SliceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter, tr("No image"));
        return;
    }
    const QRectF r = pictureRect();
    // Voxels keep hard edges when enlarged instead of being blended with their neighbours.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(r, picture_);

    const QPointF c = pointOfVoxel(crosshair_);
    QPen pen(QColor(0, 255, 0, 200));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.drawLine(QPointF(r.left(), c.y()), QPointF(r.right(), c.y()));
    painter.drawLine(QPointF(c.x(), r.top()), QPointF(c.x(), r.bottom()));

    // A zero left letter stands for the whole set: none of the four is drawn then.
    if (layout_.left) {
        QFont f = painter.font();
        f.setBold(true);
        painter.setFont(f);
        painter.setPen(QColor(255, 255, 160));
        const QRectF area = rect().adjusted(4, 2, -4, -2);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, QString(QChar(layout_.left)));
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter, QString(QChar(layout_.right)));
        painter.drawText(area, Qt::AlignTop | Qt::AlignHCenter, QString(QChar(layout_.top)));
        painter.drawText(area, Qt::AlignBottom | Qt::AlignHCenter, QString(QChar(layout_.bottom)));
    }
}

void SliceView::mousePressEvent(QMouseEvent* event) {
    std::array<int, 3> v;
    if (event->button() == Qt::LeftButton && voxelAt(event->position(), v)) emit voxelClicked(v);
}

void SliceView::mouseMoveEvent(QMouseEvent* event) {
    std::array<int, 3> v;
    // A move event reports no single button, so the held ones are tested; leaving the picture
    // during a drag emits nothing.
    if ((event->buttons() & Qt::LeftButton) && voxelAt(event->position(), v)) emit voxelClicked(v);
}

void SliceView::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120, so a fast turn of 240 emits 2 steps at once.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) emit sliceStep(steps);
}
