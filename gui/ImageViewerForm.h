// The image viewer: a background image (a subject, the study's mean lesion
// map or a template) in its axial, coronal and sagittal planes, each scaled
// to fill its part of the window with the voxel sizes' aspect ratio, linked
// by a crosshair that a click moves; the voxel, its world coordinates (mm)
// and the values under the crosshair below; an overlay in colour (a label
// field with one colour per region and a legend, or a probability or gain
// map with a colour map, a colour bar, an adjustable range and opacity).
// The drawing itself is slicePlanes', shared with `zelta view`.
#ifndef ZELTA_GUI_IMAGE_VIEWER_FORM_H
#define ZELTA_GUI_IMAGE_VIEWER_FORM_H

#include <QDialog>
#include <QString>

#include <array>

#include "slicePlanes.h"
#include "sliceRender.h"

class OverlayLegend;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class SliceView;

class ImageViewerForm : public QDialog {
    Q_OBJECT

public:
    explicit ImageViewerForm(QWidget* parent = nullptr);

    // Empty state: no background, no overlay.
    void Init();
    // Shows the image `name` as the background: the first at its middle
    // voxel, another with the crosshair kept on its world position (where
    // the image covers it). An
    // image that cannot be read is reported in a message box naming it;
    // the viewer then keeps what it showed. False then.
    bool SetFileName(const QString& name);
    // The mean lesion map of the study in the working directory
    // (studyMeanFile(), written by `zelta study --mean-map`) as the
    // background.
    bool showStudyMean();
    // Whether the background is the study's mean lesion map.
    bool showsStudyMean() const;
    static QString studyMeanFile();
    // A label overlay's region `label` drawn at full opacity and the others
    // dimmed; 0 shows every region alike.
    void highlightRegion(int label);
    int highlightedRegion() const { return style.highlight; }
    const OverlayStyle& overlayStyle() const { return style; }
    // An overlay on the background: a label field (`labels`) or a value map.
    bool setOverlayFile(const QString& name, bool labels);
    void clearOverlay();
    // The value map's range and the overlay's opacity (0..1).
    void setOverlayRange(double low, double high);
    void setOverlayOpacity(double opacity);
    void setColourMap(ColourMap map);

    void setCrosshair(const std::array<int, 3>& voxel);
    // The crosshair on the background voxel nearest a world position (mm).
    void setCrosshairWorld(const std::array<double, 3>& mm);
    std::array<int, 3> crosshair() const { return cross; }
    std::array<double, 3> crosshairWorld() const;
    // The line under the views: voxel, world mm and values.
    QString readout() const;

    SliceView* view(ViewPlane plane) const;
    OverlayLegend* legend() const { return legendBox; }
    QSpinBox* sliceSpin(ViewPlane plane) const;
    QDoubleSpinBox* lowSpin() const { return lowBox; }
    QDoubleSpinBox* highSpin() const { return highBox; }
    QSlider* opacitySlider() const { return opacity; }

    // The background's name ("empty" when none) and its volume.
    QString currentFileName() const { return fileName; }
    QString overlayFileName() const { return overlayName; }
    const SliceVolume& backgroundVolume() const { return background; }
    // The message of the last refused image; empty after a load.
    QString lastError() const { return errorText; }

    QSize sizeHint() const override { return {1000, 560}; }

signals:
    // The "Mean lesion map" button, when someone listens: the map is to be
    // written (in a zelta child) and then shown with showStudyMean().
    void studyMeanWanted();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void meanMapClicked();
    void chooseBackground();
    void chooseOverlay();
    void styleChanged();
    void redraw();

private:
    bool readVolume(const QString& name, SliceVolume& volume);
    void useBackground(SliceVolume&& volume, const QString& name);
    void syncControls();
    void syncOverlayControls();
    void updateLegend();
    void refuse(const QString& text);

    SliceView* views[3];
    QSpinBox* spins[3];
    QSlider* sliders[3];
    QLabel* backgroundLabel;
    QLabel* overlayLabel;
    QComboBox* styleBox;
    QComboBox* mapBox;
    QDoubleSpinBox* lowBox;
    QDoubleSpinBox* highBox;
    QSlider* opacity;
    QLabel* readoutLabel;
    OverlayLegend* legendBox;
    QPushButton* closeButton;

    SliceVolume background;
    SliceVolume overlay;
    bool loaded = false;
    bool fitted = false;
    bool hasOverlay = false;
    OverlayStyle style;
    std::array<int, 3> cross{0, 0, 0};
    QString fileName = QStringLiteral("empty");
    QString overlayName;
    QString errorText;
};

#endif
