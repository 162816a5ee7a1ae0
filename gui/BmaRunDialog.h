// The choice of the BMA search's clustering method and verbose flag, asked
// before the window runs "zelta bma".
#ifndef ZELTA_GUI_BMA_RUN_DIALOG_H
#define ZELTA_GUI_BMA_RUN_DIALOG_H

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QPushButton;

class BmaRunDialog : public QDialog {
    Q_OBJECT

public:
    explicit BmaRunDialog(QWidget* parent = nullptr);
    // The method name passed to the search: "bc", "bcmrf" or "bt".
    QString method() const;
    // 1 when the clustering's label maps are to be written, else 0.
    int verbose() const;

private:
    QComboBox* methodBox;
    QCheckBox* verboseBox;
    QPushButton* runButton;
};

#endif
