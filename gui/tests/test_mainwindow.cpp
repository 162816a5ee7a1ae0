// The main window: its resources, menus and tool bar, the study directory,
// the analyses it runs as a zelta child process (trace pane, blocked
// actions, failures), and the dialogs it opens.
//
// With ZELTA_SCREENSHOT_DIR set, the window after an MRF search is saved
// there as main_window.png.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QHeaderView>
#include <QtTest>

#include <nifti1_io.h>
#include <signal.h>

#include <cerrno>

#include "BmaRunDialog.h"
#include "CsvForm.h"
#include "ElForm.h"
#include "ImageViewerForm.h"
#include "LatentForm.h"
#include "MainWindow.h"
#include "OverlayLegend.h"
#include "RegionTable.h"
#include "SliceView.h"
#include "guiTestSupport.h"
#include "AtlasDialog.h"
#include "zeltaConf.h"

namespace {

// The window's action whose text, without '&' and "...", is `text`.
QAction* action(MainWindow& w, const QString& text) {
    for (QAction* a : w.findChildren<QAction*>()) {
        QString t = a->text();
        t.remove(QLatin1Char('&'));
        if (t.endsWith(QLatin1String("..."))) t.chop(3);
        if (t == text) return a;
    }
    return nullptr;
}

QStringList menuTitles(MainWindow& w) {
    QStringList titles;
    for (QAction* a : w.menuBar()->actions()) titles << a->text().remove(QLatin1Char('&'));
    return titles;
}

// Waits for the running child analysis to end; true when it succeeded.
bool waitForAnalysis(MainWindow& w, QSignalSpy& spy) {
    if (spy.isEmpty() && !spy.wait(60000)) return false;
    return !w.isRunning() && spy.size() == 1 && spy.at(0).at(0).toBool();
}

QString statusTexts(MainWindow& w) {
    QStringList texts;
    for (QLabel* l : w.statusBar()->findChildren<QLabel*>()) texts << l->text();
    return texts.join(QLatin1Char('|'));
}

const char* const kAnalysisActions[] = {"Open study directory", "Load study", "Recommended analysis (analyse)",
                                        "MRF ROI search (bml)",
                                        "BMA ROI search", "Ensemble learning", "Infer ROI state",
                                        "MRF search settings", "BMA search settings", "Permutation test",
                                        "Structure learning", "Region report", "Import clinical data"};

// Whether the study summary has the row `key` (with `value`, unless empty).
bool summaryHas(MainWindow& w, const char* key, const char* value) {
    QTableWidget* t = w.summaryTable();
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 0)->text() == QLatin1String(key))
            return !*value || t->item(r, 1)->text() == QLatin1String(value);
    return false;
}

// A window whose finished searches neither open the viewer nor run the report.
struct QuietWindow : MainWindow {
    QuietWindow() : MainWindow(nullptr) {
        setOpenResultsAfterSearch(false);
        setReportAfterSearch(false);
    }
};

// Starts `args` in `w` with ZELTA_PROGRAM set to `program`, restoring the
// variable once the window has looked the program up.
bool runWithProgram(MainWindow& w, const QString& program, const QStringList& args) {
    const QByteArray saved = qgetenv("ZELTA_PROGRAM");
    qputenv("ZELTA_PROGRAM", program.toLocal8Bit());
    const bool started = w.runZelta(args);
    qputenv("ZELTA_PROGRAM", saved);
    return started;
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        gt::quietOffscreenWarnings();
    }
    void resourcesHoldTheIcons();
    void menusAndToolBarReachEverything();
    void studyDirectory();
    void anotherStudyDropsTheOldResults();
    void loadStudyStreamsTheSummary();
    void bmlWritesItsResults();
    void bmaChoice();
    void bmaWithMethodAndVerbose();
    void failedAnalysisIsReported();
    void missingProgramIsReported();
    void programThatCannotStartIsReported();
    void dialogsOpenFromTheActions();
    void dialogRunsItsCommandAsAChild();
    void stopEndsTheChildAndItsGroup();
    void quitDuringARunAsksFirst();
    void searchOpensItsResults();
    void searchWithoutAMeanMapWritesItFirst();
    void analyseIsTheMainAction();
    void reportFollowsBmaAndEnsemble();
    void atlasChoiceGoesToTheReport();
    void startedInAStudyShowsItsRegions();
    void progressTextFitsTheBar();
    void resultsKeepTheChosenBackground();
};

void TestMainWindow::resourcesHoldTheIcons() {
    for (const char* name : {"new.png", "open.png", "diagram_32.png", "pencil_32.png", "zelta.png", "zelta_el.png"}) {
        const QString path = QStringLiteral(":/images/") + QLatin1String(name);
        QVERIFY2(QFile::exists(path), name);
        QImage image(path);
        QCOMPARE(image.size(), QSize(32, 32));
        QVERIFY2(image.hasAlphaChannel(), name);
        // Drawn, not blank: some pixel is opaque and the colours vary.
        bool opaque = false;
        QSet<QRgb> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QRgb p = image.pixel(x, y);
                opaque = opaque || qAlpha(p) == 255;
                colours.insert(p);
            }
        QVERIFY2(opaque && colours.size() > 8, name);
    }
}

void TestMainWindow::menusAndToolBarReachEverything() {
    QuietWindow w;
    QCOMPARE(menuTitles(w), QStringList({"File", "Analysis", "View", "Help"}));
    QVERIFY(!w.windowIcon().isNull());
    QStringList all;
    for (const char* t : kAnalysisActions) all << QLatin1String(t);
    all << QStringLiteral("Image viewer") << QStringLiteral("Show results on the brain")
        << QStringLiteral("Stop the analysis");
    QToolBar* bar = w.findChild<QToolBar*>();
    QVERIFY(bar);
    for (const QString& t : all) {
        QAction* a = action(w, t);
        QVERIFY2(a, qPrintable(t));
        QVERIFY2(a->isEnabled() == (t != QLatin1String("Stop the analysis")), qPrintable(t));
        if (t != QLatin1String("BMA search settings") && t != QLatin1String("Region report"))
            QVERIFY2(bar->actions().contains(a), qPrintable(t));
        bool inMenu = false;
        for (QMenu* m : w.menuBar()->findChildren<QMenu*>()) inMenu = inMenu || m->actions().contains(a);
        QVERIFY2(inMenu, qPrintable(t));
    }
    for (const char* t : {"Open study directory", "Load study", "MRF ROI search (bml)", "MRF search settings",
                          "Ensemble learning", "Recommended analysis (analyse)"})
        QVERIFY2(!action(w, QLatin1String(t))->icon().isNull(), t);
    // The tool bar's first analysis is the recommended pipeline.
    const QList<QAction*> onBar = bar->actions();
    int first = 0;
    while (first < onBar.size() && !onBar[first]->isSeparator()) ++first;
    QVERIFY(first + 1 < onBar.size());
    QCOMPARE(onBar[first + 1], action(w, QStringLiteral("Recommended analysis (analyse)")));
    QAction* atlasChoice = action(w, QStringLiteral("Atlas for the region table"));
    QVERIFY(atlasChoice);
    bool inView = false;
    for (QMenu* m : w.menuBar()->findChildren<QMenu*>())
        inView = inView || (m->title() == QStringLiteral("&View") && m->actions().contains(atlasChoice));
    QVERIFY(inView);
    QPlainTextEdit* pane = w.tracePane();
    QVERIFY(pane->isReadOnly());
    // the font asked for; which face the machine resolves it to varies
    QVERIFY(pane->font().fixedPitch());
    QCOMPARE(pane->font().styleHint(), QFont::Monospace);
}

void TestMainWindow::studyDirectory() {
    gt::ScratchDir scratch;
    QTemporaryDir study;
    QuietWindow w;
    QVERIFY(w.openStudyDirectory(study.path()));
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(), QFileInfo(study.path()).canonicalFilePath());
    QVERIFY(statusTexts(w).contains(QDir::toNativeSeparators(QDir::currentPath())));
    QVERIFY(w.tracePane()->toPlainText().contains(QStringLiteral("holds no zelta.prj.filelist")));

    gt::ModalWatcher watcher;
    QVERIFY(!w.openStudyDirectory(study.path() + QStringLiteral("/missing")));
    QCOMPARE(watcher.boxes.size(), 1);
    QVERIFY(watcher.boxes[0].text.startsWith(QStringLiteral("Error: cannot work in the directory")));
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(), QFileInfo(study.path()).canonicalFilePath());
}

// Opening another study directory: the summary, the region table and the
// viewer's label field of the first study do not stay as if they were the
// second one's.
void TestMainWindow::anotherStudyDropsTheOldResults() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QuietWindow w;
    QVERIFY(w.openStudyDirectory(scratch.path()));
    for (const QStringList& args : {QStringList{QStringLiteral("study"), QStringLiteral("--mean-map"),
                                                ImageViewerForm::studyMeanFile()},
                                    QStringList{QStringLiteral("bml")}, QStringList{QStringLiteral("report")}}) {
        QSignalSpy spy(&w, &MainWindow::analysisFinished);
        QVERIFY(w.runZelta(args));
        QVERIFY2(waitForAnalysis(w, spy), qPrintable(args.join(QLatin1Char(' '))));
    }
    QVERIFY(w.summaryTable()->rowCount() > 5);
    QVERIFY(w.regionTable()->rowCount() > 0);
    ImageViewerForm* viewer = w.showResults();
    QVERIFY(viewer);
    QCOMPARE(viewer->overlayFileName(), QStringLiteral("label_field_zelta.nii"));

    // A second study without results: nothing of the first one is shown.
    QTemporaryDir other;
    QVERIFY(gt::copyReferenceStudy(other.path()));
    QVERIFY(w.openStudyDirectory(other.path()));
    QCOMPARE(w.summaryTable()->rowCount(), 0);
    QCOMPARE(w.regionTable()->rowCount(), 0);
    QCOMPARE(w.regionTable()->columnCount(), 0);
    QVERIFY(w.regionTable()->rows().rows.empty());
    {
        QSignalSpy spy(&w, &MainWindow::analysisFinished);
        QVERIFY(w.runZelta({QStringLiteral("study"), QStringLiteral("--mean-map"), ImageViewerForm::studyMeanFile()}));
        QVERIFY(waitForAnalysis(w, spy));
    }
    QCOMPARE(w.showResults(), viewer);
    QCOMPARE(viewer->currentFileName(), QStringLiteral("mean lesion map"));
    QVERIFY(viewer->overlayFileName().isEmpty());
    QDir::setCurrent(scratch.path());
}

void TestMainWindow::loadStudyStreamsTheSummary() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    action(w, QStringLiteral("Load study"))->trigger();
    // While the child runs: the analyses are blocked, the viewer is not, a
    // second run is refused, and the status bar says what runs.
    QVERIFY(w.isRunning());
    for (const char* t : kAnalysisActions) QVERIFY2(!action(w, QLatin1String(t))->isEnabled(), t);
    QVERIFY(action(w, QStringLiteral("Image viewer"))->isEnabled());
    QVERIFY(!w.runZelta({QStringLiteral("bml")}));
    QVERIFY(statusTexts(w).contains(QStringLiteral("Running: zelta study")));

    QVERIFY(waitForAnalysis(w, spy));
    const QString trace = w.tracePane()->toPlainText();
    QVERIFY(trace.startsWith(QStringLiteral("$ zelta study --mean-map study_mean_lesion.nii\n")));
    QVERIFY2(trace.contains(QStringLiteral("subject 0, file=s0.nii, fv=1\n")), qPrintable(trace));
    QVERIFY(trace.contains(QStringLiteral("subject 19, file=s19.nii, fv=0\n")));
    QVERIFY(trace.contains(QStringLiteral("[zelta study --mean-map study_mean_lesion.nii ended with exit status 0]")));
    for (const char* t : kAnalysisActions) QVERIFY2(action(w, QLatin1String(t))->isEnabled(), t);
    QVERIFY(statusTexts(w).contains(QStringLiteral("Done: zelta study --mean-map")));
    QVERIFY(!w.findChild<QMessageBox*>());
    // The summary beside the trace as a table of keys and values; the
    // loader's lines went to the trace.
    QVERIFY(summaryHas(w, "subjects", "20"));
    QVERIFY(summaryHas(w, "lattice", "8 x 4 x 1 (32 voxels)"));
    QVERIFY(summaryHas(w, "fv", "10 with fv 0, 10 with fv 1"));
    QVERIFY(summaryHas(w, "lesion overlap, largest overlap", ""));
    QVERIFY(!summaryHas(w, "subject 0, file=s0.nii, fv=1", ""));
    // and it wrote the mean lesion map
    QVERIFY(QFile::exists(ImageViewerForm::studyMeanFile()));
}

void TestMainWindow::bmlWritesItsResults() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    action(w, QStringLiteral("MRF ROI search (bml)"))->trigger();
    QVERIFY(waitForAnalysis(w, spy));
    // The pane holds what "zelta bml" prints in the same directory.
    QProcess direct;
    direct.setWorkingDirectory(scratch.path());
    direct.start(qEnvironmentVariable("ZELTA_PROGRAM"), {QStringLiteral("bml")});
    QVERIFY(direct.waitForFinished(60000));
    const QString expected = QString::fromLocal8Bit(direct.readAllStandardOutput());
    QVERIFY(expected.contains(QStringLiteral("Representative voxel")));
    QVERIFY2(w.tracePane()->toPlainText().contains(expected), qPrintable(w.tracePane()->toPlainText()));
    for (const char* f : {"roi.zelta", "log.zelta", "bn.zelta", "bn.xdsl", "label_field_zelta.nii",
                          "prob_map_zelta.nii"})
        QVERIFY2(QFile::exists(QString::fromLatin1(f)), f);

}

// The method names the search knows, and the verbose flag as 0 or 1.
void TestMainWindow::bmaChoice() {
    BmaRunDialog choice(nullptr);
    QComboBox* methods = gt::cellAs<QComboBox>(&choice, 1, 1);
    QCheckBox* verbose = gt::cellAs<QCheckBox>(&choice, 2, 1);
    QVERIFY(methods && verbose);
    QStringList names;
    for (int k = 0; k < methods->count(); ++k) {
        methods->setCurrentIndex(k);
        names << choice.method();
    }
    QCOMPARE(names, QStringList({"bc", "bcmrf", "bt"}));
    QCOMPARE(choice.verbose(), 0);
    verbose->setChecked(true);
    QCOMPARE(choice.verbose(), 1);
    choice.show();
    gt::cellAs<QPushButton>(&choice, 3, 1)->click();
    QCOMPARE(choice.result(), int(QDialog::Accepted));
}

void TestMainWindow::bmaWithMethodAndVerbose() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QuietWindow w;
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    QVERIFY(w.runBma(QStringLiteral("bcmrf"), 1));
    QVERIFY(statusTexts(w).contains(QStringLiteral("Running: zelta bma --method bcmrf --verbose 1")));
    QVERIFY(waitForAnalysis(w, spy));
    QVERIFY(w.tracePane()->toPlainText().contains(QStringLiteral("$ zelta bma --method bcmrf --verbose 1\n")));
    for (const char* f : {"roi_data.txt", "roi_bma.zelta", "label_field_bma.nii"})
        QVERIFY2(QFile::exists(QString::fromLatin1(f)), f);
    // The verbose flag reached the search: it dumped its label maps.
    QVERIFY(!QDir::current().entryList({QStringLiteral("iteration*")}, QDir::Files).isEmpty());
}

void TestMainWindow::failedAnalysisIsReported() {
    gt::ScratchDir scratch;  // no study here
    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    QVERIFY(w.runZelta({QStringLiteral("study")}));
    QVERIFY(spy.wait(60000));
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    // The window stays up and says what failed, with the child's status.
    QMessageBox* box = w.findChild<QMessageBox*>(QStringLiteral("analysisFailure"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().startsWith(QStringLiteral("zelta study ended with exit status 1.")),
             qPrintable(box->text()));
    QVERIFY(w.tracePane()->toPlainText().contains(QStringLiteral("[zelta study ended with exit status 1; the result files are as they were before it]")));
    box->accept();
    for (const char* t : kAnalysisActions) QVERIFY2(action(w, QLatin1String(t))->isEnabled(), t);
}

void TestMainWindow::missingProgramIsReported() {
    gt::ScratchDir scratch;
    QuietWindow w;
    w.show();
    const bool started = runWithProgram(w, QStringLiteral("/nonexistent/zelta"), {QStringLiteral("study")});
    QVERIFY(!started);
    QVERIFY(!w.isRunning());
    QMessageBox* box = w.findChild<QMessageBox*>(QStringLiteral("analysisFailure"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Error: cannot find the zelta program; looked for\n/nonexistent/zelta"));
    QVERIFY(action(w, QStringLiteral("Load study"))->isEnabled());
}

void TestMainWindow::programThatCannotStartIsReported() {
    gt::ScratchDir scratch;
    gt::writeBytes(QStringLiteral("not_a_program"), "no interpreter line\n");
    QFile::setPermissions(QStringLiteral("not_a_program"), QFile::ReadOwner | QFile::ExeOwner);
    QuietWindow w;
    w.show();
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    const bool started = runWithProgram(w, QDir::current().absoluteFilePath(QStringLiteral("not_a_program")),
                                        {QStringLiteral("study")});
    QVERIFY(started);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QVERIFY(!w.isRunning());
    QMessageBox* box = w.findChild<QMessageBox*>(QStringLiteral("analysisFailure"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("Error: cannot start ")), qPrintable(box->text()));
    QVERIFY(action(w, QStringLiteral("Load study"))->isEnabled());
}

void TestMainWindow::dialogsOpenFromTheActions() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));

    action(w, QStringLiteral("MRF search settings"))->trigger();
    zeltaConf* conf = w.findChild<zeltaConf*>();
    QVERIFY(conf && conf->isVisible());
    conf->close();

    action(w, QStringLiteral("Import clinical data"))->trigger();
    CsvForm* csv = w.findChild<CsvForm*>();
    QVERIFY(csv && csv->isVisible());
    csv->close();

    action(w, QStringLiteral("Infer ROI state"))->trigger();
    LatentForm* latent = w.findChild<LatentForm*>();
    QVERIFY(latent && latent->isVisible());
    QCOMPARE(latent->arguments().last(), QStringLiteral("roi.zelta"));
    latent->close();

    action(w, QStringLiteral("Ensemble learning"))->trigger();
    ElForm* el = w.findChild<ElForm*>();
    QVERIFY(el && el->isVisible());
    el->close();

    // Closed dialogs are deleted.
    QTRY_VERIFY(!w.findChild<zeltaConf*>() && !w.findChild<CsvForm*>() && !w.findChild<LatentForm*>() &&
                !w.findChild<ElForm*>());

    // The viewer on a result image; it stays usable while an analysis runs.
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    QVERIFY(w.runZelta({QStringLiteral("bml")}));
    QVERIFY(waitForAnalysis(w, spy));
    w.openViewer(QStringLiteral("label_field_zelta.nii"));
    ImageViewerForm* viewer = w.findChild<ImageViewerForm*>();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(viewer->currentFileName(), QStringLiteral("label_field_zelta.nii"));
    spy.clear();
    QVERIFY(w.runZelta({QStringLiteral("study")}));
    QVERIFY(viewer->isEnabled() && action(w, QStringLiteral("Image viewer"))->isEnabled());
    QVERIFY(waitForAnalysis(w, spy));
    viewer->close();
}

namespace {

// True while any process of the group led by `pid` lives.
bool groupAlive(qint64 pid) { return ::kill(-static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// Starts a bootstrap ensemble long enough to be stopped, and waits until
// it has reported two resamples.
bool startLongEnsemble(MainWindow& w) {
    if (!w.runZelta({"ensemble", "--method", "bootstrap", "--size", "1000000"})) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && w.progressBar()->maximum() != 1000000) QTest::qWait(20);
    while (t.elapsed() < 60000 && w.progressBar()->value() < 2) QTest::qWait(20);
    return w.isRunning() && w.progressBar()->value() >= 2;
}

}  // namespace

// The ensemble dialog starts "zelta ensemble" in the study directory: the
// files are those of the command run directly, and the bar counted the
// resamples.
void TestMainWindow::dialogRunsItsCommandAsAChild() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QTemporaryDir direct;
    QVERIFY(gt::copyReferenceStudy(direct.path()));
    QProcess reference;
    reference.setWorkingDirectory(direct.path());
    reference.start(qEnvironmentVariable("ZELTA_PROGRAM"), {"ensemble", "--method", "jackknife", "--size", "100"});
    QVERIFY(reference.waitForFinished(120000));
    QCOMPARE(reference.exitCode(), 0);

    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    action(w, QStringLiteral("Ensemble learning"))->trigger();
    ElForm* el = w.findChild<ElForm*>();
    QVERIFY(el);
    gt::cellAs<QPushButton>(el, 4, 1)->click();
    QVERIFY(w.isRunning());
    QVERIFY(statusTexts(w).contains("Running: zelta ensemble --method jackknife --size 100"));
    QVERIFY(w.stopButton()->isEnabled());
    QVERIFY(waitForAnalysis(w, spy));
    QCOMPARE(w.progressBar()->maximum(), 20);  // one resample per subject
    QCOMPARE(w.progressBar()->value(), 20);
    for (const char* f : {"model.el.zelta", "roi.el.zelta", "bn.el.zelta", "label_field_zeltael.nii"})
        QVERIFY2(gt::readBytes(f) == gt::readBytes(QDir(direct.path()).filePath(f)), f);
    QVERIFY(w.tracePane()->toPlainText().contains("zelta: resample 20 of 20"));
    QVERIFY(!w.stopButton()->isEnabled());
}

// Stop ends the command and the resample processes it started, and the
// files it writes are as they were before the run.
void TestMainWindow::stopEndsTheChildAndItsGroup() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    gt::writeBytes("model.el.zelta", "the previous model\n");
    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    QVERIFY(startLongEnsemble(w));
    const qint64 pid = w.childPid();
    QVERIFY(pid > 0);
    QTest::mouseClick(w.stopButton(), Qt::LeftButton);
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QVERIFY(!w.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!groupAlive(pid), 10000);
    QCOMPARE(gt::readBytes("model.el.zelta"), QByteArray("the previous model\n"));
    QVERIFY(!QFile::exists("label_field_zeltael.nii"));  // not there before
    QVERIFY(w.tracePane()->toPlainText().contains(
        "stopped; the result files are as they were before it]"));
    QVERIFY(statusTexts(w).contains("Stopped: zelta ensemble"));
    QVERIFY(!w.findChild<QMessageBox*>("analysisFailure"));  // a stop is no failure
    QVERIFY(action(w, "Load study")->isEnabled());
}

// Closing the window during a run asks first: "Keep running" keeps both,
// "Stop and quit" ends the group and puts the previous results back.
void TestMainWindow::quitDuringARunAsksFirst() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    gt::writeBytes("model.el.zelta", "kept\n");
    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QVERIFY(startLongEnsemble(w));
    const qint64 pid = w.childPid();
    auto answer = [](const char* button) {
        QTimer::singleShot(50, [button] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->objectName() == "quitDuringRun")
                    if (auto* b = box->findChild<QPushButton*>(button)) b->click();
        });
    };
    answer("keepRunning");
    QVERIFY(!w.close());
    QVERIFY(w.isVisible() && w.isRunning());
    answer("stopAndQuit");
    QVERIFY(w.close());
    QVERIFY(!w.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!groupAlive(pid), 10000);
    QCOMPARE(gt::readBytes("model.el.zelta"), QByteArray("kept\n"));
}

// After a search the viewer opens on its label field over the mean lesion
// map, and `zelta report` follows; its table selects regions in the viewer.
// With ZELTA_SCREENSHOT_DIR set, the window is saved there as
// main_window.png.
void TestMainWindow::searchOpensItsResults() {
    gt::ScratchDir scratch;
    const QString study = qEnvironmentVariable("ZELTA_SCREENSHOT_STUDY");
    if (study.isEmpty()) {
        QVERIFY(gt::copyReferenceStudy());
    } else {
        for (const QString& f : QDir(study).entryList({"*.nii", "zelta.prj.filelist", "zelta.configure"}, QDir::Files))
            QVERIFY(QFile::copy(QDir(study).filePath(f), f));
    }
    MainWindow w(nullptr);
    w.resize(1100, 640);
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    {
        // The study summary first: it goes beside the trace.
        QSignalSpy loaded(&w, &MainWindow::analysisFinished);
        action(w, QStringLiteral("Load study"))->trigger();
        QVERIFY(waitForAnalysis(w, loaded));
        QVERIFY(w.summaryTable()->rowCount() > 5);
    }
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    action(w, QStringLiteral("MRF ROI search (bml)"))->trigger();
    QVERIFY(spy.wait(120000));
    QVERIFY(spy.at(0).at(0).toBool());
    // The mean lesion map was written by Load study: the viewer opens at
    // once on the label field over it.
    ImageViewerForm* viewer = w.resultsViewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(viewer->currentFileName(), QStringLiteral("mean lesion map"));
    QCOMPARE(viewer->overlayFileName(), QStringLiteral("label_field_zelta.nii"));
    QVERIFY(!viewer->legend()->labels().isEmpty());
    // The report runs next and its table is shown; a row selects its region.
    QTRY_VERIFY_WITH_TIMEOUT(spy.size() == 2, 60000);
    QVERIFY(spy.at(1).at(0).toBool());
    QVERIFY(w.regionTable()->rowCount() > 0);
    std::array<int, 3> centre;
    QVERIFY(row_centre_voxel(w.regionTable()->rows(), 0, centre));
    w.regionTable()->selectRow(0);
    QCOMPARE(viewer->crosshair(), centre);
    QCOMPARE(viewer->highlightedRegion(), w.regionTable()->item(0, 0)->text().toInt());
    const QString shots = qEnvironmentVariable("ZELTA_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QApplication::processEvents();
        QVERIFY(w.grab().save(QDir(shots).filePath(QStringLiteral("main_window.png"))));
    }
}

// A search in a directory without a current mean lesion map: the window
// writes it with `zelta study --mean-map` and then opens the viewer; the
// report follows.
void TestMainWindow::searchWithoutAMeanMapWritesItFirst() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    MainWindow w(nullptr);
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    QVERIFY(w.runZelta({QStringLiteral("bml")}));
    QVERIFY(spy.wait(120000));
    QVERIFY(!w.resultsViewer());
    QTRY_VERIFY_WITH_TIMEOUT(spy.size() == 3, 120000);
    for (const QList<QVariant>& run : spy) QVERIFY(run.at(0).toBool());
    const QString trace = w.tracePane()->toPlainText();
    QVERIFY(trace.contains(QStringLiteral("$ zelta study --mean-map study_mean_lesion.nii\n")));
    QVERIFY(trace.contains(QStringLiteral("$ zelta report\n")));
    ImageViewerForm* viewer = w.resultsViewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(viewer->currentFileName(), QStringLiteral("mean lesion map"));
    QCOMPARE(viewer->overlayFileName(), QStringLiteral("label_field_zelta.nii"));
    QVERIFY(w.regionTable()->rowCount() > 0);
    QVERIFY(w.summaryTable()->rowCount() > 5);
}

// The tool bar's first analysis runs `zelta analyse` and opens its results:
// the significant regions over the mean lesion map and its regions.tsv,
// whose rows (centres in mm only) select their regions.
void TestMainWindow::analyseIsTheMainAction() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    MainWindow w(nullptr);
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    action(w, QStringLiteral("Recommended analysis (analyse)"))->trigger();
    QVERIFY(w.isRunning());
    QVERIFY(statusTexts(w).contains(QStringLiteral("Running: zelta analyse")));
    QVERIFY(spy.wait(240000));
    QVERIFY(spy.at(0).at(0).toBool());
    // The permutation test reported its progress.
    QVERIFY(w.tracePane()->toPlainText().contains(QStringLiteral("zelta: permutation 1000 of ")));
    QCOMPARE(w.progressBar()->value(), w.progressBar()->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(w.resultsViewer() != nullptr, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.isRunning(), 120000);
    ImageViewerForm* viewer = w.resultsViewer();
    QCOMPARE(viewer->overlayFileName(), QStringLiteral("significant_label_field_zelta.nii"));
    QCOMPARE(viewer->currentFileName(), QStringLiteral("mean lesion map"));
    // No report replaced the pipeline's table.
    QVERIFY(!w.tracePane()->toPlainText().contains(QStringLiteral("$ zelta report")));
    RegionTable* table = w.regionTable();
    QVERIFY(table->rows().header.contains(QStringLiteral("significant")));
    QVERIFY(table->rowCount() > 0);
    std::array<double, 3> mm;
    QVERIFY(row_centre_world(table->rows(), 0, mm));
    table->selectRow(0);
    QCOMPARE(viewer->highlightedRegion(), table->item(0, 0)->text().toInt());
    // The crosshair is on the voxel nearest the centre: within half a voxel.
    const std::array<double, 3> at = viewer->crosshairWorld();
    const float* d = viewer->backgroundVolume().geometry.pixdim;
    for (int a = 0; a < 3; ++a) QVERIFY(std::fabs(at[a] - mm[a]) <= 0.5 * std::fabs(d[a]) + 1e-9);
}

// After a BMA and after an ensemble search the report of their label field
// fills the table.
void TestMainWindow::reportFollowsBmaAndEnsemble() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    MainWindow w(nullptr);
    w.setOpenResultsAfterSearch(false);
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    struct Case {
        QStringList args;
        QString report;
    } cases[] = {
        {{"bma", "--method", "bc", "--verbose", "0"}, "$ zelta report --image label_field_bma.nii\n"},
        {{"ensemble", "--method", "jackknife", "--size", "100"}, "$ zelta report --image label_field_zeltael.nii\n"},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(&w, &MainWindow::analysisFinished);
        QFile::remove(QStringLiteral("regions.tsv"));
        QVERIFY(w.runZelta(c.args));
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() == 2, 240000);
        QVERIFY2(spy.at(0).at(0).toBool() && spy.at(1).at(0).toBool(), qPrintable(c.args.join(' ')));
        QVERIFY2(w.tracePane()->toPlainText().contains(c.report), qPrintable(c.report));
        QVERIFY(w.regionTable()->rowCount() > 0);
        QCOMPARE(w.regionTable()->rows().header.value(0), QStringLiteral("region"));
    }
}

// The atlas chosen for the region table goes to `zelta report`, whose
// table then has the atlas columns; a file that cannot be read keeps the
// dialog open.
void TestMainWindow::atlasChoiceGoesToTheReport() {
    {
        AtlasDialog d{QString(), QString()};
        QCOMPARE(d.image(), QString());  // off until chosen
        d.findChild<QCheckBox*>("useAtlas")->setChecked(true);
        QCOMPARE(d.image(), default_atlas_image());
        d.findChild<QLineEdit*>("atlasImage")->setText("/nonexistent/atlas.nii");
        d.show();
        gt::ModalWatcher watcher;
        d.accept();
        QCOMPARE(watcher.boxes.size(), 1);
        QVERIFY2(watcher.boxes[0].text.startsWith("Error: cannot read /nonexistent/atlas.nii"),
                 qPrintable(watcher.boxes[0].text));
        QVERIFY(d.isVisible());
    }
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    // An atlas on the study's own grid (8 x 4 x 1 voxels of 1 mm, no
    // orientation): label 7 ("Left_Part") on i < 4, 0 elsewhere.
    {
        int dims[8] = {3, 8, 4, 1, 1, 1, 1, 1};
        nifti_image* im = nifti_make_new_nim(dims, DT_UINT8, 1);
        QVERIFY(im);
        for (size_t v = 0; v < im->nvox; ++v) static_cast<unsigned char*>(im->data)[v] = v % 8 < 4 ? 7 : 0;
        QCOMPARE(nifti_set_filenames(im, "atlas.nii", 0, 1), 0);
        nifti_image_write(im);
        nifti_image_free(im);
    }
    gt::writeBytes("atlas.txt", "7 Left_Part\n");
    QuietWindow w;
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    QVERIFY(w.runZelta({QStringLiteral("bml")}));
    QVERIFY(waitForAnalysis(w, spy));
    w.setAtlas(QStringLiteral("atlas.nii"), QStringLiteral("atlas.txt"));
    spy.clear();
    action(w, QStringLiteral("Region report"))->trigger();
    QVERIFY(waitForAnalysis(w, spy));
    QVERIFY(w.tracePane()->toPlainText().contains("$ zelta report --atlas atlas.nii --labels atlas.txt\n"));
    const QStringList header = w.regionTable()->rows().header;
    QVERIFY2(header.contains("atlas_1") && header.contains("unlabelled_pct"), qPrintable(header.join(' ')));
}

// Started in a study directory with a region table: the table is shown at
// once, in the default window with the columns one reads first in view,
// and nothing is run for it.
void TestMainWindow::startedInAStudyShowsItsRegions() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    const char* header =
        "region\tvoxels\tvolume_mm3\tcog_i\tcog_j\tcog_k\tcog_x_mm\tcog_y_mm\tcog_z_mm\trv_id\trv_i\trv_j\trv_k"
        "\trv_x_mm\trv_y_mm\trv_z_mm\tp\tsignificant\tatlas_1\tatlas_1_pct\tatlas_2\tatlas_2_pct\tatlas_3"
        "\tatlas_3_pct\tunlabelled_pct\n";
    QByteArray text(header);
    text += "1\t1234\t9872.0\t40.12\t60.50\t38.00\t-12.2\t-38.9\t4.0\t123456\t40\t60\t38\t-12.0\t-38.0\t4.0"
            "\t0.0012\t1\tLeft_Putamen\t62.5\tLeft_Insula\t20.1\tLeft_Caudate\t5.0\t12.4\n";
    text += "2\t87\t696.0\t20.00\t30.00\t40.00\t28.0\t-60.0\t8.0\t-\t-\t-\t-\t-\t-\t-\t0.3400\t0"
            "\tRight_Thalamus\t40.0\t-\t-\t-\t-\t60.0\n";
    QVERIFY(gt::writeBytes(QStringLiteral("regions.tsv"), text));
    QuietWindow w;
    w.resize(1100, 700);  // the size it takes on a screen large enough
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.isRunning());
    QVERIFY(!QFile::exists(ImageViewerForm::studyMeanFile()));
    RegionTable* table = w.regionTable();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("1"));  // the region, whatever the order shown
    QHeaderView* head = table->horizontalHeader();
    const int room = table->viewport()->width();
    QStringList first;
    for (const char* name : {"region", "voxels", "volume_mm3", "cog_x_mm", "cog_y_mm", "cog_z_mm", "p",
                             "significant", "atlas_1"}) {
        const int c = static_cast<int>(table->rows().header.indexOf(QLatin1String(name)));
        QVERIFY(c >= 0);
        first << QString::number(head->visualIndex(c));
        QVERIFY2(head->sectionViewportPosition(c) >= 0 && head->sectionViewportPosition(c) + head->sectionSize(c) <= room,
                 qPrintable(QStringLiteral("%1 at %2 + %3 of %4")
                                .arg(QLatin1String(name))
                                .arg(head->sectionViewportPosition(c))
                                .arg(head->sectionSize(c))
                                .arg(room)));
    }
    QCOMPARE(first, QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
    QCOMPARE(table->horizontalHeaderItem(static_cast<int>(table->rows().header.indexOf("rv_id")))->text(),
             QStringLiteral("rv_id"));
}

// A long progress text ("permutation 4000000 of 100000000") is shown whole.
void TestMainWindow::progressTextFitsTheBar() {
    gt::ScratchDir scratch;
    QVERIFY(gt::writeBytes(QStringLiteral("fake_zelta"),
                           "#!/bin/sh\necho 'zelta: permutation 4000000 of 100000000' >&2\nexec sleep 30\n"));
    QFile::setPermissions(QStringLiteral("fake_zelta"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QuietWindow w;
    w.show();
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    const bool started = runWithProgram(w, QDir::current().absoluteFilePath(QStringLiteral("fake_zelta")),
                                        {QStringLiteral("permute")});
    QVERIFY(started);
    QProgressBar* bar = w.progressBar();
    QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 100000000, 10000);
    QApplication::processEvents();
    QCOMPARE(bar->text(), QStringLiteral("permutation 4000000 of 100000000"));
    const int need = bar->fontMetrics().horizontalAdvance(bar->text());
    QVERIFY2(bar->width() >= need + 16, qPrintable(QStringLiteral("%1 < %2").arg(bar->width()).arg(need)));
    w.stopAnalysis();
    QVERIFY(spy.wait(20000));
}

// A background chosen in the results viewer (a template) stays, with its
// crosshair, when the results are shown again after a run.
void TestMainWindow::resultsKeepTheChosenBackground() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    MainWindow w(nullptr);
    w.setReportAfterSearch(false);
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    QVERIFY(w.runZelta({QStringLiteral("study"), QStringLiteral("--mean-map"), ImageViewerForm::studyMeanFile()}));
    QVERIFY(waitForAnalysis(w, spy));
    QVERIFY(QFile::copy(ImageViewerForm::studyMeanFile(), QStringLiteral("template.nii")));
    spy.clear();
    QVERIFY(w.runZelta({QStringLiteral("bml")}));
    QVERIFY(waitForAnalysis(w, spy));
    ImageViewerForm* viewer = w.resultsViewer();
    QVERIFY(viewer);
    QCOMPARE(viewer->currentFileName(), QStringLiteral("mean lesion map"));
    viewer->setCrosshair({1, 2, 0});
    // The mean map again: the crosshair stays.
    QCOMPARE(w.showResults(), viewer);
    QCOMPARE(viewer->crosshair(), (std::array<int, 3>{1, 2, 0}));
    QVERIFY(viewer->SetFileName(QStringLiteral("template.nii")));
    QCOMPARE(viewer->crosshair(), (std::array<int, 3>{1, 2, 0}));
    viewer->setCrosshair({6, 3, 0});
    spy.clear();
    QVERIFY(w.runZelta({QStringLiteral("bml")}));
    QVERIFY(waitForAnalysis(w, spy));
    QCOMPARE(w.resultsViewer(), viewer);
    QCOMPARE(viewer->currentFileName(), QStringLiteral("template.nii"));
    QCOMPARE(viewer->crosshair(), (std::array<int, 3>{6, 3, 0}));
    QCOMPARE(viewer->overlayFileName(), QStringLiteral("label_field_zelta.nii"));
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
