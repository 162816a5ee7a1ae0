// The clinical import dialog: a CSV file of clinical data (with or without
// a header line), run as "zelta import-csv FILE [--header]" (writes
// .temp.zelta).
#ifndef ZELTA_GUI_CSV_FORM_H
#define ZELTA_GUI_CSV_FORM_H

#include "CommandDialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class CsvForm : public CommandDialog {
    Q_OBJECT

public:
    explicit CsvForm(QWidget* parent = nullptr);
    QStringList arguments() const;

private:
    void run();
    QComboBox* formatCombo;
    QLineEdit* fileNameEdit;
    QPushButton* importButton;
};

#endif
