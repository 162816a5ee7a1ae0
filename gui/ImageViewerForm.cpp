#include "ImageViewerForm.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cstdio>

namespace {

// An 8-bit grey picture as an opaque 32-bit RGB image.
QImage toQImage(const GreyPicture& picture) {
    QImage out(picture.width, picture.height, QImage::Format_RGB32);
    for (int row = 0; row < picture.height; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int col = 0; col < picture.width; ++col) {
            const int g = picture.at(col, row);
            line[col] = qRgb(g, g, g);
        }
    }
    return out;
}

// The view ignores its size hint, so it keeps at least its picture's size
// to stay visible.
void showPicture(QLabel* view, const QImage& picture) {
    view->setPixmap(QPixmap::fromImage(picture));
    view->setMinimumSize(picture.size());
}

QLabel* makeView(const QString& caption) {
    QLabel* view = new QLabel(caption);
    view->setScaledContents(false);
    view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return view;
}

}  // namespace

ImageViewerForm::ImageViewerForm(QWidget* parent) : QDialog(parent) {
    setMinimumSize(200, 100);
    resize(200, 100);
    setBaseSize(200, 100);

    axialView = makeView(tr("Axial View"));
    sagittalView = makeView(tr("Sagittal View"));
    coronalView = makeView(tr("Coronal View"));
    makeControls(axialSpin, axialSlider);
    makeControls(sagittalSpin, sagittalSlider);
    makeControls(coronalSpin, coronalSlider);
    closeButton = new QPushButton(tr("Close"));

    connect(axialSpin, &QSpinBox::valueChanged, this, &ImageViewerForm::ChangeAxialView);
    connect(sagittalSpin, &QSpinBox::valueChanged, this, &ImageViewerForm::ChangeSagView);
    connect(coronalSpin, &QSpinBox::valueChanged, this, &ImageViewerForm::ChangeCorView);
    connect(closeButton, &QPushButton::clicked, this, &ImageViewerForm::CloseWin);

    QGridLayout* grid = new QGridLayout;
    grid->addWidget(axialView, 1, 0);
    grid->addWidget(sagittalView, 1, 1);
    grid->addWidget(coronalView, 1, 2);
    grid->addWidget(axialSpin, 2, 0);
    grid->addWidget(sagittalSpin, 2, 1);
    grid->addWidget(coronalSpin, 2, 2);
    grid->addWidget(axialSlider, 3, 0);
    grid->addWidget(sagittalSlider, 3, 1);
    grid->addWidget(coronalSlider, 3, 2);
    grid->addWidget(closeButton, 5, 1);
    setLayout(grid);
}

void ImageViewerForm::makeControls(QSpinBox*& spin, QSlider*& slider) {
    spin = new QSpinBox;
    slider = new QSlider(Qt::Horizontal);
    spin->setRange(1, 256);
    slider->setRange(1, 256);
    spin->setValue(128);
    slider->setValue(128);
    connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
}

void ImageViewerForm::setControls(QSpinBox* spin, QSlider* slider, int n, int index) {
    const QSignalBlocker blockSpin(spin);
    const QSignalBlocker blockSlider(slider);
    spin->setRange(1, n);
    slider->setRange(1, n);
    spin->setValue(index + 1);
    slider->setValue(index + 1);
}

void ImageViewerForm::Init() {
    width = height = depth = 64;
    blankImage = QImage(64, 64, QImage::Format_RGB32);
    blankImage.fill(qRgb(kPlaceholderRed, kPlaceholderGreen, kPlaceholderBlue));
    showPicture(axialView, blankImage);
    showPicture(sagittalView, blankImage);
    showPicture(coronalView, blankImage);
    fileName = QStringLiteral("empty");
    loaded = false;
    volume = SliceVolume();
}

void ImageViewerForm::SetFileName(const QString& name) {
    const std::string path = name.toLocal8Bit().toStdString();
    SliceVolume read;
    const SliceVolumeStatus status = load_slice_volume(path, read);
    if (status != SliceVolumeStatus::Ok) {
        const std::string message = slice_volume_message(status, path);
        std::fputs(message.c_str(), stderr);
        errorText = QString::fromLocal8Bit(message.c_str()).trimmed();
        QMessageBox::warning(this, tr("Image viewer"), errorText);
        return;
    }
    errorText.clear();
    fileName = name;
    loaded = true;
    volume = std::move(read);
    width = volume.nx;
    height = volume.ny;
    depth = volume.nz;

    sliceX = static_cast<int>(width * 0.5);
    sliceY = static_cast<int>(height * 0.5);
    sliceZ = static_cast<int>(depth * 0.5);
    setControls(axialSpin, axialSlider, depth, sliceZ);
    setControls(sagittalSpin, sagittalSlider, height, sliceY);
    setControls(coronalSpin, coronalSlider, width, sliceX);

    DisplayNii(sliceX, sliceY, sliceZ);

    // (3m + 30) x (2m + 30) with m the largest lattice size, but never so
    // small that the control rows squeeze the pictures out of sight.
    const int m = std::max({width, height, depth});
    const QSize needed = layout()->minimumSize();
    resize(std::max(3 * m + 30, needed.width()), std::max(2 * m + 30, needed.height()));
}

void ImageViewerForm::DisplayNii(int x, int y, int z) {
    if (!loaded) return;
    GreyPicture picture;
    render_axial(volume, z, picture);
    axialImage = toQImage(picture);
    showPicture(axialView, axialImage);
    render_sagittal(volume, y, picture);
    sagittalImage = toQImage(picture);
    showPicture(sagittalView, sagittalImage);
    render_coronal(volume, x, picture);
    coronalImage = toQImage(picture);
    showPicture(coronalView, coronalImage);
}

void ImageViewerForm::ChangeAxialView(int v) {
    if (!loaded) return;
    sliceZ = v - 1;
    DisplayNii(sliceX, sliceY, sliceZ);
}

void ImageViewerForm::ChangeSagView(int v) {
    if (!loaded) return;
    sliceY = v - 1;
    DisplayNii(sliceX, sliceY, sliceZ);
}

void ImageViewerForm::ChangeCorView(int v) {
    if (!loaded) return;
    sliceX = v - 1;
    DisplayNii(sliceX, sliceY, sliceZ);
}

void ImageViewerForm::CloseWin() { close(); }
