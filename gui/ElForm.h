// The ensemble learning dialog: the MRF ROI search repeated on jackknife
// or bootstrap resamples of the study, summarised into the most frequent
// model, its network and a consensus label field and probability map. Run
// asks the main window to run "zelta ensemble --method M --size N" (which
// shows the resamples' progress and can stop it); a size that is not a
// whole number is refused and the dialog stays open.
#ifndef ZELTA_GUI_EL_FORM_H
#define ZELTA_GUI_EL_FORM_H

#include <QString>

#include "CommandDialog.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

class ElForm : public CommandDialog {
    Q_OBJECT

public:
    explicit ElForm(QWidget* parent = nullptr);
    // The command the dialog's entries ask for ("ensemble", ...).
    QStringList arguments() const;

private slots:
    void read();

private:
    QString methodText;
    QString sizeText;
    QPushButton* runButton;
    QComboBox* methodBox;
    QLineEdit* sizeEdit;
    QProgressBar* progressBar;
};

#endif
