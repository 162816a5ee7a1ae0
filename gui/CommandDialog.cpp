#include "CommandDialog.h"

#include <QFile>
#include <QMessageBox>

void CommandDialog::refuse(const QString& text) { QMessageBox::warning(this, windowTitle(), text); }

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
