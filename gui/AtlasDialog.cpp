/*
 * Lets the user switch the atlas on or off and name its image and labels file. The check box
 * governs everything: it enables the entries, decides whether image() and labels() return their
 * text or nothing, and decides whether accept() checks them. The caller passes in the current
 * choice, runs the dialog and reads the two getters after it was accepted.
 */
#include "AtlasDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

QString default_atlas_image() {
    const QString aal = QStringLiteral("/usr/share/mricron/templates/aal.nii.gz");
    return QFileInfo::exists(aal) ? aal : QString();
}

AtlasDialog::AtlasDialog(const QString& image, const QString& labels, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Atlas for the region table"));
    useBox = new QCheckBox(tr("Name the atlas labels covering each region"));
    useBox->setObjectName(QStringLiteral("useAtlas"));
    // An empty image starts the box unticked, yet the entry below is still filled with the default
    // atlas where there is one, so ticking the box can be enough.
    useBox->setChecked(!image.isEmpty());
    imageEdit = new QLineEdit(image.isEmpty() ? default_atlas_image() : image);
    imageEdit->setObjectName(QStringLiteral("atlasImage"));
    labelsEdit = new QLineEdit(labels);
    labelsEdit->setObjectName(QStringLiteral("atlasLabels"));
    labelsEdit->setPlaceholderText(tr("beside the atlas: its name without .gz, with .txt"));
    QPushButton* browseImage = new QPushButton(tr("Browse..."));
    QPushButton* browseLabels = new QPushButton(tr("Browse..."));
    QGridLayout* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Atlas image")), 0, 0);
    grid->addWidget(imageEdit, 0, 1);
    grid->addWidget(browseImage, 0, 2);
    grid->addWidget(new QLabel(tr("Labels file")), 1, 0);
    grid->addWidget(labelsEdit, 1, 1);
    grid->addWidget(browseLabels, 1, 2);
    grid->setColumnStretch(1, 1);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QVBoxLayout* all = new QVBoxLayout(this);
    all->addWidget(useBox);
    all->addLayout(grid);
    all->addWidget(new QLabel(tr("The region's voxels are placed in the atlas through both images' world\n"
                                 "coordinates: the study must be registered to the atlas's space.")));
    all->addWidget(buttons);
    // The buttons are captured by value because the lambda stays connected after the constructor's
    // local pointers are gone.
    auto enable = [this, browseImage, browseLabels](bool on) {
        for (QWidget* w : std::initializer_list<QWidget*>{imageEdit, labelsEdit, browseImage, browseLabels})
            w->setEnabled(on);
    };
    // toggled is sent only on a change, so the starting state has to be applied by hand.
    enable(useBox->isChecked());
    connect(useBox, &QCheckBox::toggled, this, enable);
    connect(browseImage, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, tr("Atlas image"), QFileInfo(imageEdit->text()).path(),
                                                       tr("NIfTI images (*.nii *.nii.gz *.hdr);;All files (*)"));
        // A cancelled file dialog returns an empty string, which must not wipe the entry.
        if (!f.isEmpty()) imageEdit->setText(f);
    });
    connect(browseLabels, &QPushButton::clicked, this, [this] {
        // Starts in the folder of the atlas image, not of the current labels file, since the
        // default labels lie beside the atlas.
        const QString f = QFileDialog::getOpenFileName(this, tr("Labels file"), QFileInfo(imageEdit->text()).path(),
                                                       tr("Text files (*.txt);;All files (*)"));
        if (!f.isEmpty()) labelsEdit->setText(f);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &AtlasDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Unticking the box leaves the typed text in the entry, so ticking it again brings the choice
// back.
QString AtlasDialog::image() const { return useBox->isChecked() ? imageEdit->text().trimmed() : QString(); }

QString AtlasDialog::labels() const { return useBox->isChecked() ? labelsEdit->text().trimmed() : QString(); }

void AtlasDialog::accept() {
    if (useBox->isChecked()) {
        auto refuse = [this](const QString& text) {
            QMessageBox::warning(this, windowTitle(), text);
        };
        // Returning before QDialog::accept() is what keeps the dialog open after the message.
        if (image().isEmpty()) return refuse(tr("Error: name the atlas image, or leave the atlas off."));
        for (const QString& f : {image(), labels()}) {
            // Only the labels can be empty here, as an empty image was refused above; empty labels
            // stand for the default file.
            if (f.isEmpty()) continue;
            QFile file(f);
            // Opening the file is the whole test: its contents are not looked at, and the QFile
            // closes it at the end of each pass.
            if (!file.open(QIODevice::ReadOnly))
                return refuse(tr("Error: cannot read %1: %2").arg(f, file.errorString()));
        }
    }
    QDialog::accept();
}
