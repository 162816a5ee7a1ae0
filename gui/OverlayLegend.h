// The key of the viewer's overlay: for a label field one colour swatch per
// region present, for a value map a colour bar with its low and high values.
#ifndef ZELTA_GUI_OVERLAY_LEGEND_H
#define ZELTA_GUI_OVERLAY_LEGEND_H

#include <QList>
#include <QString>
#include <QWidget>

#include "slicePlanes.h"

class OverlayLegend : public QWidget {
    Q_OBJECT

public:
    explicit OverlayLegend(QWidget* parent = nullptr);
    void showNothing();
    void showLabels(const QList<int>& labels);
    void showColourBar(ColourMap map, double low, double high);

    bool showsLabels() const { return mode_ == Mode::Labels; }
    bool showsColourBar() const { return mode_ == Mode::Bar; }
    const QList<int>& labels() const { return labels_; }
    // The texts written beside the swatches or the bar's ends.
    QStringList texts() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Mode { None, Labels, Bar };
    Mode mode_ = Mode::None;
    QList<int> labels_;
    ColourMap map_ = ColourMap::Hot;
    double low_ = 0, high_ = 1;
};

#endif
