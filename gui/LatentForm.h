// The ROI state inference dialog: reduces every region of a ROI file to
// one state per subject (latent model or voting) and exports the region
// table as "roi_res.arff" and "roi_res.csv". Run asks the main window to
// run "zelta roi-state --method latent|voting --roi FILE"; a ROI file that
// does not open is refused and the dialog stays open.
#ifndef ZELTA_GUI_LATENT_FORM_H
#define ZELTA_GUI_LATENT_FORM_H

#include <QString>

#include "CommandDialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class LatentForm : public CommandDialog {
    Q_OBJECT

public:
    explicit LatentForm(QWidget* parent = nullptr);
    // The ROI file to read, shown in the file name field.
    void setFileName(QString name);
    QStringList arguments() const;

private slots:
    void read();

private:
    QString methodText;
    QString fileName;
    QPushButton* runButton;
    QComboBox* methodBox;
    QLineEdit* fileNameEdit;
};

#endif
