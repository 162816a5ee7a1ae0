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
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

#include "BmaRunDialog.h"
#include "CsvForm.h"
#include "ElForm.h"
#include "ImageViewerForm.h"
#include "LatentForm.h"
#include "MainWindow.h"
#include "guiTestSupport.h"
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

const char* const kAnalysisActions[] = {"Open study directory", "Load study", "MRF ROI search (bml)",
                                        "BMA ROI search", "Ensemble learning", "Infer ROI state",
                                        "Analysis settings"};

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
    void loadStudyStreamsTheSummary();
    void bmlWritesItsResults();
    void bmaChoice();
    void bmaWithMethodAndVerbose();
    void failedAnalysisIsReported();
    void missingProgramIsReported();
    void programThatCannotStartIsReported();
    void dialogsOpenFromTheActions();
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
    MainWindow w(nullptr);
    QCOMPARE(menuTitles(w), QStringList({"File", "Analysis", "View", "Help"}));
    QVERIFY(!w.windowIcon().isNull());
    QStringList all;
    for (const char* t : kAnalysisActions) all << QLatin1String(t);
    all << QStringLiteral("Import clinical data") << QStringLiteral("Image viewer");
    QToolBar* bar = w.findChild<QToolBar*>();
    QVERIFY(bar);
    for (const QString& t : all) {
        QAction* a = action(w, t);
        QVERIFY2(a, qPrintable(t));
        QVERIFY2(a->isEnabled(), qPrintable(t));
        QVERIFY2(bar->actions().contains(a), qPrintable(t));
        bool inMenu = false;
        for (QMenu* m : w.menuBar()->findChildren<QMenu*>()) inMenu = inMenu || m->actions().contains(a);
        QVERIFY2(inMenu, qPrintable(t));
    }
    for (const char* t : {"Open study directory", "Load study", "MRF ROI search (bml)", "Analysis settings",
                          "Ensemble learning"})
        QVERIFY2(!action(w, QLatin1String(t))->icon().isNull(), t);
    QPlainTextEdit* pane = w.tracePane();
    QVERIFY(pane->isReadOnly());
    // the font asked for; which face the machine resolves it to varies
    QVERIFY(pane->font().fixedPitch());
    QCOMPARE(pane->font().styleHint(), QFont::Monospace);
}

void TestMainWindow::studyDirectory() {
    gt::ScratchDir scratch;
    QTemporaryDir study;
    MainWindow w(nullptr);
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

void TestMainWindow::loadStudyStreamsTheSummary() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    MainWindow w(nullptr);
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
    QVERIFY(trace.startsWith(QStringLiteral("$ zelta study\n")));
    QVERIFY2(trace.contains(QStringLiteral("subject 0, file=s0.nii, fv=1\n")), qPrintable(trace));
    QVERIFY(trace.contains(QStringLiteral("subject 19, file=s19.nii, fv=0\n")));
    QVERIFY(trace.contains(QStringLiteral("[zelta study ended with exit status 0]")));
    for (const char* t : kAnalysisActions) QVERIFY2(action(w, QLatin1String(t))->isEnabled(), t);
    QVERIFY(statusTexts(w).contains(QStringLiteral("Ready")));
    QVERIFY(!w.findChild<QMessageBox*>());
}

void TestMainWindow::bmlWritesItsResults() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    MainWindow w(nullptr);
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

    const QByteArray shots = qgetenv("ZELTA_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        w.resize(900, 600);
        QCoreApplication::processEvents();
        QVERIFY(w.grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("main_window.png"))));
    }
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
    MainWindow w(nullptr);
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
    MainWindow w(nullptr);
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
    QVERIFY(w.tracePane()->toPlainText().contains(QStringLiteral("[zelta study ended with exit status 1]")));
    box->accept();
    for (const char* t : kAnalysisActions) QVERIFY2(action(w, QLatin1String(t))->isEnabled(), t);
}

void TestMainWindow::missingProgramIsReported() {
    gt::ScratchDir scratch;
    const QByteArray saved = qgetenv("ZELTA_PROGRAM");
    qputenv("ZELTA_PROGRAM", QByteArray("/nonexistent/zelta"));
    MainWindow w(nullptr);
    w.show();
    const bool started = w.runZelta({QStringLiteral("study")});
    qputenv("ZELTA_PROGRAM", saved);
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
    const QByteArray saved = qgetenv("ZELTA_PROGRAM");
    qputenv("ZELTA_PROGRAM", QDir::current().absoluteFilePath(QStringLiteral("not_a_program")).toLocal8Bit());
    MainWindow w(nullptr);
    w.show();
    QSignalSpy spy(&w, &MainWindow::analysisFinished);
    const bool started = w.runZelta({QStringLiteral("study")});
    qputenv("ZELTA_PROGRAM", saved);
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
    MainWindow w(nullptr);
    w.show();
    QVERIFY(w.openStudyDirectory(scratch.path()));

    action(w, QStringLiteral("Analysis settings"))->trigger();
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
    QCOMPARE(gt::cellAs<QLineEdit>(latent, 3, 1)->text(), QStringLiteral("roi.zelta"));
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

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
