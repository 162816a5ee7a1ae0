// The image viewer: the planes' geometry on an image with a known affine
// (aspect of the voxel sizes, the picture's orientation, the voxel and world
// coordinates of a clicked point, worked out here by hand), the overlays'
// colours and legend, the range and opacity, and the message for an image it
// cannot show.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <nifti1_io.h>

#include <cmath>
#include <functional>

#include "ImageViewerForm.h"
#include "OverlayLegend.h"
#include "SliceView.h"
#include "guiTestSupport.h"

namespace {

// Lattice 4 x 5 x 3, voxel sizes 2 x 3 x 4 mm; the sform
//   x = -2 i + 10,  y = 3 j - 20,  z = 4 k + 5
// (i runs to the left: LAS).
constexpr int kNx = 4, kNy = 5, kNz = 3;

bool writeImage(const QString& path, int datatype, const std::function<double(int, int, int)>& value,
                bool oriented = true, float xOffset = 10) {
    int dims[8] = {3, kNx, kNy, kNz, 1, 1, 1, 1};
    nifti_image* im = nifti_make_new_nim(dims, datatype, 1);
    if (!im) return false;
    im->dx = im->pixdim[1] = 2;
    im->dy = im->pixdim[2] = 3;
    im->dz = im->pixdim[3] = 4;
    if (oriented) {
        im->sform_code = NIFTI_XFORM_MNI_152;
        const float rows[3][4] = {{-2, 0, 0, xOffset}, {0, 3, 0, -20}, {0, 0, 4, 5}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) im->sto_xyz.m[r][c] = r < 3 ? rows[r][c] : (c == 3 ? 1.0f : 0.0f);
    }
    size_t n = 0;
    for (int k = 0; k < kNz; ++k)
        for (int j = 0; j < kNy; ++j)
            for (int i = 0; i < kNx; ++i, ++n) {
                const double v = value(i, j, k);
                if (datatype == DT_UINT8) static_cast<unsigned char*>(im->data)[n] = static_cast<unsigned char>(v);
                else if (datatype == DT_UINT16) static_cast<unsigned short*>(im->data)[n] = static_cast<unsigned short>(v);
                else static_cast<float*>(im->data)[n] = static_cast<float>(v);
            }
    const QByteArray name = path.toLocal8Bit();
    if (nifti_set_filenames(im, name.constData(), 0, 1) != 0) return nifti_image_free(im), false;
    nifti_image_write(im);
    nifti_image_free(im);
    return QFileInfo::exists(path);
}

// Background voxel values i + 4j + 20k (0..59): grey 255 * v / 59.
double numbered(int i, int j, int k) { return i + 4 * j + 20 * k; }
int grey(int i, int j, int k) { return static_cast<int>(std::lround(numbered(i, j, k) * 255.0 / 59.0)); }

QRgb rgb(int r, int g, int b) { return qRgb(r, g, b); }

}  // namespace

class TestViewer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    void initTestCase() {
        gt::quietOffscreenWarnings();
        QVERIFY(dir.isValid());
        QVERIFY(writeImage(path("bg.nii"), DT_FLOAT32, numbered));
        // Region 1 at voxel (1, 3, 2), region 2 at (2, 0, 2).
        QVERIFY(writeImage(path("labels.nii"), DT_UINT8, [](int i, int j, int k) {
            return k == 2 && i == 1 && j == 3 ? 1 : k == 2 && i == 2 && j == 0 ? 2 : 0;
        }));
        // A map 0.25 * i over the whole lattice (0 .. 0.75).
        QVERIFY(writeImage(path("map.nii"), DT_FLOAT32, [](int i, int, int) { return 0.25 * i; }));
        QVERIFY(writeImage(path("u16.nii"), DT_UINT16, numbered));
    }

    // The planes fill their widgets with the voxel sizes' aspect ratio.
    void planesKeepTheVoxelAspect() {
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("bg.nii")));
        viewer.resize(1200, 700);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        struct Case {
            ViewPlane plane;
            int columns, rows;   // voxels across and up
            double mmW, mmH;     // their extent in mm
        } cases[] = {
            {ViewPlane::Axial, kNx, kNy, kNx * 2.0, kNy * 3.0},
            {ViewPlane::Coronal, kNx, kNz, kNx * 2.0, kNz * 4.0},
            {ViewPlane::Sagittal, kNy, kNz, kNy * 3.0, kNz * 4.0},
        };
        for (const Case& c : cases) {
            SliceView* v = viewer.view(c.plane);
            QCOMPARE(v->picture().size(), QSize(c.columns, c.rows));
            const QRectF r = v->pictureRect();
            QVERIFY(std::fabs(r.width() / r.height() - c.mmW / c.mmH) < 1e-9);
            // As large as fits: one side touches the widget's edges.
            QVERIFY(std::fabs(r.width() - v->width()) < 1e-6 || std::fabs(r.height() - v->height()) < 1e-6);
            QVERIFY(r.width() > 100);  // scaled up, not one pixel per voxel
        }
        // The middle voxel first; the slice controls hold the voxel index
        // (0 .. n - 1, as the readout) along the plane's fixed axis.
        QCOMPARE(viewer.crosshair(), (std::array<int, 3>{2, 2, 1}));
        const struct {
            ViewPlane plane;
            int last, at;
        } slices[] = {{ViewPlane::Axial, kNz - 1, 1}, {ViewPlane::Coronal, kNy - 1, 2}, {ViewPlane::Sagittal, kNx - 1, 2}};
        for (const auto& c : slices) {
            QCOMPARE(viewer.sliceSpin(c.plane)->minimum(), 0);
            QCOMPARE(viewer.sliceSpin(c.plane)->maximum(), c.last);
            QCOMPARE(viewer.sliceSpin(c.plane)->value(), c.at);
        }
        QVERIFY2(viewer.readout().contains("Voxel (2, 2, 1)"), qPrintable(viewer.readout()));
    }

    // A click on the axial plane moves the crosshair to the voxel under it,
    // with its world coordinates from the sform.
    void clickShowsVoxelAndWorldCoordinates() {
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("bg.nii")));
        viewer.resize(1200, 700);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        viewer.sliceSpin(ViewPlane::Axial)->setValue(2);  // k = 2
        SliceView* axial = viewer.view(ViewPlane::Axial);
        // The picture by hand: i runs to the left, so column c shows
        // i = 3 - c (the subject's right on the right); row r shows
        // j = 4 - r (anterior at the top). Voxel (1, 3) is column 2, row 1.
        const double W = axial->width(), H = axial->height();
        const double s = std::min(W / (kNx * 2.0), H / (kNy * 3.0));
        const double w = kNx * 2.0 * s, h = kNy * 3.0 * s;
        const QPointF at((W - w) / 2 + 2.5 * w / kNx, (H - h) / 2 + 1.5 * h / kNy);
        QTest::mouseClick(axial, Qt::LeftButton, {}, at.toPoint());
        QCOMPARE(viewer.crosshair(), (std::array<int, 3>{1, 3, 2}));
        const std::array<double, 3> world = viewer.crosshairWorld();
        QCOMPARE(world[0], -2.0 * 1 + 10);
        QCOMPARE(world[1], 3.0 * 3 - 20);
        QCOMPARE(world[2], 4.0 * 2 + 5);
        QVERIFY2(viewer.readout().contains("Voxel (1, 3, 2)"), qPrintable(viewer.readout()));
        QVERIFY2(viewer.readout().contains("World (8.0, -11.0, 13.0) mm"), qPrintable(viewer.readout()));
        QVERIFY(viewer.readout().contains(QStringLiteral("Value %1").arg(numbered(1, 3, 2))));
        // The picture's pixels in that orientation.
        const QImage p = axial->picture();
        for (int c = 0; c < kNx; ++c)
            for (int r = 0; r < kNy; ++r) QCOMPARE(qRed(p.pixel(c, r)), grey(3 - c, 4 - r, 2));
        // The other planes follow the crosshair.
        QCOMPARE(viewer.sliceSpin(ViewPlane::Coronal)->value(), 3);
        QCOMPARE(viewer.sliceSpin(ViewPlane::Sagittal)->value(), 1);
        // Sagittal: anterior on the left, so column c shows j = 4 - c.
        const QImage sag = viewer.view(ViewPlane::Sagittal)->picture();
        QCOMPARE(qRed(sag.pixel(0, 0)), grey(1, 4, 2));
        QCOMPARE(qRed(sag.pixel(4, 2)), grey(1, 0, 0));
    }

    // Another background keeps the crosshair on its world position where
    // the new image covers it, and starts at its middle where it does not.
    void anotherBackgroundKeepsTheWorldPosition() {
        // x = -2 i + 12: voxel i of bg.nii is voxel i + 1 here.
        QVERIFY(writeImage(path("shifted.nii"), DT_FLOAT32, numbered, true, 12));
        const struct {
            std::array<int, 3> before, after;
        } cases[] = {{{1, 3, 2}, {2, 3, 2}}, {{0, 4, 0}, {1, 4, 0}}, {{3, 1, 2}, {2, 2, 1}}};  // i' = 4 is outside
        for (const auto& c : cases) {
            ImageViewerForm viewer(nullptr);
            QVERIFY(viewer.SetFileName(path("bg.nii")));
            viewer.setCrosshair(c.before);
            const std::array<double, 3> mm = viewer.crosshairWorld();
            QVERIFY(viewer.SetFileName(path("shifted.nii")));
            QCOMPARE(viewer.crosshair(), c.after);
            QCOMPARE(viewer.sliceSpin(ViewPlane::Sagittal)->value(), c.after[0]);
            if (c.after[0] == c.before[0] + 1) QCOMPARE(viewer.crosshairWorld(), mm);
        }
    }

    // Without an overlay its controls are off; a value map turns on the
    // colour map and its range, a label field only the opacity and style.
    void overlayControlsFollowTheOverlay() {
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("bg.nii")));
        QComboBox* map = nullptr;
        for (QComboBox* b : viewer.findChildren<QComboBox*>())
            if (b->findText(QStringLiteral("hot")) >= 0) map = b;
        QVERIFY(map);
        const auto enabled = [&] {
            return QList<bool>{map->isEnabled(), viewer.lowSpin()->isEnabled(), viewer.highSpin()->isEnabled(),
                               viewer.opacitySlider()->isEnabled()};
        };
        QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
        QVERIFY(viewer.setOverlayFile(path("map.nii"), false));
        QCOMPARE(enabled(), (QList<bool>{true, true, true, true}));
        QVERIFY(viewer.setOverlayFile(path("labels.nii"), true));
        QCOMPARE(enabled(), (QList<bool>{false, false, false, true}));
        viewer.clearOverlay();
        QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
    }

    // Regions in their colours over the grey background, and the legend.
    void labelOverlayColoursAndLegend() {
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("bg.nii")));
        QVERIFY(viewer.setOverlayFile(path("labels.nii"), true));
        viewer.setOverlayOpacity(1.0);
        viewer.setCrosshair({1, 3, 2});
        const QImage p = viewer.view(ViewPlane::Axial)->picture();
        QCOMPARE(p.pixel(2, 1), rgb(230, 25, 75));  // region 1 at (1, 3)
        QCOMPARE(p.pixel(1, 4), rgb(60, 180, 75));  // region 2 at (2, 0)
        QCOMPARE(p.pixel(0, 0), rgb(grey(3, 4, 2), grey(3, 4, 2), grey(3, 4, 2)));
        QVERIFY(viewer.legend()->showsLabels());
        QCOMPARE(viewer.legend()->labels(), QList<int>({1, 2}));
        QCOMPARE(viewer.legend()->texts(), QStringList({"Region 1", "Region 2"}));
        QVERIFY(viewer.readout().contains("Overlay 1"));
        // Half opacity: the mean of colour and grey, rounded.
        viewer.setOverlayOpacity(0.5);
        const int g = grey(1, 3, 2);
        const QRgb half = viewer.view(ViewPlane::Axial)->picture().pixel(2, 1);
        QCOMPARE(qRed(half), static_cast<int>(std::floor(0.5 * g + 0.5 * 230 + 0.5)));
        QCOMPARE(qGreen(half), static_cast<int>(std::floor(0.5 * g + 0.5 * 25 + 0.5)));
    }

    // A value map through the hot colour map over its range; below the low
    // end the background shows.
    void valueMapRangeAndColourBar() {
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("bg.nii")));
        QVERIFY(viewer.setOverlayFile(path("map.nii"), false));
        // The range starts at the smallest positive value and ends at the largest.
        QCOMPARE(viewer.lowSpin()->value(), 0.25);
        QCOMPARE(viewer.highSpin()->value(), 0.75);
        viewer.setOverlayOpacity(1.0);
        viewer.setOverlayRange(0.25, 0.75);
        viewer.setCrosshair({0, 0, 0});
        const QImage p = viewer.view(ViewPlane::Axial)->picture();
        // Column c shows i = 3 - c: value 0.75 (t = 1), 0.5 (t = 0.5),
        // 0.25 (t = 0), 0 (below the range).
        QCOMPARE(p.pixel(0, 4), rgb(255, 255, 255));
        QCOMPARE(p.pixel(1, 4), rgb(255, 128, 0));  // hot: 3t, 3t - 1, 3t - 2 of 255
        QCOMPARE(p.pixel(2, 4), rgb(0, 0, 0));
        QCOMPARE(p.pixel(3, 4), rgb(grey(0, 0, 0), grey(0, 0, 0), grey(0, 0, 0)));
        QVERIFY(viewer.legend()->showsColourBar());
        QCOMPARE(viewer.legend()->texts(), QStringList({"0.75", "0.25"}));
        // A narrower range saturates earlier.
        viewer.setOverlayRange(0.25, 0.5);
        QCOMPARE(viewer.view(ViewPlane::Axial)->picture().pixel(1, 4), rgb(255, 255, 255));
    }

    // Without an orientation the image is drawn as RAS with no letters, and
    // world coordinates are the voxel sizes times the indices.
    void imageWithoutOrientation() {
        QVERIFY(writeImage(path("plain.nii"), DT_FLOAT32, numbered, false));
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("plain.nii")));
        viewer.setCrosshair({3, 1, 2});
        const std::array<double, 3> w = viewer.crosshairWorld();
        QCOMPARE(w[0], 6.0);
        QCOMPARE(w[1], 3.0);
        QCOMPARE(w[2], 8.0);
        const QImage p = viewer.view(ViewPlane::Axial)->picture();
        QCOMPARE(qRed(p.pixel(0, 0)), grey(0, 4, 2));  // i to the right, j up
    }

    // Every image goes through the checked reader: unsigned 16-bit voxels
    // are shown; a small file whose header claims gigabytes, a datatype that
    // holds no number and a missing file are refused, naming the file.
    void unsigned16BitImageIsShown() {
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("u16.nii")));
        QCOMPARE(viewer.backgroundVolume().at(3, 4, 2), 59.0f);
        QCOMPARE(viewer.backgroundVolume().at(1, 2, 0), 9.0f);
    }

    void unreadableImageIsNamed_data() {
        {
            // 348 header bytes, 4 extension bytes, 104 data bytes; the header
            // claims 3000 x 3000 x 300 voxels.
            QVERIFY(writeImage(path("huge.nii"), DT_UINT8, [](int, int, int) { return 1; }, false));
            QFile f(path("huge.nii"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll().left(352) + QByteArray(104, '\1');
            const qint16 dim[4] = {3, 3000, 3000, 300};
            bytes.replace(40, sizeof dim, reinterpret_cast<const char*>(dim), sizeof dim);
            QVERIFY(f.resize(0) && f.seek(0) && f.write(bytes) == 456);
        }
        {
            int dims[8] = {3, 2, 2, 2, 1, 1, 1, 1};
            nifti_image* im = nifti_make_new_nim(dims, DT_COMPLEX64, 1);
            QVERIFY(im);
            const QByteArray name = path("complex.nii").toLocal8Bit();
            QCOMPARE(nifti_set_filenames(im, name.constData(), 0, 1), 0);
            nifti_image_write(im);
            nifti_image_free(im);
        }
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cause");
        QTest::newRow("missing") << "missing.nii" << "cannot read the image %1";
        QTest::newRow("huge") << "huge.nii"
                              << "the image %1 holds 104 bytes of voxel data in %1, its header announces 2700000000";
        QTest::newRow("complex") << "complex.nii" << "the image %1 has a data type that cannot be read as numbers";
    }

    void unreadableImageIsNamed() {
        QFETCH(QString, name);
        QFETCH(QString, cause);
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("bg.nii")));
        viewer.show();
        gt::ModalWatcher watcher;
        QVERIFY(!viewer.SetFileName(path(name)));
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Cannot show the image: %1.").arg(cause.arg(path(name))));
        QCOMPARE(viewer.currentFileName(), path("bg.nii"));  // what it showed stays
    }

    // A selected region at the overlay's opacity, the others at a fifth of
    // it; 0 shows them alike again.
    void highlightedRegionStandsOut() {
        ImageViewerForm viewer(nullptr);
        QVERIFY(viewer.SetFileName(path("bg.nii")));
        QVERIFY(viewer.setOverlayFile(path("labels.nii"), true));
        viewer.setOverlayOpacity(1.0);
        viewer.setCrosshair({1, 3, 2});
        viewer.highlightRegion(2);
        const QImage p = viewer.view(ViewPlane::Axial)->picture();
        QCOMPARE(p.pixel(1, 4), rgb(60, 180, 75));  // region 2 at (2, 0), full colour
        const int g = grey(1, 3, 2);
        auto dim = [g](int c) { return static_cast<int>(std::floor(0.8 * g + 0.2 * c + 0.5)); };
        QCOMPARE(p.pixel(2, 1), rgb(dim(230), dim(25), dim(75)));  // region 1 at (1, 3), dimmed
        viewer.highlightRegion(0);
        QCOMPARE(viewer.view(ViewPlane::Axial)->picture().pixel(2, 1), rgb(230, 25, 75));
    }

    // The mean lesion map is the file `zelta study --mean-map` writes; until
    // then the viewer says how to get it.
    void studyMeanIsTheWrittenMap() {
        gt::ScratchDir scratch;
        ImageViewerForm viewer(nullptr);
        viewer.show();
        {
            gt::ModalWatcher watcher;
            QVERIFY(!viewer.showStudyMean());
            QCOMPARE(watcher.boxes.size(), 1);
            QVERIFY2(watcher.boxes[0].text.contains("zelta study --mean-map study_mean_lesion.nii"),
                     qPrintable(watcher.boxes[0].text));
        }
        QVERIFY(QFile::copy(path("bg.nii"), ImageViewerForm::studyMeanFile()));
        QVERIFY(viewer.showStudyMean());
        QCOMPARE(viewer.currentFileName(), QStringLiteral("mean lesion map"));
        QCOMPARE(viewer.backgroundVolume().at(3, 4, 2), 59.0f);
    }

    // With ZELTA_SCREENSHOT_DIR and ZELTA_SCREENSHOT_STUDY (a study directory
    // after `zelta bml`), the viewer on the study's mean lesion map with the
    // label field is saved as image_viewer.png.
    void screenshot() {
        const QString out = qEnvironmentVariable("ZELTA_SCREENSHOT_DIR");
        const QString study = qEnvironmentVariable("ZELTA_SCREENSHOT_STUDY");
        if (out.isEmpty() || study.isEmpty()) QSKIP("ZELTA_SCREENSHOT_DIR or ZELTA_SCREENSHOT_STUDY not set");
        const QString previous = QDir::currentPath();
        QDir::setCurrent(study);
        ImageViewerForm viewer(nullptr);
        const QString background = qEnvironmentVariable("ZELTA_SCREENSHOT_BACKGROUND");
        if (background.isEmpty()) {
            QProcess map;
            map.start(qEnvironmentVariable("ZELTA_PROGRAM"), {"study", "--mean-map", "study_mean_lesion.nii"});
            QVERIFY(map.waitForFinished(120000) && map.exitCode() == 0);
        }
        QVERIFY(background.isEmpty() ? viewer.showStudyMean() : viewer.SetFileName(background));
        QVERIFY(viewer.setOverlayFile(QStringLiteral("label_field_zelta.nii"), true));
        viewer.resize(1100, 520);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QApplication::processEvents();
        QVERIFY(viewer.grab().save(QDir(out).filePath("image_viewer.png")));
        QDir::setCurrent(previous);
    }
};

QTEST_MAIN(TestViewer)
#include "test_viewer.moc"
