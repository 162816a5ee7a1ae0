// The image viewer dialog: layout and controls, the empty state, loading an
// image (ranges, middle slices, picture sizes and grey levels), moving the
// controls, and the message box for an image it cannot show.
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <nifti1_io.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ImageViewerForm.h"

namespace {

// Writes a 3-D image of the given datatype (uint8, uint16, int16 or
// float32) whose voxel (i, j, k) holds value(i, j, k).
bool writeImage(const QString& path, int nx, int ny, int nz, int datatype,
                const std::function<double(int, int, int)>& value) {
    int dims[8] = {3, nx, ny, nz, 1, 1, 1, 1};
    nifti_image* im = nifti_make_new_nim(dims, datatype, 1);
    if (!im) return false;
    size_t n = 0;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i, ++n) {
                const double v = value(i, j, k);
                switch (datatype) {
                    case DT_UINT8: static_cast<unsigned char*>(im->data)[n] = static_cast<unsigned char>(v); break;
                    case DT_UINT16: static_cast<unsigned short*>(im->data)[n] = static_cast<unsigned short>(v); break;
                    case DT_INT16: static_cast<short*>(im->data)[n] = static_cast<short>(v); break;
                    case DT_FLOAT32: static_cast<float*>(im->data)[n] = static_cast<float>(v); break;
                    default: nifti_image_free(im); return false;
                }
            }
    const QByteArray name = path.toLocal8Bit();
    if (nifti_set_filenames(im, name.constData(), 0, 1) != 0) {
        nifti_image_free(im);
        return false;
    }
    nifti_image_write(im);
    nifti_image_free(im);
    return QFileInfo::exists(path);
}

// Voxel (i, j, k) of the numbered test image: i + 2j + 6k, 0..23.
double numbered(int i, int j, int k) { return i + 2 * j + 6 * k; }

// Grey level of the numbered image's voxel by the closed mapping formula.
int numberedGrey(int i, int j, int k) {
    return static_cast<int>(std::lround(numbered(i, j, k) * 255.0 / 23.0));
}

template <typename W>
W* cell(QDialog& dialog, int row, int column) {
    QGridLayout* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return nullptr;
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? qobject_cast<W*>(item->widget()) : nullptr;
}

QImage shown(QDialog& dialog, int column) {
    QLabel* view = cell<QLabel>(dialog, 1, column);
    return view ? view->pixmap().toImage() : QImage();
}

const QRgb kPlaceholder = qRgb(189, 149, 39);

bool allPixels(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != colour) return false;
    return true;
}

// Closes the message box that the next modal step opens, keeping its text.
class MessageBoxCatcher : public QObject {
public:
    QString title, text;
    int seen = 0;
    MessageBoxCatcher() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                QMessageBox* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    title = box->windowTitle();
                    text = box->text();
                    ++seen;
                    box->done(QMessageBox::Ok);
                }
            }
        });
        timer.start();
    }
private:
    QTimer timer;
};

}  // namespace

class TestViewer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // The three views' (spin box, slider) pairs, in column order.
    static std::vector<std::pair<QSpinBox*, QSlider*>> controls(QDialog& dialog) {
        std::vector<std::pair<QSpinBox*, QSlider*>> out;
        for (int column = 0; column < 3; ++column)
            out.push_back({cell<QSpinBox>(dialog, 2, column), cell<QSlider>(dialog, 3, column)});
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(writeImage(path("numbered.nii"), 2, 3, 4, DT_INT16, numbered));
    }

    void layoutAndInitialControls() {
        ImageViewerForm viewer(nullptr);
        QCOMPARE(viewer.windowTitle(), QString());
        QCOMPARE(viewer.minimumSize(), QSize(200, 100));
        QCOMPARE(viewer.baseSize(), QSize(200, 100));
        QCOMPARE(viewer.size(), QSize(200, 100));
        QGridLayout* grid = qobject_cast<QGridLayout*>(viewer.layout());
        QVERIFY(grid);
        QCOMPARE(grid->count(), 10);
        const char* captions[] = {"Axial View", "Sagittal View", "Coronal View"};
        for (int column = 0; column < 3; ++column) {
            QLabel* view = cell<QLabel>(viewer, 1, column);
            QVERIFY(view);
            QCOMPARE(view->text(), QString(captions[column]));
            QVERIFY(!view->hasScaledContents());
            QCOMPARE(view->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
            QCOMPARE(view->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
        }
        for (auto [spin, slider] : controls(viewer)) {
            QVERIFY(spin && slider);
            QCOMPARE(spin->minimum(), 1);
            QCOMPARE(spin->maximum(), 256);
            QCOMPARE(spin->value(), 128);
            QCOMPARE(slider->minimum(), 1);
            QCOMPARE(slider->maximum(), 256);
            QCOMPARE(slider->value(), 128);
            QCOMPARE(slider->orientation(), Qt::Horizontal);
            spin->setValue(7);  // the pair moves together both ways
            QCOMPARE(slider->value(), 7);
            slider->setValue(9);
            QCOMPARE(spin->value(), 9);
        }
        QPushButton* close = cell<QPushButton>(viewer, 5, 1);
        QVERIFY(close);
        QCOMPARE(close->text(), QString("Close"));
        QVERIFY(!grid->itemAtPosition(5, 0) && !grid->itemAtPosition(5, 2) && !grid->itemAtPosition(4, 1));
        QCOMPARE(viewer.currentFileName(), QString("empty"));
    }

    void emptyStateShowsPlaceholdersAndIgnoresControls() {
        ImageViewerForm viewer(nullptr);
        viewer.Init();
        for (int column = 0; column < 3; ++column) {
            QImage image = shown(viewer, column);
            QCOMPARE(image.size(), QSize(64, 64));
            QVERIFY(allPixels(image, kPlaceholder));
        }
        for (auto [spin, slider] : controls(viewer)) {
            spin->setValue(3);
            slider->setValue(200);
        }
        viewer.DisplayNii(1, 1, 1);
        for (int column = 0; column < 3; ++column) {
            QCOMPARE(shown(viewer, column).size(), QSize(64, 64));
            QVERIFY(allPixels(shown(viewer, column), kPlaceholder));
        }
        QCOMPARE(viewer.currentFileName(), QString("empty"));
    }

    void loadShowsTheMiddleSlicesWithTheirRanges() {
        ImageViewerForm viewer(nullptr);
        viewer.Init();
        viewer.SetFileName(path("numbered.nii"));
        QCOMPARE(viewer.lastError(), QString());
        QCOMPARE(viewer.currentFileName(), path("numbered.nii"));
        auto c = controls(viewer);
        // axial along z (4), sagittal along y (3), coronal along x (2);
        // the middle slices 2, 1, 1 show as 3, 2, 2.
        const int n[] = {4, 3, 2}, middle[] = {3, 2, 2};
        for (int column = 0; column < 3; ++column) {
            QCOMPARE(c[column].first->minimum(), 1);
            QCOMPARE(c[column].first->maximum(), n[column]);
            QCOMPARE(c[column].second->minimum(), 1);
            QCOMPARE(c[column].second->maximum(), n[column]);
            QCOMPARE(c[column].first->value(), middle[column]);
            QCOMPARE(c[column].second->value(), middle[column]);
        }
        QImage axial = shown(viewer, 0), sagittal = shown(viewer, 1), coronal = shown(viewer, 2);
        QCOMPARE(axial.size(), QSize(2, 3));
        QCOMPARE(sagittal.size(), QSize(2, 4));
        QCOMPARE(coronal.size(), QSize(3, 4));
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 2; ++i) QCOMPARE(qRed(axial.pixel(i, 2 - j)), numberedGrey(i, j, 2));
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < 2; ++i) QCOMPARE(qRed(sagittal.pixel(i, 3 - k)), numberedGrey(i, 1, k));
            for (int j = 0; j < 3; ++j) QCOMPARE(qRed(coronal.pixel(j, 3 - k)), numberedGrey(1, j, k));
        }
    }

    // The dialog is resized to (3m + 30) x (2m + 30), m the largest lattice
    // size, but never below its 200 x 100 minimum nor so small that the
    // control rows hide the pictures.
    void loadResizesTheDialogAndKeepsThePicturesInSight() {
        QVERIFY(writeImage(path("big.nii"), 50, 60, 70, DT_UINT8, [](int i, int, int) { return i % 2; }));
        QVERIFY(writeImage(path("wide.nii"), 150, 20, 10, DT_UINT8, [](int i, int, int) { return i % 2; }));
        struct Case {
            const char* name;
            QSize asked;
        } cases[] = {{"big.nii", {240, 170}}, {"wide.nii", {480, 330}}, {"numbered.nii", {42, 38}}};
        ImageViewerForm viewer(nullptr);
        viewer.Init();
        viewer.show();
        for (const Case& c : cases) {
            viewer.SetFileName(path(c.name));
            QVERIFY(viewer.size().width() >= std::max(200, c.asked.width()));
            QVERIFY(viewer.size().height() >= std::max(100, c.asked.height()));
            QVERIFY(viewer.size().width() <= std::max({200, c.asked.width(), viewer.layout()->minimumSize().width()}));
            QVERIFY(viewer.size().height() <= std::max({100, c.asked.height(), viewer.layout()->minimumSize().height()}));
            if (c.asked == QSize(480, 330))  // more than the layout needs
                QCOMPARE(viewer.size(), c.asked);
            QApplication::processEvents();
            for (int column = 0; column < 3; ++column) {
                QLabel* view = cell<QLabel>(viewer, 1, column);
                QVERIFY2(view->width() >= view->pixmap().width() && view->height() >= view->pixmap().height(),
                         c.name);
            }
        }
    }

    void everySliceIsReachable() {
        ImageViewerForm viewer(nullptr);
        viewer.Init();
        viewer.SetFileName(path("numbered.nii"));
        auto c = controls(viewer);
        c[0].first->setValue(1);  // axial: first slice
        QCOMPARE(qRed(shown(viewer, 0).pixel(0, 2)), numberedGrey(0, 0, 0));
        c[0].second->setValue(4);  // the slider redraws through its spin box
        QCOMPARE(c[0].first->value(), 4);
        QCOMPARE(qRed(shown(viewer, 0).pixel(0, 2)), numberedGrey(0, 0, 3));
        c[1].first->setValue(3);  // sagittal: last slice y = 2
        QCOMPARE(qRed(shown(viewer, 1).pixel(1, 3)), numberedGrey(1, 2, 0));
        c[1].first->setValue(1);
        QCOMPARE(qRed(shown(viewer, 1).pixel(1, 3)), numberedGrey(1, 0, 0));
        c[2].first->setValue(1);  // coronal: first slice x = 0
        QCOMPARE(qRed(shown(viewer, 2).pixel(2, 0)), numberedGrey(0, 2, 3));
        c[2].first->setValue(2);
        QCOMPARE(qRed(shown(viewer, 2).pixel(2, 0)), numberedGrey(1, 2, 3));
        QCOMPARE(shown(viewer, 0).size(), QSize(2, 3));  // the axial view kept its slice
        QCOMPARE(qRed(shown(viewer, 0).pixel(0, 2)), numberedGrey(0, 0, 3));
    }

    void greyLevels_data() {
        QTest::addColumn<int>("datatype");
        QTest::addColumn<std::vector<double>>("values");
        QTest::addColumn<std::vector<int>>("greys");
        QTest::newRow("label map") << int(DT_UINT8) << std::vector<double>{0, 1, 1, 0}
                                   << std::vector<int>{0, 255, 255, 0};
        QTest::newRow("0..300") << int(DT_INT16) << std::vector<double>{0, 150, 300, 100}
                                << std::vector<int>{0, 128, 255, 85};
        QTest::newRow("negative") << int(DT_INT16) << std::vector<double>{-10, 0, 10, 5}
                                  << std::vector<int>{0, 128, 255, 191};
        QTest::newRow("constant") << int(DT_FLOAT32) << std::vector<double>{2.5, 2.5, 2.5, 2.5}
                                  << std::vector<int>{0, 0, 0, 0};
    }

    // A 4 x 1 x 1 image: the axial view is one row of four pixels.
    void greyLevels() {
        QFETCH(int, datatype);
        QFETCH(std::vector<double>, values);
        QFETCH(std::vector<int>, greys);
        const QString name = path(QString("grey_%1.nii").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(writeImage(name, 4, 1, 1, datatype, [&](int i, int, int) { return values[i]; }));
        ImageViewerForm viewer(nullptr);
        viewer.Init();
        viewer.SetFileName(name);
        QImage axial = shown(viewer, 0);
        QCOMPARE(axial.size(), QSize(4, 1));
        for (int i = 0; i < 4; ++i) {
            const QRgb px = axial.pixel(i, 0);
            QCOMPARE(qAlpha(px), 255);
            QCOMPARE(qRed(px), greys[i]);
            QCOMPARE(qGreen(px), greys[i]);
            QCOMPARE(qBlue(px), greys[i]);
        }
    }

    void unreadableImageShowsAMessageAndKeepsTheState_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing.nii" << "** image %1 not exists";
        QTest::newRow("uint16") << "u16.nii" << "cannot recognize the data type";
    }

    void unreadableImageShowsAMessageAndKeepsTheState() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        if (name == "u16.nii") QVERIFY(writeImage(path(name), 2, 2, 2, DT_UINT16, numbered));
        const QString full = path(name);
        const QString expected = message.contains("%1") ? message.arg(full) : message;

        ImageViewerForm viewer(nullptr);
        viewer.Init();
        {
            MessageBoxCatcher catcher;
            viewer.SetFileName(full);
            QCOMPARE(catcher.seen, 1);
            QCOMPARE(catcher.text, expected);
            QCOMPARE(catcher.title, QString("Image viewer"));
        }
        QCOMPARE(viewer.lastError(), expected);
        QCOMPARE(viewer.currentFileName(), QString("empty"));
        QVERIFY(allPixels(shown(viewer, 0), kPlaceholder));
        controls(viewer)[0].first->setValue(2);  // still inactive
        QVERIFY(allPixels(shown(viewer, 0), kPlaceholder));

        // After a good image, a bad one leaves the good one on show.
        viewer.SetFileName(path("numbered.nii"));
        QCOMPARE(viewer.lastError(), QString());
        {
            MessageBoxCatcher catcher;
            viewer.SetFileName(full);
            QCOMPARE(catcher.seen, 1);
        }
        QCOMPARE(viewer.currentFileName(), path("numbered.nii"));
        QCOMPARE(shown(viewer, 2).size(), QSize(3, 4));
        controls(viewer)[0].first->setValue(1);
        QCOMPARE(qRed(shown(viewer, 0).pixel(1, 0)), numberedGrey(1, 2, 0));
    }

    // With ZELTA_SCREENSHOT_DIR set, a picture of the viewer on an image
    // (ZELTA_SCREENSHOT_IMAGE, else the 50 x 60 x 70 test image) is saved
    // there as image_viewer.png.
    void screenshot() {
        const QByteArray out = qgetenv("ZELTA_SCREENSHOT_DIR");
        if (out.isEmpty()) QSKIP("ZELTA_SCREENSHOT_DIR not set");
        QByteArray image = qgetenv("ZELTA_SCREENSHOT_IMAGE");
        ImageViewerForm viewer(nullptr);
        viewer.Init();
        viewer.SetFileName(image.isEmpty() ? path("big.nii") : QString::fromLocal8Bit(image));
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QVERIFY(viewer.grab().save(QDir(QString::fromLocal8Bit(out)).filePath("image_viewer.png")));
    }

    void closeButtonClosesTheDialog() {
        ImageViewerForm viewer(nullptr);
        viewer.Init();
        viewer.show();
        QVERIFY(viewer.isVisible());
        cell<QPushButton>(viewer, 5, 1)->click();
        QVERIFY(!viewer.isVisible());
    }
};

QTEST_MAIN(TestViewer)
#include "test_viewer.moc"
