/*
 * Collects a permutation count and a seed in two spin boxes and passes the command line built from
 * them to the base dialog's request when the run button is clicked. The class starts no process
 * itself.
 */
#include "PermuteForm.h"

#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

PermuteForm::PermuteForm(QWidget* parent) : CommandDialog(parent) {
    setWindowTitle(tr("Permutation test"));
    countBox = new QSpinBox;
    countBox->setRange(1, 100000000);  // the range the command accepts
    countBox->setValue(1000);
    seedBox = new QSpinBox;
    // The upper end is the largest value a 32-bit int, and so the spin box, can hold.
    seedBox->setRange(0, 2147483647);
    seedBox->setValue(1);
    seedBox->setToolTip(tr("The same seed gives the same p-values on any number of threads"));
    QFormLayout* form = new QFormLayout;
    form->addRow(tr("Permutations per region"), countBox);
    form->addRow(tr("Seed"), seedBox);
    QPushButton* run = layOut(tr("The MRF ROI search, then a permutation test of every region found\n"
                                 "(permutation.zelta, fwe_map_zelta.nii)."),
                              form);
    connect(run, &QPushButton::clicked, this, [this] { request(arguments()); });
}

// Reads the boxes at the time of the call; untouched they give "permute --n 1000 --seed 1".
QStringList PermuteForm::arguments() const {
    return {QStringLiteral("permute"), QStringLiteral("--n"), QString::number(countBox->value()),
            QStringLiteral("--seed"), QString::number(seedBox->value())};
}
