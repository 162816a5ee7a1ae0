// The main window of the desktop program: chooses the study directory and
// runs every analysis as a `zelta` child there (one at a time), with its
// trace live in the trace pane, a progress bar where the command reports
// progress and a Stop button that ends the child and its children. The
// dialogs only collect settings. After a search the window writes the
// study's mean lesion map (`zelta study --mean-map`), opens the viewer on
// the search's label field over it, and shows the region table (`zelta
// report`, with the chosen atlas; `zelta analyse` writes its own).
#ifndef ZELTA_GUI_MAIN_WINDOW_H
#define ZELTA_GUI_MAIN_WINDOW_H

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "resultFiles.h"
#include "runProgress.h"

#include "ImageViewerForm.h"
class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class RegionTable;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Makes `dir` the study directory: the working directory of every
    // analysis and dialog. False (with a message box) when it is no
    // directory or an analysis is running.
    bool openStudyDirectory(const QString& dir);
    // Runs "zelta <args>" in the study directory; its output streams into
    // the trace pane. False when one is already running or the program
    // cannot be started (a message box says why).
    bool runZelta(const QStringList& args);
    // "zelta bma --method <method> --verbose <verbose>".
    bool runBma(const QString& method, int verbose);
    // Ends the running child and every process it started (SIGTERM to its
    // process group, SIGKILL after a grace period); its result files are
    // put back as they were before the run.
    void stopAnalysis();
    // Opens an image viewer on `image` (and an overlay on it when given).
    ImageViewerForm* openViewer(const QString& image, const QString& overlay = QString());
    // The viewer on the last search's label field over the study's mean
    // lesion map. When the map is missing or older than the study, it is
    // written first in a zelta child and the viewer opens when it is done
    // (nullptr then).
    ImageViewerForm* showResults();
    // The atlas of the region table (empty: none) and its labels file
    // (empty: the one beside the atlas); the next report uses them.
    void setAtlas(const QString& image, const QString& labels);
    QString atlasImage() const { return atlas; }
    // Whether a finished search opens the viewer by itself (on by default).
    void setOpenResultsAfterSearch(bool on) { openResults = on; }
    // Whether a finished search is followed by `zelta report` (on by default).
    void setReportAfterSearch(bool on) { reportAfter = on; }

    bool isRunning() const;
    QPlainTextEdit* tracePane() const { return trace; }
    QProgressBar* progressBar() const { return progress; }
    QPushButton* stopButton() const { return stop; }
    RegionTable* regionTable() const { return regions; }
    // The study summary of the last `zelta study`, one key and value a row.
    QTableWidget* summaryTable() const { return summary; }
    ImageViewerForm* resultsViewer() const { return viewer; }
    qint64 childPid() const;

signals:
    // A child analysis ended; `succeeded` when it exited with status 0 and
    // was not stopped.
    void analysisFinished(bool succeeded);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void chooseStudyDirectory();
    void loadStudy();
    void runBml();
    void runAnalyse();
    void chooseAtlas();
    void chooseBma();
    void openSettings();
    void openBmaSettings();
    void openClinicalImport();
    void openRoiState();
    void openEnsemble();
    void openPermute();
    void openStructure();
    void runReport();
    void chooseViewerImage();
    void about();
    void readChildOutput();
    void readChildErrors();
    void childFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void childFailedToStart(QProcess::ProcessError error);

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void setRunning(const QString& what);
    void appendTrace(const QString& text);
    void takeLines(QString& pending, const QString& text);
    void showFailure(const QString& text);
    void openCommandDialog(class CommandDialog* dialog);
    void afterSuccess(const QString& sub);
    void fitToScreen();
    void showSummary(const QString& output);
    void showRegionsOfStudy();
    bool meanMapIsCurrent() const;
    QStringList reportArguments(const QString& field) const;
    void runFollowUps();
    ImageViewerForm* newViewer();

    QPlainTextEdit* trace;
    QLabel* studyLabel;
    QLabel* runLabel;
    QProgressBar* progress;
    QPushButton* stop;
    RegionTable* regions;
    QTableWidget* summary;
    QProcess* child = nullptr;
    QTimer* killTimer;
    QString childCommand;     // "zelta bml", ... while a child runs
    QString childSub;         // "bml", ...
    QStringList lastArguments;  // its whole line after "zelta"
    QString childErrors;      // its standard error so far
    QString childOutput;      // its standard output so far (the study summary)
    QString pendingOut, pendingErr;
    RunProgress runProgress;
    int subjects = 0;
    bool stopping = false;
    bool openResults = true;
    bool reportAfter = true;
    QString lastLabelField;
    // What runs after the current command when it succeeds, in order.
    QList<QStringList> followUps;
    bool showResultsWhenMapped = false;   // a mean-map run opens the viewer
    QPointer<ImageViewerForm> mapFor;     // ... or shows it in this viewer
    QString meanMapBinarize = QStringLiteral("?");  // the --binarize of the last map written ("?": unknown)
    QString atlas, atlasLabels;
    ResultBackup backup;
    QPointer<ImageViewerForm> viewer;

    QAction* openDirAction;
    QAction* loadStudyAction;
    QAction* analyseAction;
    QAction* bmlAction;
    QAction* atlasAction;
    QAction* bmaAction;
    QAction* settingsAction;
    QAction* bmaSettingsAction;
    QAction* binarizeAction;
    QAction* csvAction;
    QAction* roiStateAction;
    QAction* ensembleAction;
    QAction* permuteAction;
    QAction* structureAction;
    QAction* reportAction;
    QAction* stopAction;
    QAction* viewerAction;
    QAction* resultsAction;
    QAction* quitAction;
    QAction* aboutAction;
    // Disabled while a child analysis runs: they read or write its files.
    QList<QAction*> analysisActions;
};

#endif
