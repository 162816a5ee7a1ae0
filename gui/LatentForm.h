// The ROI state dialog: reduces every region of a ROI file to one state per
// subject (latent model or voting), run as "zelta roi-state --method M
// --roi FILE" (writes roi_output_data.txt, roi_res.arff, roi_res.csv).
#ifndef ZELTA_GUI_LATENT_FORM_H
#define ZELTA_GUI_LATENT_FORM_H

#include "CommandDialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class LatentForm : public CommandDialog {
    Q_OBJECT

public:
    explicit LatentForm(QWidget* parent = nullptr);
    // The ROI file to read, shown in the file name field.
    void setFileName(const QString& name);
    QStringList arguments() const;

private:
    void run();
    QComboBox* methodBox;
    QLineEdit* fileNameEdit;
    QPushButton* runButton;
};

#endif
