// The ensemble learning dialog: the MRF ROI search repeated on jackknife
// or bootstrap resamples of the study, summarised into the most frequent
// model, its network and a consensus label field and probability map.
#ifndef ZELTA_GUI_EL_FORM_H
#define ZELTA_GUI_EL_FORM_H

#include <QDialog>
#include <QString>

class QCloseEvent;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

class ElForm : public QDialog {
    Q_OBJECT

public:
    explicit ElForm(QWidget* parent = nullptr);
    // A run cannot be closed half way: the dialog stays until it is done.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void read();

private:
    bool running = false;
    QString methodText;
    QString sizeText;
    QPushButton* runButton;
    QComboBox* methodBox;
    QLineEdit* sizeEdit;
    QProgressBar* progressBar;
};

#endif
