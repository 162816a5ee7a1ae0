// The ROI state inference dialog: reduces every region of a ROI file to
// one state per subject (latent model or voting) and exports the region
// table as "roi_res.arff" and "roi_res.csv".
#ifndef ZELTA_GUI_LATENT_FORM_H
#define ZELTA_GUI_LATENT_FORM_H

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

class LatentForm : public QDialog {
    Q_OBJECT

public:
    explicit LatentForm(QWidget* parent = nullptr);
    // The ROI file to read, shown in the file name field.
    void setFileName(QString name);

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
