// A dialog that collects the settings of one zelta command and asks the
// main window to run it as a child ("zelta <args>" in the study directory):
// it computes nothing itself. An entry it refuses keeps it open with a
// message box that names the entry or file and the reason.
#ifndef ZELTA_GUI_COMMAND_DIALOG_H
#define ZELTA_GUI_COMMAND_DIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>

class QFormLayout;
class QPushButton;

class CommandDialog : public QDialog {
    Q_OBJECT

public:
    explicit CommandDialog(QWidget* parent = nullptr) : QDialog(parent) {}

signals:
    // The command's arguments (after "zelta").
    void runRequested(const QStringList& args);

protected:
    // Emits runRequested and closes with Accepted.
    void request(const QStringList& args) {
        emit runRequested(args);
        accept();
    }
    // Lays the dialog out as `description` over `form` over Cancel and a
    // default Run button, Cancel rejecting; returns Run for the caller to
    // connect.
    QPushButton* layOut(const QString& description, QFormLayout* form);
    // A warning over the dialog; the dialog stays open.
    void refuse(const QString& text);
    // True when `path` opens for reading; otherwise refuses naming `what`
    // and the path.
    bool readable(const QString& path, const QString& what);
};

#endif
