/*
 * Shows one background volume in three linked planes, with an optional overlay in colour. The
 * shared state is the two volumes, the crosshair voxel `cross` and the overlay's `style`; redraw()
 * paints all planes and the readout from these. Loads, clicks and slice controls change the
 * crosshair and pass through syncControls() before the redraw, while the overlay widgets go
 * through styleChanged(), which rebuilds the style first. An image is read into a temporary volume
 * and moved in only on success, so a failed read leaves the display alone.
 */
#include "ImageViewerForm.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "OverlayLegend.h"
#include "SliceView.h"

namespace {

// The index into this array is also the index into `views`, `spins` and `sliders`; planeIndex()
// has to keep the same order.
const ViewPlane kPlanes[3] = {ViewPlane::Axial, ViewPlane::Coronal, ViewPlane::Sagittal};

int planeIndex(ViewPlane p) { return p == ViewPlane::Axial ? 0 : p == ViewPlane::Coronal ? 1 : 2; }

// Copies packed three-byte pixels into an image that owns its memory, so the result outlives
// `picture`. Pixel (row 2, column 5) of a picture 100 wide starts at byte (2 * 100 + 5) * 3 = 615.
QImage toQImage(const RgbPicture& picture) {
    QImage out(picture.width, picture.height, QImage::Format_RGB32);
    for (int row = 0; row < picture.height; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int col = 0; col < picture.width; ++col) {
            // The cast comes before the multiplication so that the offset is computed in size_t
            // rather than int.
            const unsigned char* p = &picture.pixels[(static_cast<size_t>(row) * picture.width + col) * 3];
            line[col] = qRgb(p[0], p[1], p[2]);
        }
    }
    return out;
}

const char* const kImageFilter = "NIfTI images (*.nii *.nii.gz *.hdr *.img);;All files (*)";

}  // namespace

// Builds the widgets, connects them and ends with Init(), which writes to the labels, views,
// legend and overlay controls and so needs them all to exist. Widgets made without a parent get
// one when their layout is installed on `content`, which the scroll area then owns.
ImageViewerForm::ImageViewerForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Image viewer"));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    // Background and overlay choice.
    QHBoxLayout* top = new QHBoxLayout;
    QPushButton* openBackground = new QPushButton(tr("Background..."));
    openBackground->setObjectName(QStringLiteral("openBackground"));
    openBackground->setToolTip(tr("Open an image to draw in grey: a subject, a template"));
    QPushButton* meanButton = new QPushButton(tr("Mean lesion map"));
    meanButton->setObjectName(QStringLiteral("meanLesionMap"));
    meanButton->setToolTip(tr("The mean of the study's subject images as the background"));
    backgroundLabel = new QLabel(tr("Background: none"));
    QPushButton* openOverlay = new QPushButton(tr("Overlay..."));
    openOverlay->setObjectName(QStringLiteral("openOverlay"));
    openOverlay->setToolTip(tr("Open a result image to draw in colour on the background"));
    overlayLabel = new QLabel(tr("Overlay: none"));
    // The names give way (cut, whole in their tips) rather than widen the
    // viewer.
    for (QLabel* l : {backgroundLabel, overlayLabel}) {
        l->setMinimumWidth(0);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    top->addWidget(openBackground);
    top->addWidget(meanButton);
    top->addWidget(backgroundLabel, 1);
    top->addWidget(openOverlay);
    top->addWidget(overlayLabel, 1);

    QHBoxLayout* styleRow = new QHBoxLayout;
    styleBox = new QComboBox;
    // The order matters: styleChanged() reads index 0 as a label field and setOverlayFile()
    // selects 0 or 1 by number.
    styleBox->addItem(tr("Regions (label field)"));
    styleBox->addItem(tr("Colour map (probability, gain)"));
    mapBox = new QComboBox;
    // The enum value travels as item data, so the map is found by value and not by its translated
    // text or position.
    mapBox->addItem(tr("hot"), static_cast<int>(ColourMap::Hot));
    mapBox->addItem(tr("cool"), static_cast<int>(ColourMap::Cool));
    mapBox->addItem(tr("jet"), static_cast<int>(ColourMap::Jet));
    lowBox = new QDoubleSpinBox;
    highBox = new QDoubleSpinBox;
    for (QDoubleSpinBox* b : {lowBox, highBox}) {
        b->setDecimals(4);
        // A spin box stops at 99.99 by default, which would clip the range of a map with larger
        // values.
        b->setRange(-1e9, 1e9);
        b->setSingleStep(0.05);
    }
    opacity = new QSlider(Qt::Horizontal);
    opacity->setRange(0, 100);
    opacity->setValue(80);
    // Narrow when the window is: the combo boxes and spin boxes may be
    // narrower than their longest text.
    for (QComboBox* b : {styleBox, mapBox}) {
        b->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        b->setMinimumContentsLength(4);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    for (QDoubleSpinBox* b : {lowBox, highBox}) b->setMinimumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("0.0000")) + 8);
    opacity->setMinimumWidth(24);
    QHBoxLayout* rangeRow = new QHBoxLayout;
    styleRow->addWidget(new QLabel(tr("Overlay as")));
    styleRow->addWidget(styleBox, 1);
    styleRow->addWidget(new QLabel(tr("Colour map")));
    styleRow->addWidget(mapBox, 1);
    rangeRow->addWidget(new QLabel(tr("Range")));
    rangeRow->addWidget(lowBox, 1);
    rangeRow->addWidget(new QLabel(tr("to")));
    rangeRow->addWidget(highBox, 1);
    rangeRow->addWidget(new QLabel(tr("Opacity")));
    rangeRow->addWidget(opacity, 2);

    // The three planes with their slice controls, and the legend.
    QGridLayout* grid = new QGridLayout;
    const QString captions[3] = {tr("Axial slice"), tr("Coronal slice"), tr("Sagittal slice")};
    for (int p = 0; p < 3; ++p) {
        views[p] = new SliceView(kPlanes[p]);
        spins[p] = new QSpinBox;
        sliders[p] = new QSlider(Qt::Horizontal);
        // With no image there is just slice 0; syncControls() sets the real range once a
        // background is loaded.
        spins[p]->setRange(0, 0);
        sliders[p]->setRange(0, 0);
        spins[p]->setToolTip(tr("The slice's voxel index, counted from 0 as in the readout and the region table"));
        QLabel* caption = new QLabel(captions[p]);
        caption->setBuddy(spins[p]);
        caption->setMinimumWidth(0);
        caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        sliders[p]->setMinimumWidth(16);
        // The caption above its spin box and slider: a narrow column still
        // shows them.
        QVBoxLayout* controls = new QVBoxLayout;
        QHBoxLayout* pick = new QHBoxLayout;
        pick->addWidget(spins[p]);
        pick->addWidget(sliders[p], 1);
        controls->addWidget(caption);
        controls->addLayout(pick);
        grid->addWidget(views[p], 0, p);
        grid->addLayout(controls, 1, p);
        grid->setColumnStretch(p, 1);
        // Spin box and slider drive each other. This ends by itself because setValue() emits
        // nothing when the value is already there.
        connect(spins[p], &QSpinBox::valueChanged, sliders[p], &QSlider::setValue);
        connect(sliders[p], &QSlider::valueChanged, spins[p], &QSpinBox::setValue);
        // Only the spin box moves the crosshair; a slider gets here through the spin box it sets,
        // so one movement leads to one redraw.
        connect(spins[p], &QSpinBox::valueChanged, this, [this, p](int v) {
            if (!loaded) return;
            std::array<int, 3> c = cross;
            // The plane's fixed axis is looked up at each change, not once at construction,
            // because it depends on the geometry of the background shown at that moment. The other
            // two coordinates stay as they are.
            c[static_cast<size_t>(plane_layout(background.geometry, kPlanes[p]).fixed)] = v;
            setCrosshair(c);
        });
        connect(views[p], &SliceView::voxelClicked, this, &ImageViewerForm::setCrosshair);
        connect(views[p], &SliceView::sliceStep, this, [this, p](int steps) {
            // Going through the spin box keeps the step within the slice range: at slice 0, a step
            // of -1 changes nothing.
            spins[p]->setValue(spins[p]->value() + steps);
        });
    }
    grid->setRowStretch(0, 1);
    legendBox = new OverlayLegend;
    grid->addWidget(legendBox, 0, 3);

    readoutLabel = new QLabel;
    readoutLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readoutLabel->setObjectName(QStringLiteral("readout"));
    // A narrow viewer cuts the line (whole in its tip) rather than widen.
    readoutLabel->setMinimumWidth(0);
    readoutLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    closeButton = new QPushButton(tr("Close"));
    QHBoxLayout* bottom = new QHBoxLayout;
    bottom->addWidget(readoutLabel, 1);
    bottom->addWidget(closeButton);

    // Everything in a scroll area: the views shrink to fit the width, and
    // on a screen too low for the controls the viewer scrolls up and down
    // rather than reach beyond the screen.
    QWidget* content = new QWidget;
    QVBoxLayout* all = new QVBoxLayout(content);
    all->addLayout(top);
    all->addLayout(styleRow);
    all->addLayout(rangeRow);
    all->addLayout(grid, 1);
    all->addLayout(bottom);
    QScrollArea* fit = new QScrollArea;
    fit->setWidget(content);
    fit->setWidgetResizable(true);
    fit->setFrameShape(QFrame::NoFrame);
    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(fit);

    connect(openBackground, &QPushButton::clicked, this, &ImageViewerForm::chooseBackground);
    connect(meanButton, &QPushButton::clicked, this, &ImageViewerForm::meanMapClicked);
    connect(openOverlay, &QPushButton::clicked, this, &ImageViewerForm::chooseOverlay);
    connect(styleBox, &QComboBox::currentIndexChanged, this, &ImageViewerForm::styleChanged);
    connect(mapBox, &QComboBox::currentIndexChanged, this, &ImageViewerForm::styleChanged);
    connect(lowBox, &QDoubleSpinBox::valueChanged, this, &ImageViewerForm::styleChanged);
    connect(highBox, &QDoubleSpinBox::valueChanged, this, &ImageViewerForm::styleChanged);
    connect(opacity, &QSlider::valueChanged, this, &ImageViewerForm::styleChanged);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    Init();
}

void ImageViewerForm::showEvent(QShowEvent* event) {
    if (!fitted) {
        // The first time: the size given or asked for, within 90% of the
        // screen.
        fitted = true;
        // WA_Resized tells whether a size was set explicitly before the first show; without one
        // the size hint applies. With 1024 x 600 available, the hint of 1000 x 560 is cut to 922 x
        // 540.
        QSize want = testAttribute(Qt::WA_Resized) ? size() : sizeHint();
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            want = want.boundedTo(s->availableGeometry().size() * 0.9);
        resize(want);
    }
    QDialog::showEvent(event);
}

// Drops both volumes and their names but leaves `style` and the last error text. The flags are
// cleared first because syncOverlayControls() and updateLegend() decide by `hasOverlay`.
void ImageViewerForm::Init() {
    loaded = hasOverlay = false;
    background = SliceVolume();
    overlay = SliceVolume();
    fileName = QStringLiteral("empty");
    overlayName.clear();
    backgroundLabel->setText(tr("Background: none"));
    overlayLabel->setText(tr("Overlay: none"));
    for (SliceView* v : views) v->setPicture(QImage(), PlaneLayout(), {0, 0, 0}, {1, 1, 1});
    readoutLabel->setText(tr("Open a background image or the study's mean lesion map."));
    syncOverlayControls();
    updateLegend();
}

// The text is stored before the box opens, since warning() returns only once the user has
// dismissed it.
void ImageViewerForm::refuse(const QString& text) {
    errorText = text;
    QMessageBox::warning(this, tr("Image viewer"), text);
}

// Fills `volume` or reports the reason and returns false. Callers pass a local volume, never the
// one on display, because a failed read gives no promise about its contents. The name goes to the
// reader in the local 8-bit encoding, and the error text comes back the same way.
bool ImageViewerForm::readVolume(const QString& name, SliceVolume& volume) {
    std::string error;
    if (read_slice_volume(name.toLocal8Bit().toStdString(), volume, error)) return true;
    refuse(tr("Cannot show the image: %1.").arg(QString::fromLocal8Bit(error.c_str())));
    return false;
}

// Takes over a volume that has been read successfully; `name` is a path or, for the study mean, a
// plain display name. The overlay and its style are kept and drawn on the new background.
void ImageViewerForm::useBackground(SliceVolume&& volume, const QString& name) {
    errorText.clear();
    // Another background keeps the crosshair's world position where the
    // new image covers it; the first (or one elsewhere) starts at its middle.
    const bool had = loaded;
    // Has to be read before the move below: it combines `cross` with the geometry of the old
    // background, which is then gone.
    const std::array<double, 3> mm = had ? crosshairWorld() : std::array<double, 3>{0, 0, 0};
    background = std::move(volume);
    loaded = true;
    fileName = name;
    const QString code = QString::fromStdString(orientation_code(background.geometry));
    backgroundLabel->setText(tr("Background: %1 (%2 x %3 x %4%5)")
                                 .arg(QFileInfo(name).fileName())
                                 .arg(background.nx)
                                 .arg(background.ny)
                                 .arg(background.nz)
                                 .arg(code.isEmpty() ? tr(", no orientation") : QStringLiteral(", ") + code));
    setWindowTitle(tr("Image viewer - %1").arg(QFileInfo(name).fileName()));
    // The middle voxel is set first and stays unless the old position is found inside: an axis of
    // 91 voxels starts at 45.
    cross = {background.nx / 2, background.ny / 2, background.nz / 2};
    if (had) {
        // Takes the old world position back to voxel coordinates in the new image, through the
        // inverse of its voxel-to-world transform.
        const std::array<double, 3> v = apply(inverse(voxel_to_world(background.geometry)), mm[0], mm[1], mm[2]);
        const int n[3] = {background.nx, background.ny, background.nz};
        std::array<int, 3> at{0, 0, 0};
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            // Rounds to the nearest voxel: 12.6 becomes 13, -0.4 becomes 0 and still counts as
            // inside, -0.6 becomes -1 and is outside.
            const double x = std::floor(v[static_cast<size_t>(a)] + 0.5);
            inside = inside && std::isfinite(x) && x >= 0 && x < n[a];
            // Converted only while every axis so far is inside; a NaN or a huge value has no
            // defined conversion to int. One axis outside discards the whole position, so the
            // crosshair never mixes old and middle coordinates.
            if (inside) at[static_cast<size_t>(a)] = static_cast<int>(x);
        }
        if (inside) cross = at;
    }
    // The controls take the new lattice's ranges before the redraw; `cross` is already within
    // them.
    syncControls();
    redraw();
}

bool ImageViewerForm::SetFileName(const QString& name) {
    SliceVolume read;
    if (!readVolume(name, read)) return false;
    useBackground(std::move(read), name);
    return true;
}

// Recognises the map by the display name showStudyMean() hands to useBackground(), so the two
// strings have to stay identical.
bool ImageViewerForm::showsStudyMean() const { return loaded && fileName == tr("mean lesion map"); }

// A relative name: it is looked up in the process's working directory.
QString ImageViewerForm::studyMeanFile() { return QStringLiteral("study_mean_lesion.nii"); }

bool ImageViewerForm::showStudyMean() {
    // Tested before reading so that a map not yet written gets a message saying how to make it,
    // rather than a general read error.
    if (!QFileInfo::exists(studyMeanFile())) {
        refuse(tr("Cannot draw the mean lesion map: %1 is not written yet (zelta study --mean-map %1 writes it).")
                   .arg(studyMeanFile()));
        return false;
    }
    SliceVolume mean;
    if (!readVolume(studyMeanFile(), mean)) return false;
    useBackground(std::move(mean), tr("mean lesion map"));
    return true;
}

void ImageViewerForm::meanMapClicked() {
    // The main window writes the map in a zelta child and then shows it;
    // a viewer of its own shows the file the study directory holds.
    if (isSignalConnected(QMetaMethod::fromSignal(&ImageViewerForm::studyMeanWanted)))
        emit studyMeanWanted();
    else
        showStudyMean();
}

void ImageViewerForm::highlightRegion(int label) {
    // Negative labels count as 0, which means no highlight. The value stays through style changes
    // until another overlay is loaded.
    style.highlight = std::max(0, label);
    redraw();
}

// Works without a background too: the overlay is stored and its controls and legend are set, while
// redraw() returns at once, and the overlay appears with the next background.
bool ImageViewerForm::setOverlayFile(const QString& name, bool labels) {
    SliceVolume read;
    if (!readVolume(name, read)) return false;
    errorText.clear();
    overlay = std::move(read);
    hasOverlay = true;
    // The highlighted number belonged to the previous overlay's regions.
    style.highlight = 0;
    overlayName = name;
    overlayLabel->setText(tr("Overlay: %1").arg(QFileInfo(name).fileName()));
    {
        // Without the blockers each setter could run styleChanged() with the style, low and high
        // values half set; the single call after this block applies them together.
        const QSignalBlocker b1(styleBox), b2(lowBox), b3(highBox);
        styleBox->setCurrentIndex(labels ? 0 : 1);
        // The value map's range: its smallest positive value to its largest.
        float low = 0.0f;
        // Here 0 means that no positive value has been found yet. The values 0, 0.2, 0.05 and NaN
        // give 0.05; a map with nothing positive leaves the low end at 0.
        for (float v : overlay.values)
            if (std::isfinite(v) && v > 0.0f && (low == 0.0f || v < low)) low = v;
        lowBox->setValue(low);
        highBox->setValue(overlay.maxValue);
    }
    styleChanged();
    return true;
}

void ImageViewerForm::clearOverlay() {
    // Cleared first, since the three calls at the end read it: they disable the controls, empty
    // the legend and draw the background alone.
    hasOverlay = false;
    overlay = SliceVolume();
    overlayName.clear();
    overlayLabel->setText(tr("Overlay: none"));
    syncOverlayControls();
    updateLegend();
    redraw();
}

void ImageViewerForm::setOverlayRange(double low, double high) {
    const QSignalBlocker b(lowBox);
    lowBox->setValue(low);
    highBox->setValue(high);
}

// Rounding matters because 0.29 * 100 is slightly below 29 in floating point and would be cut to
// 28. The slider limits the result to 0..100, and its change signal applies the new opacity.
void ImageViewerForm::setOverlayOpacity(double value) { opacity->setValue(static_cast<int>(std::lround(value * 100))); }

// Takes effect through the combo box's change signal, which runs styleChanged(); choosing the map
// already selected redraws nothing.
void ImageViewerForm::setColourMap(ColourMap map) { mapBox->setCurrentIndex(mapBox->findData(static_cast<int>(map))); }

// Rebuilds the style from the widgets, which makes them the source for everything but the
// highlight. The style has to be complete before the three calls, as each of them reads it.
void ImageViewerForm::styleChanged() {
    style.labels = styleBox->currentIndex() == 0;
    style.map = static_cast<ColourMap>(mapBox->currentData().toInt());
    style.low = static_cast<float>(lowBox->value());
    style.high = static_cast<float>(highBox->value());
    // The slider counts in percent, so its starting value of 80 becomes 0.8.
    style.opacity = opacity->value() / 100.0f;
    syncOverlayControls();
    updateLegend();
    redraw();
}

void ImageViewerForm::syncOverlayControls() {
    // The colour map and its range belong to a value map; the style and
    // the opacity to any overlay.
    styleBox->setEnabled(hasOverlay);
    opacity->setEnabled(hasOverlay);
    mapBox->setEnabled(hasOverlay && !style.labels);
    lowBox->setEnabled(hasOverlay && !style.labels);
    highBox->setEnabled(hasOverlay && !style.labels);
}

// Shows nothing, a list of regions or a colour bar, depending on whether there is an overlay and
// on its style.
void ImageViewerForm::updateLegend() {
    if (!hasOverlay) return legendBox->showNothing();
    if (style.labels) {
        std::set<int> present;
        // The set sorts the labels and drops repeats. Values round to the nearest label, so 2.7
        // counts as region 3; anything below 0.5 is background and, like NaN, gives no entry.
        for (float v : overlay.values)
            if (std::isfinite(v) && v >= 0.5f) present.insert(static_cast<int>(std::floor(v + 0.5f)));
        QList<int> list(present.begin(), present.end());
        legendBox->showLabels(list);
    } else {
        legendBox->showColourBar(style.map, style.low, style.high);
    }
}

// Brings the slice controls in line with the background and `cross`. Called after either has
// changed and before redraw().
void ImageViewerForm::syncControls() {
    const std::array<int, 3> lattice{background.nx, background.ny, background.nz};
    for (int p = 0; p < 3; ++p) {
        const int axis = plane_layout(background.geometry, kPlanes[p]).fixed;
        // Setting a range or a value can emit valueChanged, which would lead back into
        // setCrosshair() and from there into this method.
        const QSignalBlocker b1(spins[p]), b2(sliders[p]);
        // The range goes before the value, which would otherwise be cut to the previous image's
        // limits. An axis of 182 voxels gives 0..181.
        spins[p]->setRange(0, lattice[static_cast<size_t>(axis)] - 1);
        sliders[p]->setRange(0, lattice[static_cast<size_t>(axis)] - 1);
        spins[p]->setValue(cross[static_cast<size_t>(axis)]);
        sliders[p]->setValue(cross[static_cast<size_t>(axis)]);
    }
}

// The common way in for clicks, slice changes and world positions. Coordinates outside the image
// move to its nearest edge: on an axis of 91 voxels, 120 becomes 90. The image needs at least one
// voxel on each axis, because clamp requires its upper bound not to be below its lower one.
void ImageViewerForm::setCrosshair(const std::array<int, 3>& voxel) {
    if (!loaded) return;
    const int n[3] = {background.nx, background.ny, background.nz};
    for (int a = 0; a < 3; ++a) cross[static_cast<size_t>(a)] = std::clamp(voxel[static_cast<size_t>(a)], 0, n[a] - 1);
    syncControls();
    redraw();
}

void ImageViewerForm::setCrosshairWorld(const std::array<double, 3>& mm) {
    if (!loaded) return;
    const std::array<double, 3> v = apply(inverse(voxel_to_world(background.geometry)), mm[0], mm[1], mm[2]);
    std::array<int, 3> voxel;
    for (int a = 0; a < 3; ++a) {
        const double x = std::floor(v[static_cast<size_t>(a)] + 0.5);
        // Limited to a million either way so that the conversion to int is defined for far
        // positions; setCrosshair() then cuts the result to the lattice. A coordinate that is not
        // finite becomes 0.
        voxel[static_cast<size_t>(a)] = std::isfinite(x) ? static_cast<int>(std::clamp(x, -1e6, 1e6)) : 0;
    }
    setCrosshair(voxel);
}

// Uses the background's transform, so the result has meaning only while a background is loaded;
// useBackground() asks for it only in that case.
std::array<double, 3> ImageViewerForm::crosshairWorld() const {
    return apply(voxel_to_world(background.geometry), cross[0], cross[1], cross[2]);
}

QString ImageViewerForm::readout() const { return readoutLabel->text(); }

SliceView* ImageViewerForm::view(ViewPlane plane) const { return views[planeIndex(plane)]; }

QSpinBox* ImageViewerForm::sliceSpin(ViewPlane plane) const { return spins[planeIndex(plane)]; }

// Renders the three planes anew from the current state and rewrites the readout. It changes
// neither the crosshair nor the style, so callers set those first.
void ImageViewerForm::redraw() {
    if (!loaded) return;
    const std::array<int, 3> lattice{background.nx, background.ny, background.nz};
    const float* d = background.geometry.pixdim;
    // The header's voxel sizes may carry a sign; a view needs plain lengths for its aspect ratio.
    const std::array<double, 3> mm{std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
    for (int p = 0; p < 3; ++p) {
        const PlaneLayout layout = plane_layout(background.geometry, kPlanes[p]);
        RgbPicture picture;
        // A null overlay leaves the plane with the background alone. The slice drawn is the
        // crosshair's coordinate on the axis this plane holds fixed, so the three pictures meet at
        // the same voxel.
        render_plane(background, background.minValue, background.maxValue, hasOverlay ? &overlay : nullptr, style,
                     kPlanes[p], cross[static_cast<size_t>(layout.fixed)], picture);
        views[p]->setPicture(toQImage(picture), layout, lattice, mm);
        views[p]->setCrosshair(cross);
    }
    const std::array<double, 3> w = crosshairWorld();
    QString text = tr("Voxel (%1, %2, %3)   World (%4, %5, %6) mm   Value %7")
                       .arg(cross[0])
                       .arg(cross[1])
                       .arg(cross[2])
                       .arg(w[0], 0, 'f', 1)
                       .arg(w[1], 0, 'f', 1)
                       .arg(w[2], 0, 'f', 1)
                       .arg(background.at(cross[0], cross[1], cross[2]), 0, 'g', 5);
    float value = 0.0f;
    if (hasOverlay) {
        // The overlay is asked for its value at a background voxel and may not reach that far; the
        // readout then says so instead of showing a number.
        if (overlay_value_at(background, overlay, cross, value))
            text += tr("   Overlay %1").arg(value, 0, 'g', 5);
        else
            text += tr("   Overlay outside");
    }
    readoutLabel->setText(text);
    // The label may cut the line in a narrow window, so the tip holds the same text in full.
    readoutLabel->setToolTip(text);
}

void ImageViewerForm::chooseBackground() {
    const QString name = QFileDialog::getOpenFileName(this, tr("Open background image"), QString(), tr(kImageFilter));
    // An empty name means the dialog was cancelled; the present background then stays without any
    // message.
    if (!name.isEmpty()) SetFileName(name);
}

void ImageViewerForm::chooseOverlay() {
    const QString name = QFileDialog::getOpenFileName(this, tr("Open overlay image"), QString(), tr(kImageFilter));
    if (name.isEmpty()) return;
    const QString base = QFileInfo(name).fileName();
    // The start of the file name decides the first display: label_field.nii opens as regions,
    // gain.nii as a colour map. The style box can change this afterwards.
    setOverlayFile(name, base.startsWith(QLatin1String("label_field")));
}
