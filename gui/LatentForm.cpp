/*
 * Builds a small form and turns its fields into the argument list of one command. A click on Run
 * reaches read(), which copies both fields into members, checks the file name with readable() and,
 * if that passes, hands the result of arguments() to request().
 */
#include "LatentForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>


LatentForm::LatentForm(QWidget* parent) : CommandDialog(parent) {
    setWindowTitle(tr("Infer ROI state"));
    QGridLayout* layout = new QGridLayout;
    layout->addWidget(new QLabel(tr("This step is to infer the ROI state")), 0, 0);
    layout->addWidget(new QLabel(tr("Method")), 2, 0);
    methodBox = new QComboBox;
    methodBox->addItem(tr("latent model"));
    methodBox->addItem(tr("voting"));
    layout->addWidget(methodBox, 2, 1);
    layout->addWidget(new QLabel(tr("ROI File Name")), 3, 0);
    fileNameEdit = new QLineEdit(QStringLiteral("roi.zelta"));
    layout->addWidget(fileNameEdit, 3, 1);
    runButton = new QPushButton(tr("Run"));
    layout->addWidget(runButton, 4, 1);
    setLayout(layout);

    connect(runButton, &QPushButton::clicked, this, &LatentForm::read);
}

void LatentForm::setFileName(QString name) {
    fileName = name;
    fileNameEdit->setText(fileName);
}

// Takes its values from the widgets, not from methodText and fileName, so it also works before
// read() has run. With "voting" chosen and "roi.zelta" in the field it returns roi-state --method
// voting --roi roi.zelta.
QStringList LatentForm::arguments() const {
    // Method names of the command: "latent model" is the latent two-state
    // variable, anything else voting.
    const QString method = methodBox->currentText() == QLatin1String("latent model") ? QStringLiteral("latent")
                                                                                      : QStringLiteral("voting");
    return {QStringLiteral("roi-state"), QStringLiteral("--method"), method, QStringLiteral("--roi"),
            fileNameEdit->text()};
}

void LatentForm::read() {
    methodText = methodBox->currentText();
    fileName = fileNameEdit->text();
    if (readable(fileName, tr("ROI file"))) request(arguments());
}
