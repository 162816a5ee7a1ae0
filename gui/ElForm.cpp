#include "ElForm.h"

#include <QComboBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <string>

#include "dbnSamples.h"
#include "ensemble.h"
#include "studyLoad.h"

ElForm::ElForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("ZELTA EL"));
    QGridLayout* layout = new QGridLayout;
    layout->addWidget(new QLabel(tr("ZELTA with Ensemble-learning")), 0, 0);
    layout->addWidget(new QLabel(tr("Method")), 2, 0);
    methodBox = new QComboBox;
    methodBox->addItem(tr("jackknife"));
    methodBox->addItem(tr("bootstrap"));
    layout->addWidget(methodBox, 2, 1);
    layout->addWidget(new QLabel(tr("Resampling size")), 3, 0);
    sizeEdit = new QLineEdit(QStringLiteral("100"));
    layout->addWidget(sizeEdit, 3, 1);
    runButton = new QPushButton(tr("Run"));
    layout->addWidget(runButton, 4, 1);
    layout->addWidget(new QLabel(tr("progress")), 6, 0);
    progressBar = new QProgressBar;
    layout->addWidget(progressBar, 6, 1);
    setLayout(layout);

    connect(runButton, &QPushButton::clicked, this, &ElForm::read);
}

void ElForm::read() {
    methodText = methodBox->currentText();
    const int method = resample_method_code(methodText.toStdString());

    sizeText = sizeEdit->text();
    bool isInteger = false;
    const int size = sizeText.toInt(&isInteger, 10);
    if (!isInteger) {
        QMessageBox::warning(this, tr("ZELTA"), tr("Error: resampling size MUST be an integer"));
        close();
        return;
    }

    // The run ends the program on a study it cannot load: check first
    // (quietly: the run prints its own lines), so that a damaged list or
    // image is reported and the window stays.
    {
        Samples check;
        if (!loadStudyOrSay(this, check, false)) return;
    }
    // Resample m of R: the bar runs from 1 to R and shows m + 1; the
    // window repaints between resamples.
    auto progress = [this](int m, int R) {
        progressBar->setRange(1, R);
        progressBar->setValue(m + 1);
        progressBar->show();
        QCoreApplication::processEvents();
    };
    // The run processes events between resamples: no second run meanwhile.
    runButton->setEnabled(false);
    running = true;
    std::string error;
    const int status = run_ensemble(method, size, progress, error);
    running = false;
    if (status != 0) QMessageBox::warning(this, tr("ZELTA"), QString::fromStdString(error));
    runButton->setEnabled(true);
    close();
}

void ElForm::closeEvent(QCloseEvent* event) {
    if (running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ElForm::reject() {
    if (!running) QDialog::reject();
}
