#include "LatentForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <iostream>
#include <string>

#include "dbnSamples.h"
#include "roiState.h"
#include "studyLoad.h"

LatentForm::LatentForm(QWidget* parent) : QDialog(parent) {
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

void LatentForm::read() {
    // Method codes of the region reduction: 1 latent model, 2 voting, and
    // 0 (also voting) for any other text.
    methodText = methodBox->currentText();
    int code = 0;
    if (methodText == QLatin1String("latent model"))
        code = 1;
    else if (methodText == QLatin1String("voting"))
        code = 2;

    // A refused study list or image is reported and the window stays.
    Samples study;
    if (!loadStudyOrSay(this, study)) return;

    fileName = fileNameEdit->text();
    std::string message;
    const bool done = inferRoiStates(study, fileName.toLocal8Bit().toStdString(), code, message);
    std::cout.flush();
    std::fflush(stdout);
    if (!done) {
        // The ROI file could not be read (or the region table came back
        // short): nothing more is done, the dialog stays open.
        QMessageBox::warning(this, tr("ZELTA"), QString::fromStdString(message));
        return;
    }
    close();
}
