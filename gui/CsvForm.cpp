#include "CsvForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <string>

#include "dbnCsvReader.h"
#include "dbnDataset.h"

namespace {

const char* const kImportFile = ".temp.zelta";

}  // namespace

CsvForm::CsvForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Import clinical data"));
    QGridLayout* layout = new QGridLayout;
    layout->addWidget(new QLabel(tr("This step is to import the clinical data")), 0, 0);
    layout->addWidget(new QLabel(tr("File Format")), 1, 0);
    formatCombo = new QComboBox;
    formatCombo->addItem(tr("CSV, no header"));
    formatCombo->addItem(tr("CSV, with header"));
    layout->addWidget(formatCombo, 1, 1);
    fileNameButton = new QPushButton(tr("File Name"));
    layout->addWidget(fileNameButton, 2, 0);
    fileNameEdit = new QLineEdit(QStringLiteral("default_fv.txt"));
    layout->addWidget(fileNameEdit, 2, 1);
    importButton = new QPushButton(tr("import"));
    layout->addWidget(importButton, 3, 1);
    setLayout(layout);

    connect(importButton, &QPushButton::clicked, this, &CsvForm::read);
    connect(fileNameButton, &QPushButton::clicked, this, &CsvForm::setFileName);
}

void CsvForm::setFileName() {
    fileName = QFileDialog::getOpenFileName(this, tr("Open data file"), QStringLiteral("./"),
                                            QStringLiteral("*.*"));
    fileNameEdit->setText(fileName);
}

void CsvForm::read() {
    // Only the two items of the combo box exist; any other text is read as
    // a file without a header line.
    formatText = formatCombo->currentText();
    const int code = formatText == QLatin1String("CSV, with header") ? 2 : 1;

    fileName = fileNameEdit->text();
    const QByteArray name = fileName.toLocal8Bit();

    // The reader ends the program without a word on a file it cannot
    // open; the window stays up and says so instead.
    if (std::FILE* f = std::fopen(name.constData(), "r")) {
        std::fclose(f);
    } else {
        QMessageBox::warning(this, tr("ZELTA"), tr("Error: cannot open the data file %1").arg(fileName));
        return;
    }

    // A refused file (corrupted, a case without a value, ...) gets the
    // reader's own report in a message box instead of ending the program.
    Dataset dataset;
    std::string report;
    const bool loaded = read_csv_checked(dataset, name.constData(), code - 1, report);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    if (!loaded) {
        QMessageBox::warning(this, tr("ZELTA"), QString::fromLocal8Bit(report.c_str()).trimmed());
        return;
    }
    if (!write_first_last_columns(dataset, kImportFile)) {
        QMessageBox::warning(this, tr("ZELTA"), tr("Error: cannot write %1").arg(kImportFile));
        return;
    }
    close();
}
