// One plane of the image viewer: the plane's picture scaled to fill the
// widget with the voxel sizes' aspect ratio kept, the crosshair through the
// current voxel and the orientation letters at the edges. A click (or a
// drag) with the left button moves the crosshair to the voxel under the
// pointer; the wheel steps through the slices.
#ifndef ZELTA_GUI_SLICE_VIEW_H
#define ZELTA_GUI_SLICE_VIEW_H

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <array>

#include "slicePlanes.h"

class SliceView : public QWidget {
    Q_OBJECT

public:
    SliceView(ViewPlane plane, QWidget* parent = nullptr);

    ViewPlane plane() const { return plane_; }
    // The picture (one pixel per voxel of the plane), the lattice, the voxel
    // sizes and the orientation of the background, and the crosshair voxel.
    void setPicture(const QImage& picture, const PlaneLayout& layout, const std::array<int, 3>& lattice,
                    const std::array<double, 3>& voxelMm);
    void setCrosshair(const std::array<int, 3>& voxel);
    const QImage& picture() const { return picture_; }

    // Where the picture is drawn in the widget.
    QRectF pictureRect() const;
    // The widget point at the centre of a voxel of the plane, and the voxel
    // under a widget point (false outside the picture).
    QPointF pointOfVoxel(const std::array<int, 3>& voxel) const;
    bool voxelAt(const QPointF& point, std::array<int, 3>& voxel) const;

    QSize sizeHint() const override { return {260, 260}; }
    QSize minimumSizeHint() const override { return {40, 40}; }

signals:
    void voxelClicked(const std::array<int, 3>& voxel);
    // +1 or -1 slices along the plane's fixed axis.
    void sliceStep(int steps);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    ViewPlane plane_;
    QImage picture_;
    PlaneLayout layout_;
    std::array<int, 3> lattice_{0, 0, 0};
    std::array<double, 3> voxelMm_{1, 1, 1};
    std::array<int, 3> crosshair_{0, 0, 0};
};

#endif
