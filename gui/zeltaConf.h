// The analysis settings dialog: edits six settings of the MRF ROI search
// and saves them, with three fixed ones, to "zelta.configure".
#ifndef ZELTA_GUI_ZELTA_CONF_H
#define ZELTA_GUI_ZELTA_CONF_H

#include <QDialog>

class QLineEdit;
class QPushButton;

class zeltaConf : public QDialog {
    Q_OBJECT

public:
    explicit zeltaConf(QWidget* parent = nullptr);

private slots:
    void save();

private:
    QLineEdit* maskTypeEdit;
    QLineEdit* maskThEdit;
    QLineEdit* betaEdit;
    QLineEdit* tGemEdit;
    QLineEdit* tLbpEdit;
    QLineEdit* maxRoiEdit;
    QPushButton* okButton;
};

#endif
