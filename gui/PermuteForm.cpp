#include "PermuteForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

PermuteForm::PermuteForm(QWidget* parent) : CommandDialog(parent) {
    setWindowTitle(tr("Permutation test"));
    countBox = new QSpinBox;
    countBox->setRange(1, 100000000);  // the range the command accepts
    countBox->setValue(1000);
    seedBox = new QSpinBox;
    seedBox->setRange(0, 2147483647);
    seedBox->setValue(1);
    seedBox->setToolTip(tr("The same seed gives the same p-values on any number of threads"));
    QFormLayout* form = new QFormLayout;
    form->addRow(tr("Permutations per region"), countBox);
    form->addRow(tr("Seed"), seedBox);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    QPushButton* run = buttons->addButton(tr("Run"), QDialogButtonBox::AcceptRole);
    run->setDefault(true);
    QVBoxLayout* all = new QVBoxLayout;
    all->addWidget(new QLabel(tr("The MRF ROI search, then a permutation test of every region found\n"
                                 "(permutation.zelta, fwe_map_zelta.nii).")));
    all->addLayout(form);
    all->addWidget(buttons);
    setLayout(all);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(run, &QPushButton::clicked, this, [this] { request(arguments()); });
}

QStringList PermuteForm::arguments() const {
    return {QStringLiteral("permute"), QStringLiteral("--n"), QString::number(countBox->value()),
            QStringLiteral("--seed"), QString::number(seedBox->value())};
}
