// The clinical data import dialog: loads a CSV file into a Dataset and
// writes the first and last column of every case to ".temp.zelta", by
// asking the main window to run "zelta import-csv FILE [--header]"; a file
// that does not open is refused and the dialog stays open.
#ifndef ZELTA_GUI_CSV_FORM_H
#define ZELTA_GUI_CSV_FORM_H

#include "CommandDialog.h"
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

class CsvForm : public CommandDialog {
    Q_OBJECT

public:
    explicit CsvForm(QWidget* parent = nullptr);
    QStringList arguments() const;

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
