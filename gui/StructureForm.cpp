/*
 * Offers one file field and a Run button, and turns them into a request for the structure command.
 * Run first checks that the named table can be read and only then hands the argument list to the
 * base dialog; no learning happens here. The list is built from the field at call time, so it
 * carries what was last typed or browsed to.
 */
#include "StructureForm.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

StructureForm::StructureForm(QWidget* parent) : CommandDialog(parent) {
    setWindowTitle(tr("Structure learning"));
    tableEdit = new QLineEdit(QStringLiteral("roi_output_data.txt"));
    QPushButton* browse = new QPushButton(tr("Browse..."));
    QHBoxLayout* row = new QHBoxLayout;
    row->addWidget(tableEdit, 1);
    row->addWidget(browse);
    QFormLayout* form = new QFormLayout;
    form->addRow(tr("Region-state table"), row);
    QPushButton* run = layOut(tr("Learn a network over the region states (from ROI state) and the\n"
                                 "function variable: structure.zelta, structure.xdsl."),
                              form);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, tr("Region-state table"));
        // A cancelled file dialog gives an empty name; the previous entry is then kept.
        if (!name.isEmpty()) tableEdit->setText(name);
    });
    connect(run, &QPushButton::clicked, this, &StructureForm::run);
}

QStringList StructureForm::arguments() const {
    return {QStringLiteral("structure"), QStringLiteral("--table"), tableEdit->text()};
}

void StructureForm::run() {
    if (readable(tableEdit->text(), tr("region-state table"))) request(arguments());
}
