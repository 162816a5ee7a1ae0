// The clinical data import dialog: loads a CSV file into a Dataset and
// writes the first and last column of every case to ".temp.zelta".
#ifndef ZELTA_GUI_CSV_FORM_H
#define ZELTA_GUI_CSV_FORM_H

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

class CsvForm : public QDialog {
    Q_OBJECT

public:
    explicit CsvForm(QWidget* parent = nullptr);

private slots:
    void read();
    void setFileName();

private:
    QString formatText;
    QString fileName;
    QPushButton* fileNameButton;
    QPushButton* importButton;
    QComboBox* formatCombo;
    QLineEdit* fileNameEdit;
};

#endif
