/*
 * Asks for the clustering method and whether label maps are written, but starts no search itself.
 * Run merely accepts the dialog; the caller then reads method() and verbose() and does the rest.
 */
#include "BmaRunDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

BmaRunDialog::BmaRunDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("BMA search"));
    QGridLayout* layout = new QGridLayout;
    layout->addWidget(new QLabel(tr("Grow each region by BMA clustering")), 0, 0);
    layout->addWidget(new QLabel(tr("Clustering method")), 1, 0);
    methodBox = new QComboBox;
    // Item data: the method name of the search.
    methodBox->addItem(tr("bc - latent classes"), QStringLiteral("bc"));
    methodBox->addItem(tr("bcmrf - latent classes with a Potts prior"), QStringLiteral("bcmrf"));
    methodBox->addItem(tr("bt - conditional-probability threshold"), QStringLiteral("bt"));
    layout->addWidget(methodBox, 1, 1);
    layout->addWidget(new QLabel(tr("Verbose")), 2, 0);
    verboseBox = new QCheckBox(tr("write the label maps of the clustering (iteration<i>)"));
    layout->addWidget(verboseBox, 2, 1);
    runButton = new QPushButton(tr("Run"));
    runButton->setDefault(true);
    layout->addWidget(runButton, 3, 1);
    setLayout(layout);
    connect(runButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns the item data, not the caption, so translating or rewording a caption does not change
// the name handed to the search.
QString BmaRunDialog::method() const { return methodBox->currentData().toString(); }

int BmaRunDialog::verbose() const { return verboseBox->isChecked() ? 1 : 0; }
