/*
 * Collects a resampling method and size and sends them as one ensemble request. The size must
 * parse as a whole number of at least 1 before the arguments are built; a failed check leaves the
 * dialog open with the focus in the size field.
 */
#include "ElForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>


ElForm::ElForm(QWidget* parent) : CommandDialog(parent) {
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

// Trims the size as read() does, so the text sent is the text that was checked; called on its own,
// this method checks nothing.
QStringList ElForm::arguments() const {
    return {QStringLiteral("ensemble"), QStringLiteral("--method"), methodBox->currentText(),
            QStringLiteral("--size"), sizeEdit->text().trimmed()};
}

void ElForm::read() {
    methodText = methodBox->currentText();
    sizeText = sizeEdit->text();
    bool isInteger = false;
    // An empty entry, 2.5 or a number too large for int clears isInteger; 0 and -3 parse but fail
    // the test for at least 1, which picks the other message.
    const int size = sizeText.trimmed().toInt(&isInteger, 10);
    if (!isInteger || size < 1) {
        QMessageBox::warning(this, tr("ZELTA"),
                             !isInteger ? tr("Error: resampling size MUST be an integer")
                                        : tr("Error: resampling size MUST be a positive integer"));
        sizeEdit->setFocus();
        return;
    }
    request(arguments());
}
