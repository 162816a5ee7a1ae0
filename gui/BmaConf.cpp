/*
 * Shows the settings of the BMA search in a form and writes them back to bma.configure in the
 * working directory. The constructor reads the file through the search's own reader and builds one
 * row per entry of a table, keeping label, range and edit box in `fields`. save() walks `fields`
 * in that order, checks each text and only then writes the file, so the table fixes both the
 * limits and the order of the lines.
 */
#include "BmaConf.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <sstream>
#include <string>

#include "dbnBMA.h"

namespace {

const char* const kFile = "bma.configure";

}  // namespace

BmaConf::BmaConf(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("BMA settings"));
    BmaSettings s;
    // A value the command would refuse shows as its default here; the
    // fields before it are the file's.
    std::string refused;
    // A failed read with a message means the file is there but holds a refused value, so it still
    // counts as read from the file; a failed read without one counts as no file.
    const bool fromFile = read_bma_settings(s, kFile, refused) || !refused.empty();
    auto number = [](double v) { return QString::number(v, 'g', 10); };
    // nc is taken as a character code, so '3' shows as 3; QString::number would show 51.
    const QString nc = QString(QChar(s.nc));
    struct Entry {
        const char* label;
        QString caption;
        bool integer;
        double low, high;
        QString value;
    };
    // The order of the rows is the order of the lines in the saved file, so a new setting must go
    // where the search expects it.
    const Entry entries[] = {
        {"mask_type", tr("Mask type (-1 none, 0 zero voxels out, 1 correlation screen)"), true, -1, 1,
         QString::number(s.mask_type)},
        {"mask_th", tr("Mask threshold (correlation with the function variable)"), false, -1, 1, number(s.mask_th)},
        {"bt_threshold", tr("bt: conditional-probability threshold"), false, 0, 1, number(s.bt_threshold)},
        {"nc", tr("Cluster states (1..9)"), true, 1, 9, nc},
        {"eTh", tr("Convergence threshold"), false, 0, 1, number(s.eTh)},
        {"max_iter", tr("Clustering iterations"), true, 1, 10000, QString::number(s.max_iter)},
        {"beta", tr("Potts weight beta"), false, 0, 100, number(s.beta)},
        {"optimization_method", tr("Optimisation (0 ICM, 1 Gibbs sampling)"), true, 0, 1,
         QString::number(s.optimization_method)},
        {"max_roi", tr("Maximum #ROI"), true, 1, 100, QString::number(s.max_roi)},
    };
    QFormLayout* form = new QFormLayout;
    for (const Entry& sp : entries) {
        QLineEdit* edit = new QLineEdit(sp.value);
        edit->setObjectName(QString::fromLatin1(sp.label));
        edit->setToolTip(tr("%1 .. %2").arg(sp.low).arg(sp.high));
        form->addRow(sp.caption, edit);
        // The label is kept as a bare pointer, which outlives this constructor because each one is
        // a string literal.
        fields.push_back({sp.label, sp.caption, sp.integer, sp.low, sp.high, "", edit});
    }
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QVBoxLayout* all = new QVBoxLayout;
    all->addWidget(new QLabel(fromFile ? tr("Settings of the BMA search, read from %1").arg(kFile)
                                       : tr("Settings of the BMA search (no %1 yet: the search's defaults)").arg(kFile)));
    all->addLayout(form);
    all->addWidget(buttons);
    setLayout(all);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // The dialog closes only after a successful save; otherwise it stays open with the entries
        // as typed.
        if (save()) accept();
    });
}

// Compares the exact label, case included, and returns nullptr when no setting has it, so callers
// must check an uncertain label.
QLineEdit* BmaConf::entry(const QString& label) const {
    for (const Field& f : fields)
        if (label == QLatin1String(f.label)) return f.edit;
    return nullptr;
}

bool BmaConf::save() {
    QString text;
    for (const Field& f : fields) {
        const QString value = f.edit->text().trimmed();
        bool ok = false;
        // toInt refuses "2.5" and an empty text for a whole-number setting; ok tells such a
        // failure from a real 0. Both limits are allowed values, so 9 passes for nc and 10 does
        // not.
        const double v = f.integer ? value.toInt(&ok) : value.toDouble(&ok);
        if (!ok || v < f.low || v > f.high) {
            // The typed value is filled in last, so that a text such as "%4" in it is not taken
            // for a place still to be filled.
            QMessageBox::warning(this, windowTitle(),
                                 tr("Error: %1 of %2 must be %3 from %4 to %5, not \"%6\"")
                                     .arg(QLatin1String(f.label), QLatin1String(kFile),
                                          f.integer ? tr("a whole number") : tr("a number"))
                                     .arg(f.low)
                                     .arg(f.high)
                                     .arg(value));
            f.edit->setFocus();
            return false;
        }
        // The text is written as typed and not as the parsed number, so no digits are lost to
        // formatting.
        text += QStringLiteral("%1 %2\n").arg(QLatin1String(f.label), value);
    }
    QSaveFile file(QString::fromLatin1(kFile));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure at any of
    // the three steps leaves the earlier settings file as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text.toLatin1()) < 0 || !file.commit()) {
        QMessageBox::warning(this, windowTitle(),
                             tr("Error: cannot write %1: %2").arg(QLatin1String(kFile), file.errorString()));
        return false;
    }
    return true;
}
