// The windows fit the screen at a scale factor of 2: an offscreen screen of
// 800 x 600 pixels is 400 x 300 device-independent pixels then, and the
// main window (after a study is loaded and a search shown) and the viewer
// must lie within its available area, their minimum sizes included.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "ImageViewerForm.h"
#include "MainWindow.h"
#include "OverlayLegend.h"
#include "RegionTable.h"
#include "SliceView.h"
#include "guiTestSupport.h"

namespace {

bool fits(QWidget& w, const QRect& room, QString& why) {
    const QRect frame = w.frameGeometry();
    const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
    why = QStringLiteral("%1: frame %2,%3 %4x%5, minimum %6x%7, room %8x%9")
              .arg(w.metaObject()->className())
              .arg(frame.x())
              .arg(frame.y())
              .arg(frame.width())
              .arg(frame.height())
              .arg(least.width())
              .arg(least.height())
              .arg(room.width())
              .arg(room.height());
    return room.contains(frame) && least.width() <= room.width() && least.height() <= room.height();
}

}  // namespace

class TestWindowScale : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gt::quietOffscreenWarnings(); }

    void mainWindowAndViewerFitAtScaleTwo() {
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        const QRect room = screen->availableGeometry();
        QVERIFY2(room.width() <= 400 && room.height() <= 300, qPrintable(QStringLiteral("%1x%2").arg(room.width()).arg(room.height())));

        gt::ScratchDir scratch;
        QVERIFY(gt::copyReferenceStudy());
        MainWindow w(nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QString why;
        QVERIFY2(fits(w, room, why), qPrintable(why));

        // With the summary, the region table and the viewer filled.
        QVERIFY(w.openStudyDirectory(scratch.path()));
        QSignalSpy spy(&w, &MainWindow::analysisFinished);
        QVERIFY(w.runZelta({QStringLiteral("study"), QStringLiteral("--mean-map"), ImageViewerForm::studyMeanFile()}));
        QVERIFY(spy.wait(60000));
        QVERIFY(w.runZelta({QStringLiteral("bml")}));
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() == 3, 120000);
        QVERIFY(w.regionTable()->rowCount() > 0);
        QApplication::processEvents();
        QVERIFY2(fits(w, room, why), qPrintable(why));
        ImageViewerForm* viewer = w.resultsViewer();
        QVERIFY(viewer && viewer->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        QVERIFY2(fits(*viewer, room, why), qPrintable(why));
        // The views shrink to fit: nothing of the viewer lies beyond its
        // right edge (no sideways scrolling to reach the sagittal plane,
        // the legend or Close).
        QApplication::processEvents();
        QWidget* sagittal = viewer->view(ViewPlane::Sagittal);
        QPushButton* close = nullptr;
        for (QPushButton* b : viewer->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Close")) close = b;
        QVERIFY(close);
        for (QWidget* part : {sagittal, static_cast<QWidget*>(viewer->legend()), static_cast<QWidget*>(close)}) {
            const QRect at(part->mapTo(viewer, QPoint(0, 0)), part->size());
            QVERIFY2(viewer->rect().contains(at), qPrintable(QStringLiteral("%1: %2,%3 %4x%5 in %6x%7")
                                                                 .arg(part->metaObject()->className())
                                                                 .arg(at.x())
                                                                 .arg(at.y())
                                                                 .arg(at.width())
                                                                 .arg(at.height())
                                                                 .arg(viewer->width())
                                                                 .arg(viewer->height())));
        }
    }
};

int main(int argc, char** argv) {
    // One screen of 800 x 600 pixels (the offscreen platform's own is 800 x 800).
    QTemporaryDir config;
    const QString screens = config.filePath(QStringLiteral("screens.json"));
    if (!gt::writeBytes(screens, R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 800, "height": 600,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"))
        return 1;
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    TestWindowScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_scale.moc"
