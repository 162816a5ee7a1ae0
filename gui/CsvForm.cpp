/*
 * Collects a file name and a format and turns them into the arguments of one import run. The
 * browse button only fills the text field; the import button reads that field, tests that the file
 * opens and then sends the request, which closes the dialog.
 */
#include "CsvForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>


CsvForm::CsvForm(QWidget* parent) : CommandDialog(parent) {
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

// Built from the widgets' current entries, not from the strings read() stores, so it gives the
// command before the import button is pressed as well.
QStringList CsvForm::arguments() const {
    QStringList args{QStringLiteral("import-csv"), fileNameEdit->text()};
    if (formatCombo->currentText() == QLatin1String("CSV, with header")) args << QStringLiteral("--header");
    return args;
}

void CsvForm::read() {
    formatText = formatCombo->currentText();
    fileName = fileNameEdit->text();
    // The test comes first because request() closes the dialog, after which the entry could not be
    // corrected.
    if (readable(fileName, tr("data file"))) request(arguments());
}
