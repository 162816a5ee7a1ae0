/*
 * Edits the process-wide binarization threshold through a text prompt and turns it back into
 * command-line options. Both directions go through binarize_threshold(), where an absent value
 * means that binarization is off, so nothing is cached here.
 */
#include "binarizeSetting.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "dbnStudyList.h"

namespace {
QString tr(const char* text) { return QCoreApplication::translate("zelta", text); }
}  // namespace

bool askBinarizeThreshold(QWidget* parent) {
    const std::optional<double> now = binarize_threshold();
    bool ok = false;
    const QString answer =
        QInputDialog::getText(parent, tr("Image binarization"),
                              tr("Read every stored voxel value above T as 1 and the rest as 0 "
                                 "(e.g. 127 for 0/255 masks).\nLeave empty to read the values "
                                 "as they are stored.\nT:"),
                              QLineEdit::Normal, now ? QString::number(*now, 'g', 17) : QString(),
                              &ok)
            .trimmed();
    // Cancel leaves the threshold as it was, whereas an accepted empty answer switches it off;
    // only `ok` tells the two apart.
    if (!ok) return false;
    if (answer.isEmpty()) {
        set_binarize_threshold(std::nullopt);
        return true;
    }
    bool isNumber = false;
    const double t = answer.toDouble(&isNumber);
    if (!isNumber) {
        QMessageBox::warning(parent, tr("ZELTA"), tr("Error: %1 is not a number").arg(answer));
        return false;
    }
    set_binarize_threshold(t);
    return true;
}

QStringList binarizeArguments() {
    const std::optional<double> t = binarize_threshold();
    if (!t) return {};
    // 17 significant digits carry a double through text without loss, and 127.5 still comes out as
    // "127.5".
    return {QStringLiteral("--binarize"), QString::number(*t, 'g', 17)};
}
