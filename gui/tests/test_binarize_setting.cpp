// The window's binarization setting: the zelta children it runs read
// 0/255 masks with it, and refuse them without it.
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QtTest>

#include <nifti1_io.h>

#include <fstream>
#include <vector>

#include "MainWindow.h"
#include "binarizeSetting.h"
#include "dbnStudyList.h"
#include "guiTestSupport.h"

namespace {

// Four subjects of 2 x 2 x 1 voxels stored as 0 and 255.
void writeMaskStudy() {
    std::ofstream list("zelta.prj.filelist");
    list << "subjects 4\nnodes 5\nlattice 2 2 1\nid file fv\n";
    for (int k = 0; k < 4; ++k) {
        // The first element is the number of dimensions in use; the unused ones are 1.
        const int dims[8] = {3, 2, 2, 1, 1, 1, 1, 1};
        nifti_image* im = nifti_make_new_nim(dims, DT_UINT8, 1);
        auto* v = static_cast<unsigned char*>(im->data);
        // The values alternate and shift by one with each subject: k = 0 stores 0, 255, 0, 255 and
        // k = 1 stores 255, 0, 255, 0.
        for (int i = 0; i < 4; ++i) v[i] = (i + k) % 2 ? 255 : 0;
        const std::string name = "m" + std::to_string(k) + ".nii";
        nifti_set_filenames(im, name.c_str(), 0, 1);
        nifti_image_write(im);
        nifti_image_free(im);
        list << k << " " << name << " " << k % 2 << "\n";
    }
}

// Runs `zelta study` from the window; true when it succeeded.
bool runStudy(MainWindow& w) {
    // The spy must exist before the run starts, or an early signal would be missed. The first
    // argument of the signal is the success flag.
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    if (!w.runZelta({QStringLiteral("study")})) return false;
    if (!spy.wait(60000)) return false;
    return spy.at(0).at(0).toBool();
}

}  // namespace

// Runs the same study twice from one window, with and without the threshold, so that the setting
// alone explains the different outcome.
class TestBinarizeSetting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gt::quietOffscreenWarnings(); }

    void childrenGetTheThreshold() {
        gt::ScratchDir scratch;
        writeMaskStudy();
        MainWindow w(nullptr);
        QVERIFY(w.openStudyDirectory(scratch.path()));

        // 127.5 lies between the two stored values, so 0 is read as 0 and 255 as 1.
        set_binarize_threshold(127.5);
        QCOMPARE(binarizeArguments(), (QStringList{QStringLiteral("--binarize"), QStringLiteral("127.5")}));
        QVERIFY(runStudy(w));
        QVERIFY2(w.tracePane()->toPlainText().contains(QStringLiteral("$ zelta --binarize 127.5 study\n")),
                 qPrintable(w.tracePane()->toPlainText()));

        // The threshold belongs to the process and would otherwise stay set for the second run.
        set_binarize_threshold(std::nullopt);
        QVERIFY(binarizeArguments().isEmpty());
        QVERIFY(!runStudy(w));
        QVERIFY(w.tracePane()->toPlainText().contains(QStringLiteral("in state 255")));
        // The failure box is looked up by its object name and closed before the window goes away.
        if (QMessageBox* box = w.findChild<QMessageBox*>(QStringLiteral("analysisFailure"))) box->accept();
    }
};

QTEST_MAIN(TestBinarizeSetting)
#include "test_binarize_setting.moc"
