#include "ElForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

ElForm::ElForm(QWidget* parent) : CommandDialog(parent) {
    setWindowTitle(tr("Ensemble learning"));
    QFormLayout* form = new QFormLayout;
    methodBox = new QComboBox;
    methodBox->addItem(tr("jackknife (leave one subject out)"), QStringLiteral("jackknife"));
    methodBox->addItem(tr("bootstrap (draw the subjects with replacement)"), QStringLiteral("bootstrap"));
    sizeBox = new QSpinBox;
    sizeBox->setRange(1, 100000);
    sizeBox->setValue(100);
    sizeBox->setToolTip(tr("Number of bootstrap resamples; the jackknife takes one per subject"));
    form->addRow(tr("Resampling method"), methodBox);
    form->addRow(tr("Bootstrap resamples"), sizeBox);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    runButton = buttons->addButton(tr("Run"), QDialogButtonBox::AcceptRole);
    runButton->setDefault(true);
    QVBoxLayout* all = new QVBoxLayout;
    all->addWidget(new QLabel(tr("Repeat the MRF ROI search on resamples of the subjects and write the "
                                 "consensus (model.el.zelta, label_field_zeltael, prob_map_zeltael).")));
    all->addLayout(form);
    all->addWidget(buttons);
    setLayout(all);
    auto sync = [this] { sizeBox->setEnabled(methodBox->currentData().toString() == QLatin1String("bootstrap")); };
    connect(methodBox, &QComboBox::currentIndexChanged, this, sync);
    sync();
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(runButton, &QPushButton::clicked, this, [this] { request(arguments()); });
}

QStringList ElForm::arguments() const {
    return {QStringLiteral("ensemble"), QStringLiteral("--method"), methodBox->currentData().toString(),
            QStringLiteral("--size"), QString::number(sizeBox->value())};
}
