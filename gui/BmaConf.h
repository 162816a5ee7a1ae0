// The BMA settings dialog: edits the nine settings of the BMA search and
// saves them to "bma.configure" as "label value" lines in the order the
// search reads them. Every value is checked against its range first.
#ifndef ZELTA_GUI_BMA_CONF_H
#define ZELTA_GUI_BMA_CONF_H

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;

class BmaConf : public QDialog {
    Q_OBJECT

public:
    explicit BmaConf(QWidget* parent = nullptr);
    // The entry of a setting by its label ("mask_type", ...).
    QLineEdit* entry(const QString& label) const;
    // Checks and writes the file; false (with a message box, the dialog
    // open) on a refused entry or a file that cannot be written.
    bool save();

private:
    struct Field {
        const char* label;
        QString caption;
        bool integer;
        double low, high;
        const char* preset;
        QLineEdit* edit;
    };
    QList<Field> fields;
};

#endif
