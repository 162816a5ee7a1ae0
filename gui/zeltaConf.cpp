#include "zeltaConf.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

namespace {

const char* const kSettingsFile = "zelta.configure";

// The values of the first seven (label, value) pairs of the settings file,
// as text (mask_type, mask_th, beta, T_gem, T_lbp, max_roi, model_order);
// a pair the file does not hold stays empty. False when the file does not
// open.
bool readSettingsTokens(std::string values[7]) {
    std::ifstream in(kSettingsFile);
    if (!in) return false;
    std::string label;
    for (int k = 0; k < 7; ++k)
        if (!(in >> label >> values[k])) break;
    return true;
}

// True when `text` is one value of type T as the ROI search reads it back:
// a single token that the stream's number extraction consumes whole.
template <typename T>
bool isValueOf(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    for (QChar c : trimmed)
        if (c.isSpace()) return false;
    std::istringstream in(trimmed.toStdString());
    in.imbue(std::locale::classic());
    T value;
    if (!(in >> value)) return false;
    return in.peek() == std::char_traits<char>::eof();
}

}  // namespace

zeltaConf::zeltaConf(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Configure"));

    std::string values[7];
    const bool fromFile = readSettingsTokens(values);
    // The dialog's own presets for a missing file.
    auto preset = [&](int k, const char* fallback) {
        return QString::fromStdString(fromFile ? values[k] : std::string(fallback));
    };

    QGridLayout* layout = new QGridLayout;
    layout->addWidget(new QLabel(tr("Set ZELTA parameters")), 0, 0);

    auto addRow = [&](int row, const QString& caption, const QString& whatsThis, QLineEdit* edit) {
        QLabel* label = new QLabel(caption);
        label->setWhatsThis(whatsThis);
        layout->addWidget(label, row, 0);
        layout->addWidget(edit, row, 1);
    };
    maxRoiEdit = new QLineEdit(preset(5, "5"));
    addRow(1, tr("Maximum #ROI"), tr("Maximum number of ROIs"), maxRoiEdit);
    maskTypeEdit = new QLineEdit(preset(0, "0"));
    addRow(2, tr("Mask type"),
           tr("Mask type.\nValue=\n-1, don't use masking;\n0 - remove all zeros voxels;\n"
              "1 - remove voxels whose norm(V)<mask_th"),
           maskTypeEdit);
    maskThEdit = new QLineEdit(preset(1, "3"));
    addRow(3, tr("Mask threshold"), tr("Mask threshold used along with mask_type"), maskThEdit);
    tGemEdit = new QLineEdit(preset(3, "5"));
    addRow(4, tr("T GEM"), tr("Maximum GEM iteration times"), tGemEdit);
    tLbpEdit = new QLineEdit(preset(4, "5"));
    addRow(5, tr("T LBP"), tr("Maximum LBP iteration times"), tLbpEdit);
    betaEdit = new QLineEdit(preset(2, "0.5"));
    addRow(6, tr("beta"), tr("The smoothing parameters for Markov random fields"), betaEdit);

    okButton = new QPushButton(tr("OK"));
    layout->addWidget(okButton, 7, 1);
    setLayout(layout);

    connect(okButton, &QPushButton::clicked, this, &zeltaConf::save);
}

void zeltaConf::save() {
    // Every entry must read back as a number of its setting's type, else
    // the positional reader of the ROI search would shift later settings.
    // ... and lie in the range the search takes as typical (it warns
    // outside); the mask type is one of the screens it knows.
    struct Entry {
        QLineEdit* edit;
        QString caption;
        bool integer;
        double low, high;
    };
    const Entry entries[] = {
        {maxRoiEdit, tr("Maximum #ROI"), true, 0, 5},  {maskTypeEdit, tr("Mask type"), true, -1, 99},
        {maskThEdit, tr("Mask threshold"), false, -1e300, 1e300}, {tGemEdit, tr("T GEM"), true, 0, 30},
        {tLbpEdit, tr("T LBP"), true, 0, 10},          {betaEdit, tr("beta"), false, 0, 100},
    };
    for (const Entry& e : entries) {
        const bool ok = e.integer ? isValueOf<int>(e.edit->text()) : isValueOf<double>(e.edit->text());
        if (!ok) {
            QMessageBox::warning(this, tr("ZELTA"),
                                 e.integer ? tr("Error: %1 MUST be an integer (%2 is not saved)").arg(e.caption, kSettingsFile)
                                           : tr("Error: %1 MUST be a number (%2 is not saved)").arg(e.caption, kSettingsFile));
            e.edit->setFocus();
            return;
        }
        const double v = e.edit->text().trimmed().toDouble();
        const bool maskKnown = e.edit != maskTypeEdit || v == -1 || v == 0 || v == 1 || v == 99;
        if (v < e.low || v > e.high || !maskKnown) {
            const QString range = e.edit == maskTypeEdit ? tr("-1, 0, 1 or 99")
                                                         : tr("from %1 to %2").arg(e.low).arg(e.high);
            QMessageBox::warning(this, tr("ZELTA"),
                                 tr("Error: %1 must be %2, not %3 (%4 is not saved)")
                                     .arg(e.caption, range, e.edit->text().trimmed(), kSettingsFile));
            e.edit->setFocus();
            return;
        }
    }

    std::FILE* f = std::fopen(kSettingsFile, "w");
    if (!f) {
        QMessageBox::warning(this, tr("ZELTA"), tr("Error: cannot write %1: %2").arg(kSettingsFile, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    auto line = [f](const char* key, QLineEdit* edit) {
        std::fprintf(f, "%s %s\n", key, edit->text().toLocal8Bit().constData());
    };
    line("mask_type", maskTypeEdit);
    line("mask_th", maskThEdit);
    line("beta", betaEdit);
    line("T_gem", tGemEdit);
    line("T_lbp", tLbpEdit);
    line("max_roi", maxRoiEdit);
    std::fprintf(f, "model_order -1\n");
    std::fprintf(f, "surf_flag 0\n");
    std::fprintf(f, "ver 1\n");
    const bool written = std::fclose(f) == 0;
    if (!written) {
        QMessageBox::warning(this, tr("ZELTA"), tr("Error: cannot write %1: %2").arg(kSettingsFile, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    close();
}
