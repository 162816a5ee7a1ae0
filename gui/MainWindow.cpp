/*
 * Drives the analyses by running the zelta program as one child process at a time and showing its
 * trace, progress and results. Commands from menus, dialogs and viewers meet in runZelta(), which
 * backs up the result files and starts the child; childFinished() then keeps or restores those
 * files and passes a success to afterSuccess(), which loads tables, opens the viewer or queues
 * further commands. The pointer child marks a run in progress and gates nearly everything else.
 * Files are named relative to the working directory, which is the open study.
 */
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <signal.h>

#include <string>

#include "AtlasDialog.h"
#include "BmaConf.h"
#include "BmaRunDialog.h"
#include "CsvForm.h"
#include "ElForm.h"
#include "ImageViewerForm.h"
#include "LatentForm.h"
#include "PermuteForm.h"
#include "RegionTable.h"
#include "StructureForm.h"
#include "binarizeSetting.h"
#include "dbnStudyList.h"
#include "processGroup.h"
#include "zeltaConf.h"
#include "zeltaProgram.h"
#include "zeltaVersion.h"

namespace {

// Milliseconds between SIGTERM and SIGKILL when a run is stopped.
constexpr int kStopGraceMs = 3000;

}  // namespace

// The order matters: createMenus() and createToolBar() use the actions made by createActions(),
// and showRegionsOfStudy() needs the region table. The window size is set last.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(tr("ZELTA"));
    setWindowIcon(QIcon(QStringLiteral(":/images/zelta.png")));

    trace = new QPlainTextEdit;
    trace->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    trace->setFont(mono);
    trace->setLineWrapMode(QPlainTextEdit::NoWrap);
    trace->setMaximumBlockCount(20000);  // the trace of a long run stays responsive
    trace->setPlaceholderText(
        tr("Open a study directory (File > Open study directory), then load the study or run "
           "an analysis. The console trace of the running analysis appears here."));

    summary = new QTableWidget(0, 2);
    summary->setObjectName(QStringLiteral("studySummary"));
    summary->horizontalHeader()->setVisible(false);
    summary->verticalHeader()->setVisible(false);
    summary->horizontalHeader()->setStretchLastSection(true);
    summary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    summary->setSelectionMode(QAbstractItemView::NoSelection);
    summary->setWordWrap(false);
    regions = new RegionTable;
    QPushButton* showButton = new QPushButton(tr("Show results on the brain"));
    QWidget* results = new QWidget;
    QVBoxLayout* side = new QVBoxLayout(results);
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(new QLabel(tr("<b>Study</b>")));
    side->addWidget(summary, 3);
    side->addWidget(new QLabel(tr("<b>Regions of the last search</b> (select a row to see it)")));
    side->addWidget(regions, 2);
    side->addWidget(showButton);
    QSplitter* split = new QSplitter(Qt::Horizontal);
    split->addWidget(trace);
    split->addWidget(results);
    // The larger part of the width for the study and the region table: its
    // columns from the region to its atlas label fit the default window.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    // The starting widths add up to 1100, the default window width of fitToScreen(); the stretch
    // factors 2 and 3 share out later changes in the same proportion.
    split->setSizes({440, 660});
    // On a small screen (or at a large scale factor) the panes scroll
    // rather than push the window off the screen.
    QScrollArea* fit = new QScrollArea;
    fit->setWidget(split);
    fit->setWidgetResizable(true);
    fit->setFrameShape(QFrame::NoFrame);
    setCentralWidget(fit);

    // Second stage of stopAnalysis(): started there with kStopGraceMs, stopped in childFinished().
    // If it fires, the process group has outlived SIGTERM and gets SIGKILL. The test of child
    // covers a run that is already gone.
    killTimer = new QTimer(this);
    killTimer->setSingleShot(true);
    connect(killTimer, &QTimer::timeout, this, [this] {
        if (child) signal_group(child->processId(), SIGKILL);
    });

    createActions();
    createMenus();
    createToolBar();
    // The ImageViewerForm pointer that showResults() returns is dropped here; the region table's
    // connection below uses it.
    connect(showButton, &QPushButton::clicked, this, &MainWindow::showResults);
    connect(regions, &RegionTable::regionSelected, this,
            [this](int region, const std::array<int, 3>& centre, bool hasCentre) {
                // The region stands out, the others dimmed, and the crosshair
                // goes to its centre.
                ImageViewerForm* v = viewer ? viewer.data() : showResults();
                // showResults() returns null when the mean lesion map must first be written or
                // cannot be shown. The selection is then dropped, not remembered for the viewer
                // that opens later.
                if (!v) return;
                v->highlightRegion(region);
                std::array<double, 3> mm;
                // A voxel centre sent with the signal comes first. Without one the centre in world
                // coordinates is taken from the current table row, and if row_centre_world() finds
                // none the crosshair stays where it is.
                if (hasCentre)
                    v->setCrosshair(centre);
                else if (row_centre_world(regions->rows(), regions->currentRow(), mm))
                    v->setCrosshairWorld(mm);
            });

    studyLabel = new QLabel;
    studyLabel->setMinimumWidth(40);  // a long path is cut, not the window widened
    studyLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    runLabel = new QLabel(tr("Ready"));
    progress = new QProgressBar;
    progress->setMinimumWidth(160);
    progress->setVisible(false);
    stop = new QPushButton(style()->standardIcon(QStyle::SP_BrowserStop), tr("Stop"));
    stop->setObjectName(QStringLiteral("stopButton"));
    // Disabled until setRunning() switches it together with stopAction.
    stop->setEnabled(false);
    connect(stop, &QPushButton::clicked, this, &MainWindow::stopAnalysis);
    statusBar()->addWidget(studyLabel, 1);
    statusBar()->addPermanentWidget(runLabel);
    statusBar()->addPermanentWidget(progress);
    statusBar()->addPermanentWidget(stop);
    studyLabel->setText(tr("Study: %1").arg(QDir::toNativeSeparators(QDir::currentPath())));
    // Started in a study directory: the table of its last search at once.
    showRegionsOfStudy();
    fitToScreen();
}

// Quitting with a live child ends like a stopped run. The child is disconnected first so that its
// finished signal cannot call childFinished() on a window being destroyed. The backup is restored
// after the kill and a wait of at most 3 seconds, so that the dying process does not write over
// the restored files; an error is dropped because no window is left to show it.
MainWindow::~MainWindow() {
    if (child && child->state() != QProcess::NotRunning) {
        child->disconnect(this);
        signal_group(child->processId(), SIGKILL);
        child->waitForFinished(3000);
        QString ignored;
        backup.restore(ignored);
    }
}

void MainWindow::fitToScreen() {
    // 1100 x 700 device-independent pixels, never more than 90% of the
    // screen's available area (whatever its scale factor).
    QSize want(1100, 700);
    // Without any screen the full 1100 x 700 is used. boundedTo() limits width and height
    // separately: an available area of 1000 x 800 gives room for 900 x 720, so the window becomes
    // 900 x 700.
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QSize room = s->availableGeometry().size() * 0.9;
        want = want.boundedTo(room);
    }
    resize(want);
}

void MainWindow::createActions() {
    // Makes an action owned by the window. The menus show text, with its mnemonic, while the tool
    // bar shows the shorter iconText; the tip appears in the status bar.
    auto make = [this](const QIcon& icon, const QString& text, const QString& iconText, const QString& tip) {
        QAction* a = new QAction(icon, text, this);
        a->setIconText(iconText);
        a->setStatusTip(tip);
        return a;
    };
    openDirAction = make(QIcon(QStringLiteral(":/images/open.png")), tr("&Open study directory..."),
                         tr("Open study"), tr("Choose the directory holding zelta.prj.filelist"));
    openDirAction->setShortcut(QKeySequence::Open);
    connect(openDirAction, &QAction::triggered, this, &MainWindow::chooseStudyDirectory);

    loadStudyAction = make(QIcon(QStringLiteral(":/images/new.png")), tr("&Load study"), tr("Load study"),
                           tr("Load zelta.prj.filelist and show the study summary"));
    connect(loadStudyAction, &QAction::triggered, this, &MainWindow::loadStudy);

    analyseAction = make(QIcon(QStringLiteral(":/images/diagram_32.png")), tr("Recommended &analysis (analyse)"),
                         tr("Analyse"),
                         tr("The recommended pipeline: MRF search, permutation test of every region, the "
                            "significant regions"));
    connect(analyseAction, &QAction::triggered, this, &MainWindow::runAnalyse);

    bmlAction = make(QIcon(QStringLiteral(":/images/diagram_32.png")), tr("&MRF ROI search (bml)"),
                     tr("MRF search"), tr("ROI search by MRF segmentation with the settings of zelta.configure"));
    connect(bmlAction, &QAction::triggered, this, &MainWindow::runBml);

    bmaAction = make(QIcon(QStringLiteral(":/images/zelta.png")), tr("&BMA ROI search..."), tr("BMA search"),
                     tr("ROI search by BMA clustering with the settings of bma.configure"));
    connect(bmaAction, &QAction::triggered, this, &MainWindow::chooseBma);

    ensembleAction = make(QIcon(QStringLiteral(":/images/zelta_el.png")), tr("&Ensemble learning..."),
                          tr("Ensemble"), tr("Repeat the MRF ROI search on jackknife or bootstrap resamples"));
    connect(ensembleAction, &QAction::triggered, this, &MainWindow::openEnsemble);

    permuteAction = make(style()->standardIcon(QStyle::SP_BrowserReload), tr("&Permutation test..."),
                         tr("Permute"), tr("The MRF ROI search, then a permutation test of every region"));
    connect(permuteAction, &QAction::triggered, this, &MainWindow::openPermute);

    roiStateAction = make(style()->standardIcon(QStyle::SP_FileDialogDetailedView), tr("Infer &ROI state..."),
                          tr("ROI state"), tr("Reduce every region of roi.zelta to one state per subject"));
    connect(roiStateAction, &QAction::triggered, this, &MainWindow::openRoiState);

    structureAction = make(style()->standardIcon(QStyle::SP_FileDialogListView), tr("S&tructure learning..."),
                           tr("Structure"), tr("Learn a network over the region states and the function variable"));
    connect(structureAction, &QAction::triggered, this, &MainWindow::openStructure);

    reportAction = make(style()->standardIcon(QStyle::SP_FileDialogInfoView), tr("Region &report"), tr("Report"),
                        tr("Run zelta report: the table of regions of the last search (regions.tsv)"));
    connect(reportAction, &QAction::triggered, this, &MainWindow::runReport);

    settingsAction = make(QIcon(QStringLiteral(":/images/pencil_32.png")), tr("MRF search &settings..."),
                          tr("Settings"), tr("Edit zelta.configure"));
    connect(settingsAction, &QAction::triggered, this, &MainWindow::openSettings);

    bmaSettingsAction = make(QIcon(QStringLiteral(":/images/pencil_32.png")), tr("BMA search s&ettings..."),
                             tr("BMA settings"), tr("Edit bma.configure"));
    connect(bmaSettingsAction, &QAction::triggered, this, &MainWindow::openBmaSettings);

    binarizeAction = new QAction(tr("Image &binarization..."), this);
    binarizeAction->setStatusTip(tr("Read stored voxel values above a threshold as 1 (0/255 masks)"));
    // Left enabled during a run: runZelta() puts binarizeArguments() on the command line when a
    // child starts, so a change made meanwhile applies to the next command, not to the running
    // one.
    connect(binarizeAction, &QAction::triggered, this, [this] { askBinarizeThreshold(this); });

    csvAction = make(style()->standardIcon(QStyle::SP_DialogOpenButton), tr("Import &clinical data..."),
                     tr("Clinical data"), tr("Import a clinical CSV file into .temp.zelta"));
    connect(csvAction, &QAction::triggered, this, &MainWindow::openClinicalImport);

    stopAction = make(style()->standardIcon(QStyle::SP_BrowserStop), tr("S&top the analysis"), tr("Stop"),
                      tr("End the running analysis; its result files stay as they were before it"));
    // A disabled action does not react to its shortcut, so Escape does nothing in the window while
    // no analysis runs.
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction->setEnabled(false);
    connect(stopAction, &QAction::triggered, this, &MainWindow::stopAnalysis);

    viewerAction = make(style()->standardIcon(QStyle::SP_FileDialogContentsView), tr("&Image viewer..."),
                        tr("Viewer"), tr("Show a NIfTI image in three orthogonal planes"));
    connect(viewerAction, &QAction::triggered, this, &MainWindow::chooseViewerImage);

    resultsAction = make(style()->standardIcon(QStyle::SP_DesktopIcon), tr("Show &results on the brain"),
                         tr("Results"), tr("The last search's regions in colour on the study's mean lesion map"));
    connect(resultsAction, &QAction::triggered, this, &MainWindow::showResults);

    atlasAction = new QAction(tr("&Atlas for the region table..."), this);
    atlasAction->setStatusTip(tr("Name the atlas labels covering each region in the region table"));
    connect(atlasAction, &QAction::triggered, this, &MainWindow::chooseAtlas);

    quitAction = new QAction(tr("&Quit"), this);
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    aboutAction = new QAction(tr("&About ZELTA"), this);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::about);

    // These actions start a child or change what a child reads, so setRunning() disables them
    // during a run. The viewer, results, atlas and binarization actions are left out and stay
    // usable; their handlers deal with a running child themselves where it matters. A new action
    // that calls runZelta() directly belongs in this list.
    analysisActions = {openDirAction, loadStudyAction, analyseAction, bmlAction,       bmaAction,       ensembleAction,
                       permuteAction, roiStateAction,  structureAction, reportAction,    settingsAction,
                       bmaSettingsAction, csvAction};
}

void MainWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(openDirAction);
    file->addAction(loadStudyAction);
    file->addSeparator();
    file->addAction(csvAction);
    file->addSeparator();
    file->addAction(quitAction);

    QMenu* analysis = menuBar()->addMenu(tr("&Analysis"));
    analysis->addAction(settingsAction);
    analysis->addAction(bmaSettingsAction);
    analysis->addAction(binarizeAction);
    analysis->addSeparator();
    analysis->addAction(analyseAction);
    analysis->addAction(bmlAction);
    analysis->addAction(ensembleAction);
    analysis->addAction(bmaAction);
    analysis->addAction(permuteAction);
    analysis->addSeparator();
    analysis->addAction(roiStateAction);
    analysis->addAction(structureAction);
    analysis->addAction(reportAction);
    analysis->addSeparator();
    analysis->addAction(stopAction);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(resultsAction);
    view->addAction(viewerAction);
    view->addAction(atlasAction);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(aboutAction);
}

// The tool bar holds the same QAction objects as the menus, so enabling or disabling an action in
// setRunning() shows in both places.
void MainWindow::createToolBar() {
    QToolBar* bar = addToolBar(tr("Analyses"));
    bar->setObjectName(QStringLiteral("analysisToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(24, 24));
    bar->addAction(openDirAction);
    bar->addAction(loadStudyAction);
    bar->addSeparator();
    bar->addAction(analyseAction);
    bar->addAction(settingsAction);
    bar->addAction(bmlAction);
    bar->addAction(ensembleAction);
    bar->addAction(bmaAction);
    bar->addAction(permuteAction);
    bar->addAction(roiStateAction);
    bar->addAction(structureAction);
    bar->addSeparator();
    bar->addAction(csvAction);
    bar->addAction(resultsAction);
    bar->addAction(viewerAction);
    bar->addSeparator();
    bar->addAction(stopAction);
}

// True from the creation of the QProcess in runZelta() until childFinished() or
// childFailedToStart() clears the pointer, so it also covers the short time before the process has
// really started.
bool MainWindow::isRunning() const { return child != nullptr; }

// Gives 0 without a child, and also while QProcess has no process id yet.
qint64 MainWindow::childPid() const { return child ? child->processId() : 0; }

// Makes dir the working directory of this whole process, which is why other methods can use bare
// names such as regions.tsv. It is refused without a message during a run, whose files and backup
// belong to the current directory. On failure the previous study stays open.
bool MainWindow::openStudyDirectory(const QString& dir) {
    if (isRunning()) return false;
    if (!QFileInfo(dir).isDir() || !QDir::setCurrent(dir)) {
        QMessageBox::warning(this, tr("ZELTA"), tr("Error: cannot work in the directory %1").arg(dir));
        return false;
    }
    // Read back after the change, so the label shows an absolute path even if dir was relative.
    const QString path = QDir::toNativeSeparators(QDir::currentPath());
    studyLabel->setText(tr("Study: %1").arg(path));
    if (!QFileInfo::exists(QStringLiteral("zelta.prj.filelist")))
        appendTrace(tr("Note: %1 holds no zelta.prj.filelist\n").arg(path));
    // Nothing of the previous study stays in the side pane.
    summary->setRowCount(0);
    showRegionsOfStudy();
    // The mark is compared with the joined binarize arguments in meanMapIsCurrent(). An empty
    // string would not do here, because it equals an empty argument list and would let the unknown
    // map pass as current.
    meanMapBinarize = QStringLiteral("?");  // a map found here was written by someone else
    // Without a remembered field, runReport() and showResults() fall back on the default file
    // names in the new directory.
    lastLabelField.clear();
    return true;
}

// Clearing the table when regions.tsv is missing keeps the rows of the previous study from staying
// on screen. A table that does not load raises no message here, whereas afterSuccess() reports it.
void MainWindow::showRegionsOfStudy() {
    if (QFileInfo::exists(QStringLiteral("regions.tsv")))
        regions->load(QStringLiteral("regions.tsv"));
    else
        regions->clearRegions();
}

void MainWindow::chooseStudyDirectory() {
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Open study directory"), QDir::currentPath());
    if (!dir.isEmpty()) openStudyDirectory(dir);
}

// One run does two jobs: its output fills the summary table, and the mean lesion map it writes is
// then accepted by meanMapIsCurrent(), because afterSuccess() records the binarize arguments it
// was made with.
void MainWindow::loadStudy() {
    runZelta({QStringLiteral("study"), QStringLiteral("--mean-map"), ImageViewerForm::studyMeanFile()});
}

void MainWindow::runBml() { runZelta({QStringLiteral("bml")}); }

void MainWindow::runAnalyse() { runZelta({QStringLiteral("analyse")}); }

// Reports on the label field of the last search. With none remembered, or when it is the
// significant field, label_field_zelta.nii is used, for which reportArguments() adds no --image.
void MainWindow::runReport() {
    QString field = lastLabelField;
    if (field.isEmpty() || field == QLatin1String("significant_label_field_zelta.nii"))
        field = QStringLiteral("label_field_zelta.nii");
    runZelta(reportArguments(field));
}

// Options are added where they differ from the default. For label_field_bma.nii with the atlas
// a.nii and no label file the result is report --image label_field_bma.nii --atlas a.nii. A label
// file is passed along with an atlas, not alone.
QStringList MainWindow::reportArguments(const QString& field) const {
    QStringList args{QStringLiteral("report")};
    if (field != QLatin1String("label_field_zelta.nii")) args << QStringLiteral("--image") << field;
    if (!atlas.isEmpty()) {
        args << QStringLiteral("--atlas") << atlas;
        if (!atlasLabels.isEmpty()) args << QStringLiteral("--labels") << atlasLabels;
    }
    return args;
}

// Keeps the rule that labels exist only together with an atlas image: an empty image clears both.
void MainWindow::setAtlas(const QString& image, const QString& labels) {
    atlas = image;
    atlasLabels = image.isEmpty() ? QString() : labels;
}

void MainWindow::chooseAtlas() {
    AtlasDialog d(atlas, atlasLabels, this);
    if (d.exec() != QDialog::Accepted) return;
    // Stored even while an analysis runs; reportArguments() picks it up the next time it builds a
    // command.
    setAtlas(d.image(), d.labels());
    // The table of the last search again, with the atlas's column.
    if (!isRunning() && !lastLabelField.isEmpty() && lastLabelField != QLatin1String("significant_label_field_zelta.nii"))
        runZelta(reportArguments(lastLabelField));
}

// Decides whether the map on disk may be shown or must be written again. It must exist, have been
// made with the binarize arguments in force now, and be no older than the study list. A list saved
// at 10:05 makes a map of 10:00 stale; equal times count as current, and a missing list does not
// count against the map.
bool MainWindow::meanMapIsCurrent() const {
    const QFileInfo map(ImageViewerForm::studyMeanFile());
    const QFileInfo list(QStringLiteral("zelta.prj.filelist"));
    return map.exists() && meanMapBinarize == binarizeArguments().join(QLatin1Char(' ')) &&
           (!list.exists() || list.lastModified() <= map.lastModified());
}

// Starts one queued command. When it succeeds, childFinished() calls this again, so the queue
// empties one run at a time. The zero timer lets childFinished() return and emit analysisFinished
// first. If the command cannot start, for instance because another run got in between, the rest of
// the queue is dropped.
void MainWindow::runFollowUps() {
    if (followUps.isEmpty()) return;
    const QStringList next = followUps.takeFirst();
    QTimer::singleShot(0, this, [this, next] {
        if (!runZelta(next)) followUps.clear();
    });
}

// Like runZelta(), returns true once the start has been requested, which says nothing about how
// the search ends.
bool MainWindow::runBma(const QString& method, int verbose) {
    return runZelta({QStringLiteral("bma"), QStringLiteral("--method"), method, QStringLiteral("--verbose"),
                     QString::number(verbose)});
}

void MainWindow::chooseBma() {
    BmaRunDialog choice(this);
    if (choice.exec() == QDialog::Accepted) runBma(choice.method(), choice.verbose());
}

// The single place where a child is created. False means that nothing was started: a run is in
// progress, the program was not found or the backup failed. True means that the start was
// requested; a process that then fails to start is reported through childFailedToStart().
bool MainWindow::runZelta(const QStringList& args) {
    if (isRunning()) return false;
    QStringList searched;
    const QString program = findZeltaProgram(&searched);
    if (program.isEmpty()) {
        showFailure(tr("Error: cannot find the zelta program; looked for\n%1").arg(searched.join(QLatin1Char('\n'))));
        return false;
    }
    // The subcommand is taken from args before the binarize options are put in front of it; in the
    // full line it need not be the first word. It selects the files to back up and the handling
    // after success.
    childSub = args.value(0);
    const QStringList line = binarizeArguments() + args;
    lastArguments = line;
    childCommand = QStringLiteral("zelta ") + line.join(QLatin1Char(' '));
    QString why;
    // Must come before the start, since the child may overwrite the files of the previous run.
    // Without a backup a stopped or failed run could not be undone, so the command is not started
    // at all.
    if (!backup.save(QDir::currentPath(), result_files(childSub), why)) {
        showFailure(tr("Error: %1 is not started: %2").arg(childCommand, why));
        return false;
    }
    // Everything collected from the previous run is emptied. A half line left in pendingOut or
    // pendingErr would otherwise be joined to the first line of the new run.
    childErrors.clear();
    childOutput.clear();
    pendingOut.clear();
    pendingErr.clear();
    runProgress = RunProgress();
    stopping = false;
    subjects = 0;
    {
        // The subject count helps read_progress_line() to interpret progress lines. If the list
        // cannot be read the count stays 0 and the command is started all the same.
        StudyList list;
        std::string ignored;
        if (read_study_list("zelta.prj.filelist", list, ignored)) subjects = static_cast<int>(list.nSubjects);
    }
    child = new QProcess(this);
    child->setWorkingDirectory(QDir::currentPath());
    // Has to be set up before start(). The signals in stopAnalysis() and childFinished() go to the
    // whole group, so helper processes of the child end with it.
    start_in_own_group(*child);
    connect(child, &QProcess::readyReadStandardOutput, this, &MainWindow::readChildOutput);
    connect(child, &QProcess::readyReadStandardError, this, &MainWindow::readChildErrors);
    connect(child, &QProcess::finished, this, &MainWindow::childFinished);
    connect(child, &QProcess::errorOccurred, this, &MainWindow::childFailedToStart);
    appendTrace(QStringLiteral("$ ") + childCommand + QLatin1Char('\n'));
    // Set before start(), because errorOccurred can be emitted from within start(). In the reverse
    // order childFailedToStart() would reset the window first and this call would then leave it
    // looking busy.
    setRunning(childCommand);
    child->start(program, line);
    return true;
}

// Joins chunks into whole lines for the progress bar. The incomplete rest stays in pending, which
// is separate for each stream so that output and errors do not mix within a line. The chunks "ab"
// and "c\nd" give the line "abc" and leave "d" waiting.
void MainWindow::takeLines(QString& pending, const QString& text) {
    pending += text;
    int at;
    while ((at = pending.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = pending.left(at);
        pending.remove(0, at + 1);
        if (read_progress_line(line, subjects, runProgress)) {
            // A total of 0 is skipped: the range 0 to 0 would turn the bar back into the busy
            // indicator.
            if (runProgress.total > 0) {
                progress->setRange(0, runProgress.total);
                progress->setValue(runProgress.done);
                const QString text =
                    tr("%1 %2 of %3").arg(runProgress.what).arg(runProgress.done).arg(runProgress.total);
                progress->setFormat(text);
                progress->setToolTip(text);
                // Wide enough for its text (the bar's own margins beside).
                const int room = progress->fontMetrics().horizontalAdvance(text) + 48;
                // The bar only widens during a run, so it does not jitter as the texts change: a
                // text 150 pixels wide asks for 198. setRunning() returns it to 160 for the next
                // run.
                if (progress->minimumWidth() < room) progress->setMinimumWidth(room);
            }
        }
    }
}

// Runs on each readyRead signal and once more from childFinished(), which collects what is still
// buffered. After the run has ended child is null and a late call does nothing.
void MainWindow::readChildOutput() {
    if (!child) return;
    const QString text = QString::fromLocal8Bit(child->readAllStandardOutput());
    // Kept for showSummary(), which only the study command needs. The limit is tested before the
    // chunk is added, so the text can pass 200000 characters by one chunk.
    if (childSub == QLatin1String("study") && childOutput.size() < 200000) childOutput += text;
    takeLines(pendingOut, text);
    appendTrace(text);
}

void MainWindow::readChildErrors() {
    if (!child) return;
    const QString text = QString::fromLocal8Bit(child->readAllStandardError());
    // Collected for the failure message, which shows the last 2000 characters; the trace receives
    // the same text as it arrives.
    childErrors += text;
    takeLines(pendingErr, text);
    appendTrace(text);
}

// Only asks the child to end; restoring files and resetting the window are left to
// childFinished(). The flag stopping makes a second click harmless and makes childFinished() treat
// the run as stopped even if the child exits with status 0.
void MainWindow::stopAnalysis() {
    if (!child || stopping) return;
    stopping = true;
    runLabel->setText(tr("Stopping: %1").arg(childCommand));
    appendTrace(tr("[stopping %1]\n").arg(childCommand));
    signal_group(child->processId(), SIGTERM);
    killTimer->start(kStopGraceMs);
}

// Ends a run, called by the finished signal or directly by closeEvent(). The steps build on each
// other: read the remaining output, kill the rest of the group, settle the backup, clear child,
// and only then start anything new.
void MainWindow::childFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    // closeEvent() may come here after the signal has already been handled; the second call then
    // has nothing to do.
    if (!child) return;
    readChildOutput();
    readChildErrors();
    killTimer->stop();
    // Whatever of the group is left (a resample process) ends with it.
    signal_group(child->processId(), SIGKILL);
    const bool ok = !stopping && exitStatus == QProcess::NormalExit && exitCode == 0;
    // Copies are needed because afterSuccess() can start another run, which overwrites
    // childCommand and childSub.
    const QString command = childCommand, sub = childSub;
    QString restoreError;
    if (ok) {
        backup.discard();
        appendTrace(tr("[%1 ended with exit status 0]\n").arg(command));
    } else {
        // Comes after the group has been sent SIGKILL, so that leftover processes do not go on
        // writing to the files being put back.
        const bool restored = backup.restore(restoreError);
        const QString kept = restored ? tr("the result files are as they were before it")
                                      : tr("the previous results could not all be put back: %1").arg(restoreError);
        if (stopping)
            appendTrace(tr("[%1 stopped; %2]\n").arg(command, kept));
        else if (exitStatus != QProcess::NormalExit)
            appendTrace(tr("[%1 crashed; %2]\n").arg(command, kept));
        else
            appendTrace(tr("[%1 ended with exit status %2; %3]\n").arg(command).arg(exitCode).arg(kept));
    }
    // The child may be the sender of the signal being handled, so it is deleted later from the
    // event loop. The pointer is cleared at once, since runZelta() refuses to start while it is
    // set.
    child->deleteLater();
    child = nullptr;
    const bool wasStopped = stopping;
    stopping = false;
    setRunning(QString());
    if (ok) {
        runLabel->setText(tr("Done: %1").arg(command));
        afterSuccess(sub);
        // Must follow afterSuccess(), which fills the queue.
        runFollowUps();
    } else {
        // Queued commands and waiting viewers counted on this run's success. If they were kept, a
        // later unrelated success would start or open them.
        followUps.clear();
        showResultsWhenMapped = false;
        mapFor.clear();
        // A stop was asked for and needs no message box. A failed report after a search gets a
        // status line, because the search itself succeeded. Other failures open a box with the end
        // of the error output.
        if (wasStopped) {
            runLabel->setText(tr("Stopped: %1").arg(command));
        } else if (sub == QLatin1String("report") && !lastLabelField.isEmpty()) {
            // The report that follows a search: its failure is in the trace.
            runLabel->setText(tr("No region table: %1 failed (see the trace)").arg(command));
        } else {
            QString text = exitStatus != QProcess::NormalExit
                               ? tr("%1 crashed.").arg(command)
                               : tr("%1 ended with exit status %2.").arg(command).arg(exitCode);
            if (!childErrors.trimmed().isEmpty()) text += QStringLiteral("\n\n") + childErrors.trimmed().right(2000);
            showFailure(text);
        }
    }
    // Sent for each child, so a search with two follow-up commands emits it three times if all of
    // them succeed.
    emit analysisFinished(ok);
}

// Three cases: study fills the summary and serves whoever waits for the mean lesion map, a search
// remembers its label field and queues what should follow, and a report loads its table. For other
// subcommands nothing is done.
void MainWindow::afterSuccess(const QString& sub) {
    const QStringList& line = lastArguments;
    if (sub == QLatin1String("study")) {
        showSummary(childOutput);
        if (line.contains(QLatin1String("--mean-map"))) {
            // The words in front of "study" are the binarize arguments that runZelta() added.
            // Joined with blanks they match the form compared in meanMapIsCurrent(); with no such
            // words the result is empty, which equals an empty argument list.
            meanMapBinarize = line.mid(0, line.indexOf(QLatin1String("study"))).join(QLatin1Char(' '));
            // A viewer that asked for the map through studyMeanWanted is served first; the pointer
            // is tested because that viewer may have been closed during the run.
            if (mapFor) {
                mapFor->showStudyMean();
                mapFor.clear();
            }
            if (showResultsWhenMapped) {
                // Reset before the call, since showResults() sets the flag itself when it has to
                // request the map again.
                showResultsWhenMapped = false;
                showResults();
            }
        }
        return;
    }
    // An empty name means that the subcommand is not a search.
    const QString field = search_label_field(sub);
    if (!field.isEmpty()) {
        lastLabelField = field;
        // The viewer on the results (after the mean lesion map where it is
        // not current), then the region table.
        if (openResults) {
            if (meanMapIsCurrent())
                showResults();
            else {
                // The map command goes into the queue before the report. After bml with a stale
                // map, and with openResults and reportAfter both set, the order is study
                // --mean-map, then report; the flag opens the viewer between the two.
                showResultsWhenMapped = true;
                followUps << QStringList{QStringLiteral("study"), QStringLiteral("--mean-map"),
                                         ImageViewerForm::studyMeanFile()};
            }
        }
        // For analyse, regions.tsv is loaded directly, without a separate report. After other
        // searches the table comes from the queued report, which ends in the branch below.
        if (sub == QLatin1String("analyse")) {
            if (!regions->load(QStringLiteral("regions.tsv"))) showFailure(tr("Error: %1").arg(regions->lastError()));
        } else if (reportAfter) {
            followUps << reportArguments(field);
        }
        return;
    }
    if (sub == QLatin1String("report")) {
        if (!regions->load(QStringLiteral("regions.tsv")))
            showFailure(tr("Error: %1").arg(regions->lastError()));
    }
}

void MainWindow::showSummary(const QString& output) {
    // "key: value" lines of the summary without the loader's line per
    // subject (those stay in the trace); the lesion overlap's lines under
    // their heading.
    summary->setRowCount(0);
    QString group;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        if (raw.startsWith(QLatin1String("subject ")) || raw.trimmed().isEmpty()) continue;
        const int colon = raw.indexOf(QLatin1Char(':'));
        // The first colon separates key and value, so later colons stay in the value: "a: b: c"
        // gives the key "a" and the value "b: c". Lines without a colon are skipped.
        if (colon < 0) continue;
        QString key = raw.left(colon).trimmed();
        const QString value = raw.mid(colon + 1).trimmed();
        // A line that starts at the margin ends the current group; an indented one is named after
        // it. Below the heading "lesion overlap (voxels ...):" a line "  5 subjects: 12" becomes
        // the row "lesion overlap, 5 subjects" with the value 12.
        if (!raw.startsWith(QLatin1Char(' ')))
            group.clear();
        else if (!group.isEmpty())
            key = group + QStringLiteral(", ") + key;
        if (value.isEmpty()) {  // a heading: "lesion overlap (voxels ... in at least)"
            group = key.section(QLatin1Char(' '), 0, 1);
            continue;
        }
        const int row = summary->rowCount();
        summary->insertRow(row);
        summary->setItem(row, 0, new QTableWidgetItem(key));
        summary->setItem(row, 1, new QTableWidgetItem(value));
        // Tested after the row with index 40 has been added, so the table holds at most 41 rows.
        if (row >= 40) break;
    }
    summary->resizeColumnToContents(0);
    summary->resizeRowsToContents();
}

// Handles just the error after which QProcess emits no finished signal. A crash also raises
// errorOccurred, but finished follows it and childFinished() does the work; acting on both would
// end the run twice.
void MainWindow::childFailedToStart(QProcess::ProcessError error) {
    if (!child || error != QProcess::FailedToStart) return;
    // Built while child still exists, because it uses the program name and the error text of the
    // process.
    const QString text = tr("Error: cannot start %1: %2").arg(child->program(), child->errorString());
    appendTrace(text + QLatin1Char('\n'));
    child->deleteLater();
    child = nullptr;
    QString ignored;
    backup.restore(ignored);
    setRunning(QString());
    showFailure(text);
    emit analysisFinished(false);
}

// Switches the window between busy and idle; an empty string means idle. Both stop controls are
// the opposite of analysisActions, so one of the two sets is enabled at a time.
void MainWindow::setRunning(const QString& what) {
    const bool running = !what.isEmpty();
    for (QAction* a : analysisActions) a->setEnabled(!running);
    stopAction->setEnabled(running);
    stop->setEnabled(running);
    progress->setVisible(running);
    if (running) {
        progress->setRange(0, 0);  // busy until the command reports progress
        progress->setFormat(QString());
        progress->setToolTip(QString());
        progress->setMinimumWidth(160);
    }
    // "Ready" is often short-lived: childFinished() replaces it with the outcome of the run right
    // after this call.
    runLabel->setText(running ? tr("Running: %1").arg(what) : tr("Ready"));
}

void MainWindow::appendTrace(const QString& text) {
    if (text.isEmpty()) return;
    // Chunks of the child's output need not end at a line break: insert
    // them at the end as they come.
    QTextCursor cursor(trace->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    // Moving the widget's own cursor makes the view follow the newest text, even if the user had
    // scrolled up or selected something.
    trace->moveCursor(QTextCursor::End);
    trace->ensureCursorVisible();
}

// Uses open() instead of exec(), so the caller goes on at once and childFinished() can complete
// its work while the box is showing. The box deletes itself when closed.
void MainWindow::showFailure(const QString& text) {
    QMessageBox* box = new QMessageBox(QMessageBox::Warning, tr("ZELTA"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("analysisFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Quitting during a run needs consent, and the result files are put back before the window goes.
// Without a child the window closes at once.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!child) return event->accept();
    QMessageBox ask(QMessageBox::Question, tr("ZELTA"),
                    tr("%1 is running. Stop it and quit? Its result files are put back as they were "
                       "before it.")
                        .arg(childCommand),
                    QMessageBox::NoButton, this);
    ask.setObjectName(QStringLiteral("quitDuringRun"));
    QPushButton* quit = ask.addButton(tr("Stop and quit"), QMessageBox::AcceptRole);
    quit->setObjectName(QStringLiteral("stopAndQuit"));
    QPushButton* keep = ask.addButton(tr("Keep running"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepRunning"));
    // Pressing Enter keeps the analysis running, so a careless key press does not discard it.
    ask.setDefaultButton(keep);
    // Events are still handled while the question is open, so the child can finish in the
    // meantime. That is why child is tested again below; stopAnalysis() does nothing without one.
    ask.exec();
    if (ask.clickedButton() != quit) return event->ignore();
    stopAnalysis();
    // waitForFinished() blocks the event loop, so killTimer cannot fire here. The SIGKILL after
    // the grace period is therefore sent by hand, followed by a wait of at most 3 more seconds.
    if (child && !child->waitForFinished(kStopGraceMs)) {
        signal_group(child->processId(), SIGKILL);
        child->waitForFinished(3000);
    }
    // Normally the finished signal has already run childFinished() during the wait. If the child
    // is still set, the same cleanup is done here so that the backup is restored before closing.
    if (child) childFinished(child->exitCode(), child->exitStatus());
    event->accept();
}

// Common path for the forms that lead to a command: the form is handed over and deleted when it
// closes, and its arguments go to runZelta(). open() returns immediately, so callers must finish
// setting up the form first.
void MainWindow::openCommandDialog(CommandDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CommandDialog::runRequested, this, [this](const QStringList& args) { runZelta(args); });
    dialog->open();
}

// A settings dialog starts no command through the window, so it does not go through
// openCommandDialog().
void MainWindow::openSettings() {
    zeltaConf* d = new zeltaConf(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
}

void MainWindow::openBmaSettings() {
    BmaConf* d = new BmaConf(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
}

void MainWindow::openClinicalImport() { openCommandDialog(new CsvForm(this)); }

void MainWindow::openRoiState() {
    LatentForm* form = new LatentForm(this);
    form->setFileName(QStringLiteral("roi.zelta"));
    openCommandDialog(form);
}

void MainWindow::openEnsemble() {
    ElForm* form = new ElForm(this);
    form->setWindowIcon(QIcon(QStringLiteral(":/images/zelta_el.png")));
    openCommandDialog(form);
}

void MainWindow::openPermute() { openCommandDialog(new PermuteForm(this)); }

void MainWindow::openStructure() { openCommandDialog(new StructureForm(this)); }

// Opens a separate viewer for one image and returns null if the image cannot be shown. The window
// is not stored in viewer, so showResults() does not reuse it.
ImageViewerForm* MainWindow::openViewer(const QString& image, const QString& overlay) {
    // Modeless: the viewer stays usable while an analysis runs.
    ImageViewerForm* v = newViewer();
    if (!v->SetFileName(image)) {
        delete v;  // the viewer has said why it cannot show the image
        return nullptr;
    }
    // The flag is true for file names beginning with "label", such as label_field_bma.nii;
    // showResults() passes true for its label fields as well.
    if (!overlay.isEmpty()) v->setOverlayFile(overlay, QFileInfo(overlay).fileName().startsWith(QLatin1String("label")));
    v->show();
    return v;
}

// Returns the viewer with the results, or null if it cannot be shown yet. When the map is stale
// and nothing runs, it starts the study command and afterSuccess() calls it again once the map is
// written.
ImageViewerForm* MainWindow::showResults() {
    // The field of the last search in this session comes first. Otherwise the first existing file
    // of the list is taken, so a significant label field wins over a plain one.
    QString field = lastLabelField;
    if (field.isEmpty())
        for (const char* name : {"significant_label_field_zelta.nii", "label_field_zelta.nii",
                                 "label_field_zeltael.nii", "label_field_bma.nii"})
            if (QFileInfo::exists(QLatin1String(name))) {
                field = QLatin1String(name);
                break;
            }
    if (!meanMapIsCurrent()) {
        // The map is written by a zelta child; the viewer opens after it.
        if (isRunning()) {
            runLabel->setText(tr("The viewer opens when the mean lesion map is written; wait for %1").arg(childCommand));
            return nullptr;
        }
        // Set before the start and taken back if runZelta() refuses, so that a later study run
        // does not open a viewer nobody is waiting for.
        showResultsWhenMapped = true;
        if (!runZelta({QStringLiteral("study"), QStringLiteral("--mean-map"), ImageViewerForm::studyMeanFile()}))
            showResultsWhenMapped = false;
        return nullptr;
    }
    // An open viewer keeps the background chosen in it (a template, a
    // subject) and its crosshair; the mean lesion map is read anew.
    ImageViewerForm* v = viewer ? viewer.data() : newViewer();
    // True if the open viewer shows an image other than the mean lesion map. A viewer without an
    // image, named "empty", or one already on the map gets the map loaded again.
    const bool keep = viewer && v->currentFileName() != QLatin1String("empty") && !v->showsStudyMean();
    if (!keep && !v->showStudyMean()) {
        // A viewer created in this call was not shown yet and is deleted; one the user already had
        // open is left alone.
        if (!viewer) delete v;
        return nullptr;
    }
    if (!field.isEmpty() && QFileInfo::exists(field))
        v->setOverlayFile(field, true);
    else
        v->clearOverlay();  // no label field here: none of another study's either
    viewer = v;
    v->show();
    v->raise();
    return v;
}

// Creates a viewer and answers its request for the mean lesion map. A current map is shown at
// once; if the window is idle the map is written first and afterSuccess() shows it; during another
// run only the status line answers and the request is not kept.
ImageViewerForm* MainWindow::newViewer() {
    ImageViewerForm* v = new ImageViewerForm(this);
    v->setAttribute(Qt::WA_DeleteOnClose);
    connect(v, &ImageViewerForm::studyMeanWanted, this, [this, v] {
        if (meanMapIsCurrent()) {
            v->showStudyMean();
        } else if (!isRunning()) {
            // Set before runZelta() so that afterSuccess() knows which viewer to serve, and
            // cleared again if the command does not start.
            mapFor = v;
            if (!runZelta({QStringLiteral("study"), QStringLiteral("--mean-map"), ImageViewerForm::studyMeanFile()}))
                mapFor.clear();
        } else {
            runLabel->setText(tr("The mean lesion map is written after %1").arg(childCommand));
        }
    });
    return v;
}

void MainWindow::chooseViewerImage() {
    const QString image = QFileDialog::getOpenFileName(this, tr("Open image"), QDir::currentPath(),
                                                       tr("NIfTI images (*.nii *.hdr *.img *.nii.gz);;All files (*)"));
    // Cancelling the file dialog gives an empty name, and nothing is opened.
    if (!image.isEmpty()) openViewer(image);
}

void MainWindow::about() {
    QMessageBox::about(this, tr("About ZELTA"),
                       tr("ZELTA %1\n\nGroup analysis of brain lesion images with Bayesian-network scores: "
                          "ROI discovery by MRF segmentation and by BMA clustering, permutation tests, "
                          "ensemble learning, ROI state inference, structure learning and clinical data import.")
                           .arg(QStringLiteral(ZELTA_VERSION)));
}
