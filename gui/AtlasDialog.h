// The atlas of the region table: an atlas image (a label image on any grid
// with an orientation, such as AAL) and its labels file ("index name"
// lines), passed to `zelta report --atlas IMAGE --labels FILE`; or none.
#ifndef ZELTA_GUI_ATLAS_DIALOG_H
#define ZELTA_GUI_ATLAS_DIALOG_H

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;

// The AAL atlas of Debian's mricron-data, the default where it is installed
// ("" otherwise).
QString default_atlas_image();

class AtlasDialog : public QDialog {
    Q_OBJECT

public:
    // Starts on `image` and `labels` (the current choice; an empty image
    // means none, and the default atlas is offered).
    AtlasDialog(const QString& image, const QString& labels, QWidget* parent = nullptr);
    // The choice after Accepted: an empty image is no atlas; an empty
    // labels file is the one beside the atlas.
    QString image() const;
    QString labels() const;

    // Checks the entries; on a refusal keeps the dialog open with a message
    // naming the file.
    void accept() override;

private:
    QCheckBox* useBox;
    QLineEdit* imageEdit;
    QLineEdit* labelsEdit;
};

#endif
