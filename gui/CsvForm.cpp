#include "CsvForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CsvForm::CsvForm(QWidget* parent) : CommandDialog(parent) {
    setWindowTitle(tr("Import clinical data"));
    formatCombo = new QComboBox;
    formatCombo->addItem(tr("CSV, no header"));
    formatCombo->addItem(tr("CSV, with header"));
    fileNameEdit = new QLineEdit(QStringLiteral("default_fv.txt"));
    QPushButton* browse = new QPushButton(tr("Browse..."));
    QHBoxLayout* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileNameEdit, 1);
    fileRow->addWidget(browse);
    QFormLayout* form = new QFormLayout;
    form->addRow(tr("File format"), formatCombo);
    form->addRow(tr("Data file"), fileRow);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    importButton = buttons->addButton(tr("Import"), QDialogButtonBox::AcceptRole);
    importButton->setDefault(true);
    QVBoxLayout* all = new QVBoxLayout;
    all->addWidget(new QLabel(tr("Import a clinical table into .temp.zelta (first and last column).")));
    all->addLayout(form);
    all->addWidget(buttons);
    setLayout(all);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, tr("Open data file"), QString(),
                                                          tr("CSV files (*.csv *.txt);;All files (*)"));
        if (!name.isEmpty()) fileNameEdit->setText(name);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(importButton, &QPushButton::clicked, this, &CsvForm::run);
}

QStringList CsvForm::arguments() const {
    QStringList args{QStringLiteral("import-csv"), fileNameEdit->text()};
    if (formatCombo->currentIndex() == 1) args << QStringLiteral("--header");
    return args;
}

void CsvForm::run() {
    if (readable(fileNameEdit->text(), tr("data file"))) request(arguments());
}
