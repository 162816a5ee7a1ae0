#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QTextCursor>
#include <QToolBar>

#include "BmaRunDialog.h"
#include "CsvForm.h"
#include "ElForm.h"
#include "ImageViewerForm.h"
#include "LatentForm.h"
#include "binarizeSetting.h"
#include "zeltaConf.h"
#include "zeltaProgram.h"
#include "zeltaVersion.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), child(nullptr) {
    setWindowTitle(tr("ZELTA"));
    setWindowIcon(QIcon(QStringLiteral(":/images/zelta.png")));

    trace = new QPlainTextEdit;
    trace->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    trace->setFont(mono);
    trace->setLineWrapMode(QPlainTextEdit::NoWrap);
    trace->setPlaceholderText(
        tr("Open a study directory (File > Open study directory), then load the study or run "
           "an analysis. The console trace of the running analysis appears here."));
    setCentralWidget(trace);

    createActions();
    createMenus();
    createToolBar();

    studyLabel = new QLabel;
    runLabel = new QLabel(tr("Ready"));
    statusBar()->addWidget(studyLabel, 1);
    statusBar()->addPermanentWidget(runLabel);
    studyLabel->setText(tr("Study: %1").arg(QDir::toNativeSeparators(QDir::currentPath())));
    resize(820, 560);
}

MainWindow::~MainWindow() {
    if (child && child->state() != QProcess::NotRunning) {
        child->disconnect(this);
        child->kill();
        child->waitForFinished(3000);
    }
}

void MainWindow::createActions() {
    openDirAction = new QAction(QIcon(QStringLiteral(":/images/open.png")),
                                tr("&Open study directory..."), this);
    openDirAction->setShortcut(QKeySequence::Open);
    openDirAction->setIconText(tr("Open study"));
    openDirAction->setStatusTip(tr("Choose the directory holding zelta.prj.filelist"));
    connect(openDirAction, &QAction::triggered, this, &MainWindow::chooseStudyDirectory);

    loadStudyAction = new QAction(QIcon(QStringLiteral(":/images/new.png")), tr("&Load study"), this);
    loadStudyAction->setIconText(tr("Load study"));
    loadStudyAction->setStatusTip(tr("Load zelta.prj.filelist and show the study summary"));
    connect(loadStudyAction, &QAction::triggered, this, &MainWindow::loadStudy);

    bmlAction = new QAction(QIcon(QStringLiteral(":/images/diagram_32.png")),
                            tr("&MRF ROI search (bml)"), this);
    bmlAction->setIconText(tr("MRF search"));
    bmlAction->setStatusTip(tr("ROI search by MRF segmentation with the settings of zelta.configure"));
    connect(bmlAction, &QAction::triggered, this, &MainWindow::runBml);

    bmaAction = new QAction(QIcon(QStringLiteral(":/images/zelta.png")), tr("&BMA ROI search..."), this);
    bmaAction->setIconText(tr("BMA search"));
    bmaAction->setStatusTip(tr("ROI search by BMA clustering with the settings of bma.configure"));
    connect(bmaAction, &QAction::triggered, this, &MainWindow::chooseBma);

    ensembleAction = new QAction(QIcon(QStringLiteral(":/images/zelta_el.png")),
                                 tr("&Ensemble learning..."), this);
    ensembleAction->setIconText(tr("Ensemble"));
    ensembleAction->setStatusTip(tr("Repeat the MRF ROI search on jackknife or bootstrap resamples"));
    connect(ensembleAction, &QAction::triggered, this, &MainWindow::openEnsemble);

    roiStateAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                 tr("Infer &ROI state..."), this);
    roiStateAction->setIconText(tr("ROI state"));
    roiStateAction->setStatusTip(tr("Reduce every region of roi.zelta to one state per subject"));
    connect(roiStateAction, &QAction::triggered, this, &MainWindow::openRoiState);

    settingsAction = new QAction(QIcon(QStringLiteral(":/images/pencil_32.png")),
                                 tr("Analysis &settings..."), this);
    settingsAction->setIconText(tr("Settings"));
    settingsAction->setStatusTip(tr("Edit zelta.configure"));
    connect(settingsAction, &QAction::triggered, this, &MainWindow::openSettings);

    binarizeAction = new QAction(tr("Image &binarization..."), this);
    binarizeAction->setStatusTip(tr("Read stored voxel values above a threshold as 1 (0/255 masks)"));
    connect(binarizeAction, &QAction::triggered, this, [this] { askBinarizeThreshold(this); });

    csvAction = new QAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                            tr("Import &clinical data..."), this);
    csvAction->setIconText(tr("Clinical data"));
    csvAction->setStatusTip(tr("Import a clinical CSV file into .temp.zelta"));
    connect(csvAction, &QAction::triggered, this, &MainWindow::openClinicalImport);

    viewerAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                               tr("&Image viewer..."), this);
    viewerAction->setIconText(tr("Viewer"));
    viewerAction->setStatusTip(tr("Show a NIfTI image in three orthogonal slices"));
    connect(viewerAction, &QAction::triggered, this, &MainWindow::chooseViewerImage);

    quitAction = new QAction(tr("&Quit"), this);
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    aboutAction = new QAction(tr("&About ZELTA"), this);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::about);

    analysisActions = {openDirAction, loadStudyAction, bmlAction, bmaAction,
                       ensembleAction, roiStateAction, settingsAction};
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
    analysis->addAction(binarizeAction);
    analysis->addSeparator();
    analysis->addAction(bmlAction);
    analysis->addAction(ensembleAction);
    analysis->addAction(bmaAction);
    analysis->addSeparator();
    analysis->addAction(roiStateAction);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(viewerAction);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(aboutAction);
}

void MainWindow::createToolBar() {
    QToolBar* bar = addToolBar(tr("Analyses"));
    bar->setObjectName(QStringLiteral("analysisToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(32, 32));
    bar->addAction(openDirAction);
    bar->addAction(loadStudyAction);
    bar->addSeparator();
    bar->addAction(settingsAction);
    bar->addAction(bmlAction);
    bar->addAction(ensembleAction);
    bar->addAction(bmaAction);
    bar->addAction(roiStateAction);
    bar->addSeparator();
    bar->addAction(csvAction);
    bar->addAction(viewerAction);
}

bool MainWindow::isRunning() const { return child != nullptr; }

bool MainWindow::openStudyDirectory(const QString& dir) {
    if (isRunning()) return false;
    if (!QFileInfo(dir).isDir() || !QDir::setCurrent(dir)) {
        QMessageBox::warning(this, tr("ZELTA"), tr("Error: cannot work in the directory %1").arg(dir));
        return false;
    }
    const QString path = QDir::toNativeSeparators(QDir::currentPath());
    studyLabel->setText(tr("Study: %1").arg(path));
    if (!QFileInfo::exists(QStringLiteral("zelta.prj.filelist")))
        appendTrace(tr("Note: %1 holds no zelta.prj.filelist\n").arg(path));
    return true;
}

void MainWindow::chooseStudyDirectory() {
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Open study directory"),
                                                          QDir::currentPath());
    if (!dir.isEmpty()) openStudyDirectory(dir);
}

void MainWindow::loadStudy() { runZelta({QStringLiteral("study")}); }

void MainWindow::runBml() { runZelta({QStringLiteral("bml")}); }

bool MainWindow::runBma(const QString& method, int verbose) {
    return runZelta({QStringLiteral("bma"), QStringLiteral("--method"), method,
                     QStringLiteral("--verbose"), QString::number(verbose)});
}

void MainWindow::chooseBma() {
    BmaRunDialog choice(this);
    if (choice.exec() == QDialog::Accepted) runBma(choice.method(), choice.verbose());
}

bool MainWindow::runZelta(const QStringList& args) {
    if (isRunning()) return false;
    QStringList searched;
    const QString program = findZeltaProgram(&searched);
    if (program.isEmpty()) {
        showFailure(tr("Error: cannot find the zelta program; looked for\n%1")
                        .arg(searched.join(QLatin1Char('\n'))));
        return false;
    }
    const QStringList line = binarizeArguments() + args;
    childCommand = QStringLiteral("zelta ") + line.join(QLatin1Char(' '));
    childErrors.clear();
    child = new QProcess(this);
    child->setWorkingDirectory(QDir::currentPath());
    connect(child, &QProcess::readyReadStandardOutput, this, &MainWindow::readChildOutput);
    connect(child, &QProcess::readyReadStandardError, this, &MainWindow::readChildErrors);
    connect(child, &QProcess::finished, this, &MainWindow::childFinished);
    connect(child, &QProcess::errorOccurred, this, &MainWindow::childFailedToStart);
    appendTrace(QStringLiteral("$ ") + childCommand + QLatin1Char('\n'));
    setRunning(childCommand);
    child->start(program, line);
    return true;
}

void MainWindow::readChildOutput() {
    if (child) appendTrace(QString::fromLocal8Bit(child->readAllStandardOutput()));
}

void MainWindow::readChildErrors() {
    if (!child) return;
    const QString text = QString::fromLocal8Bit(child->readAllStandardError());
    childErrors += text;
    appendTrace(text);
}

void MainWindow::childFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    if (!child) return;
    readChildOutput();
    readChildErrors();
    const bool ok = exitStatus == QProcess::NormalExit && exitCode == 0;
    const QString command = childCommand;
    if (exitStatus != QProcess::NormalExit)
        appendTrace(tr("[%1 crashed]\n").arg(command));
    else
        appendTrace(tr("[%1 ended with exit status %2]\n").arg(command).arg(exitCode));
    child->deleteLater();
    child = nullptr;
    setRunning(QString());
    if (!ok) {
        QString text = exitStatus != QProcess::NormalExit
                           ? tr("%1 crashed.").arg(command)
                           : tr("%1 ended with exit status %2.").arg(command).arg(exitCode);
        if (!childErrors.trimmed().isEmpty()) text += QStringLiteral("\n\n") + childErrors.trimmed();
        showFailure(text);
    }
    emit analysisFinished(ok);
}

void MainWindow::childFailedToStart(QProcess::ProcessError error) {
    if (!child || error != QProcess::FailedToStart) return;
    const QString text = tr("Error: cannot start %1: %2").arg(child->program(), child->errorString());
    appendTrace(text + QLatin1Char('\n'));
    child->deleteLater();
    child = nullptr;
    setRunning(QString());
    showFailure(text);
    emit analysisFinished(false);
}

void MainWindow::setRunning(const QString& what) {
    const bool running = !what.isEmpty();
    for (QAction* a : analysisActions) a->setEnabled(!running);
    runLabel->setText(running ? tr("Running: %1").arg(what) : tr("Ready"));
}

void MainWindow::appendTrace(const QString& text) {
    if (text.isEmpty()) return;
    // Chunks of the child's output need not end at a line break: insert
    // them at the end as they come.
    QTextCursor cursor(trace->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    trace->moveCursor(QTextCursor::End);
    trace->ensureCursorVisible();
}

void MainWindow::showFailure(const QString& text) {
    QMessageBox* box = new QMessageBox(QMessageBox::Warning, tr("ZELTA"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("analysisFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::openDialog(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void MainWindow::openSettings() { openDialog(new zeltaConf(this)); }

void MainWindow::openClinicalImport() { openDialog(new CsvForm(this)); }

void MainWindow::openRoiState() {
    LatentForm* form = new LatentForm(this);
    form->setFileName(QStringLiteral("roi.zelta"));
    openDialog(form);
}

void MainWindow::openEnsemble() {
    ElForm* form = new ElForm(this);
    form->setWindowIcon(QIcon(QStringLiteral(":/images/zelta_el.png")));
    openDialog(form);
}

void MainWindow::openViewer(const QString& image) {
    // Modeless: the viewer stays usable while an analysis runs.
    ImageViewerForm* viewer = new ImageViewerForm(this);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowTitle(tr("Image viewer - %1").arg(QFileInfo(image).fileName()));
    viewer->Init();
    viewer->SetFileName(image);
    if (!viewer->lastError().isEmpty()) {
        // The viewer has said why it cannot show the image.
        delete viewer;
        return;
    }
    viewer->show();
}

void MainWindow::chooseViewerImage() {
    const QString image = QFileDialog::getOpenFileName(
        this, tr("Open image"), QDir::currentPath(),
        tr("NIfTI images (*.nii *.hdr *.img *.nii.gz);;All files (*)"));
    if (!image.isEmpty()) openViewer(image);
}

void MainWindow::about() {
    QMessageBox::about(this, tr("About ZELTA"),
                       tr("ZELTA %1: group analysis of brain images with Bayesian-network scores.\n"
                          "ROI discovery by MRF segmentation and by BMA clustering, ensemble "
                          "learning, ROI state inference and clinical data import.")
                           .arg(QStringLiteral(ZELTA_VERSION)));
}
