// The ensemble dialog: the MRF ROI search repeated on jackknife or
// bootstrap resamples of the study, run as "zelta ensemble --method M
// --size N" (the main window shows the resamples' progress and can stop it).
#ifndef ZELTA_GUI_EL_FORM_H
#define ZELTA_GUI_EL_FORM_H

#include "CommandDialog.h"

class QComboBox;
class QPushButton;
class QSpinBox;

class ElForm : public CommandDialog {
    Q_OBJECT

public:
    explicit ElForm(QWidget* parent = nullptr);
    // The arguments the Run button asks for.
    QStringList arguments() const;

private:
    QComboBox* methodBox;
    QSpinBox* sizeBox;
    QPushButton* runButton;
};

#endif
