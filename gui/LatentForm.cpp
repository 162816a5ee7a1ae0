#include "LatentForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LatentForm::LatentForm(QWidget* parent) : CommandDialog(parent) {
    setWindowTitle(tr("Infer ROI state"));
    methodBox = new QComboBox;
    methodBox->addItem(tr("latent model"), QStringLiteral("latent"));
    methodBox->addItem(tr("voting"), QStringLiteral("voting"));
    fileNameEdit = new QLineEdit(QStringLiteral("roi.zelta"));
    QPushButton* browse = new QPushButton(tr("Browse..."));
    QHBoxLayout* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileNameEdit, 1);
    fileRow->addWidget(browse);
    QFormLayout* form = new QFormLayout;
    form->addRow(tr("Method"), methodBox);
    form->addRow(tr("ROI file"), fileRow);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    runButton = buttons->addButton(tr("Run"), QDialogButtonBox::AcceptRole);
    runButton->setDefault(true);
    QVBoxLayout* all = new QVBoxLayout;
    all->addWidget(new QLabel(tr("One state per region and subject: roi_output_data.txt, roi_res.arff, roi_res.csv.")));
    all->addLayout(form);
    all->addWidget(buttons);
    setLayout(all);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, tr("ROI file"), QString(),
                                                          tr("ROI files (roi*.zelta);;All files (*)"));
        if (!name.isEmpty()) fileNameEdit->setText(name);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(runButton, &QPushButton::clicked, this, &LatentForm::run);
}

void LatentForm::setFileName(const QString& name) { fileNameEdit->setText(name); }

QStringList LatentForm::arguments() const {
    return {QStringLiteral("roi-state"), QStringLiteral("--method"), methodBox->currentData().toString(),
            QStringLiteral("--roi"), fileNameEdit->text()};
}

void LatentForm::run() {
    if (readable(fileNameEdit->text(), tr("ROI file"))) request(arguments());
}
