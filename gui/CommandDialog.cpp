/*
 * Gives the command dialogs a common frame and a common way to refuse input: a caller passes its
 * form, connects the Run button it gets back, and tests input files before it makes its request.
 */
#include "CommandDialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

QPushButton* CommandDialog::layOut(const QString& description, QFormLayout* form) {
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    QPushButton* run = buttons->addButton(tr("Run"), QDialogButtonBox::AcceptRole);
    run->setDefault(true);
    QVBoxLayout* all = new QVBoxLayout;
    all->addWidget(new QLabel(description));
    all->addLayout(form);
    all->addWidget(buttons);
    setLayout(all);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    return run;
}

void CommandDialog::refuse(const QString& text) { QMessageBox::warning(this, windowTitle(), text); }

// Only the emptiness test trims; a path with outer blanks is opened as typed. The file is opened
// just to test it and closes when `f` leaves scope.
bool CommandDialog::readable(const QString& path, const QString& what) {
    QFile f(path);
    if (path.trimmed().isEmpty()) {
        refuse(tr("Error: name the %1").arg(what));
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        refuse(tr("Error: cannot open the %1 %2: %3").arg(what, path, f.errorString()));
        return false;
    }
    return true;
}
