// The image viewer: one NIfTI-1 image as three grey-level slices side by
// side (axial, sagittal, coronal), each chosen with a spin box and a slider
// that count the slices 1..n. The drawing itself is sliceRender's, shared
// with `zelta view`.
#ifndef ZELTA_GUI_IMAGE_VIEWER_FORM_H
#define ZELTA_GUI_IMAGE_VIEWER_FORM_H

#include <QDialog>
#include <QImage>
#include <QString>

#include "sliceRender.h"

class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

class ImageViewerForm : public QDialog {
    Q_OBJECT

public:
    explicit ImageViewerForm(QWidget* parent = nullptr);

    // Empty state: a 64 x 64 placeholder picture in every view, no image.
    void Init();
    // Loads the image `name` and shows its middle slices. An image that
    // cannot be read or has an unsupported datatype is reported in a message
    // box (and on standard error); the viewer then keeps what it showed.
    void SetFileName(const QString& name);
    // Draws the three views at the 0-based slices x (coronal), y (sagittal)
    // and z (axial), each limited to its axis. Nothing while no image is loaded.
    void DisplayNii(int x, int y, int z);

    // The image shown, or "empty".
    QString currentFileName() const { return fileName; }
    // The message of the last failed SetFileName; empty after a load.
    QString lastError() const { return errorText; }

private slots:
    // Control value v (1..n) shows the slice v - 1.
    void ChangeAxialView(int v);
    void ChangeSagView(int v);
    void ChangeCorView(int v);
    void CloseWin();

private:
    // One view's spin box and slider: range 1..256, value 128, kept in step.
    void makeControls(QSpinBox*& spin, QSlider*& slider);
    // Sets a view's controls to the range 1..n and the value index + 1
    // without redrawing.
    void setControls(QSpinBox* spin, QSlider* slider, int n, int index);

    QSpinBox* axialSpin;
    QSlider* axialSlider;
    QLabel* axialView;
    QSpinBox* sagittalSpin;
    QSlider* sagittalSlider;
    QLabel* sagittalView;
    QSpinBox* coronalSpin;
    QSlider* coronalSlider;
    QLabel* coronalView;
    QPushButton* closeButton;

    int width = 64, height = 64, depth = 64;  // lattice size nx, ny, nz
    int sliceX = 0, sliceY = 0, sliceZ = 0;   // current slices, 0-based
    QString fileName = QStringLiteral("empty");
    bool loaded = false;  // an image is shown (a file may be called "empty")
    SliceVolume volume;   // the loaded image as floats, with its extremes
    QString errorText;

    QImage blankImage;
    QImage axialImage, sagittalImage, coronalImage;
};

#endif
