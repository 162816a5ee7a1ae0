// The main window of the desktop program: chooses the study directory,
// runs the analyses of the zelta command there as a child process with
// their console trace in a text pane, and opens the dialogs.
#ifndef ZELTA_GUI_MAIN_WINDOW_H
#define ZELTA_GUI_MAIN_WINDOW_H

#include <QList>
#include <QMainWindow>
#include <QProcess>
#include <QString>
#include <QStringList>

class QAction;
class QLabel;
class QPlainTextEdit;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Makes `dir` the study directory: the working directory of every
    // analysis and dialog. False (with a message box) when it is no
    // directory or an analysis is running.
    bool openStudyDirectory(const QString& dir);
    // Runs "zelta <args>" in the study directory; its standard output
    // streams into the trace pane. False when one is already running or
    // the program cannot be started (a message box says why).
    bool runZelta(const QStringList& args);
    // "zelta bma --method <method> --verbose <verbose>".
    bool runBma(const QString& method, int verbose);
    // Opens an image viewer on `image`.
    void openViewer(const QString& image);

    bool isRunning() const;
    QPlainTextEdit* tracePane() const { return trace; }

signals:
    // A child analysis ended; `succeeded` when it exited with status 0.
    void analysisFinished(bool succeeded);

private slots:
    void chooseStudyDirectory();
    void loadStudy();
    void runBml();
    void chooseBma();
    void openSettings();
    void openClinicalImport();
    void openRoiState();
    void openEnsemble();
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
    void showFailure(const QString& text);
    void openDialog(QDialog* dialog);

    QPlainTextEdit* trace;
    QLabel* studyLabel;
    QLabel* runLabel;
    QProcess* child;
    QString childCommand;  // "zelta bml", ... while a child runs
    QString childErrors;   // its standard error so far

    QAction* openDirAction;
    QAction* loadStudyAction;
    QAction* bmlAction;
    QAction* bmaAction;
    QAction* settingsAction;
    QAction* binarizeAction;
    QAction* csvAction;
    QAction* roiStateAction;
    QAction* ensembleAction;
    QAction* viewerAction;
    QAction* quitAction;
    QAction* aboutAction;
    // Disabled while a child analysis runs: they read or write its files.
    QList<QAction*> analysisActions;
};

#endif
