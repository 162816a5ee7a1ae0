// The structure learning dialog: a network over the region states and the
// function variable, run as "zelta structure --table FILE" (writes
// structure.zelta and structure.xdsl).
#ifndef ZELTA_GUI_STRUCTURE_FORM_H
#define ZELTA_GUI_STRUCTURE_FORM_H

#include "CommandDialog.h"

class QLineEdit;

class StructureForm : public CommandDialog {
    Q_OBJECT

public:
    explicit StructureForm(QWidget* parent = nullptr);
    QStringList arguments() const;

private:
    void run();
    QLineEdit* tableEdit;
};

#endif
