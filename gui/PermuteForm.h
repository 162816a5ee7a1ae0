// The permutation test dialog: the MRF ROI search, then permutation tests
// of its regions, run as "zelta permute --n N --seed S" (writes
// permutation.zelta and fwe_map_zelta.nii).
#ifndef ZELTA_GUI_PERMUTE_FORM_H
#define ZELTA_GUI_PERMUTE_FORM_H

#include "CommandDialog.h"

class QSpinBox;

class PermuteForm : public CommandDialog {
    Q_OBJECT

public:
    explicit PermuteForm(QWidget* parent = nullptr);
    QStringList arguments() const;

private:
    QSpinBox* countBox;
    QSpinBox* seedBox;
};

#endif
