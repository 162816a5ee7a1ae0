// The dialogs of the desktop program: their widgets, texts and presets,
// and the files their slots write.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <nifti1_io.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "CsvForm.h"
#include "ElForm.h"
#include "LatentForm.h"
#include "guiTestSupport.h"
#include "zeltaConf.h"

namespace {

QString labelText(QWidget* dialog, int row, int column) {
    QLabel* label = gt::cellAs<QLabel>(dialog, row, column);
    return label ? label->text() : QStringLiteral("<no label>");
}

// printf formatting into a byte array.
template <typename... Args>
QByteArray cformat(const char* format, Args... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    return QByteArray(buf, n);
}

QStringList comboItems(QComboBox* box) {
    QStringList items;
    for (int k = 0; k < box->count(); ++k) items << box->itemText(k);
    return items;
}

// The settings file the dialog writes for the given six values.
QByteArray settingsBytes(const char* maskType, const char* maskTh, const char* beta, const char* tGem,
                         const char* tLbp, const char* maxRoi) {
    return QByteArray("mask_type ") + maskType + "\nmask_th " + maskTh + "\nbeta " + beta + "\nT_gem " +
           tGem + "\nT_lbp " + tLbp + "\nmax_roi " + maxRoi +
           "\nmodel_order -1\nsurf_flag 0\nver 1\n";
}

// The voxel states of the reference study, read with nifticlib: states[i][v]
// for subject i, voxel v.
std::vector<std::vector<int>> referenceStates() {
    std::vector<std::vector<int>> states;
    for (int i = 0; i < 20; ++i) {
        const QByteArray name = QStringLiteral("s%1.nii").arg(i).toLatin1();
        nifti_image* im = nifti_image_read(name.constData(), 1);
        std::vector<int> s;
        if (im) {
            const unsigned char* d = static_cast<const unsigned char*>(im->data);
            for (size_t v = 0; v < im->nvox; ++v) s.push_back(d[v]);
            nifti_image_free(im);
        }
        states.push_back(s);
    }
    return states;
}

}  // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        gt::quietOffscreenWarnings();
    }

    // --- settings dialog ---------------------------------------------------
    void settingsLayoutWithoutFile();
    void settingsPresetsSaved();
    void settingsRoundTrip();
    void settingsShortFile();
    void settingsRefusesBadEntry_data();
    void settingsRefusesBadEntry();

    // --- clinical import ---------------------------------------------------
    void csvLayout();
    void csvHeaderlessImport();
    void csvHeaderImport();
    void csvSingleColumn();
    void csvMissingFile();
    void csvRefusedFile();
    void csvFileDialog();

    // --- ROI state inference -----------------------------------------------
    void latentLayout();
    void latentVotingExports();
    void latentTypedNameWins();
    void latentLatentModel();
    void latentBadRoiFile_data();
    void latentBadRoiFile();
    void latentWithoutStudy();

    // --- ensemble learning -------------------------------------------------
    void elLayout();
    void elRefusesSize_data();
    void elRefusesSize();
    void elJackknife();
    void elBootstrapReproducible();
    void elCannotBeClosedDuringARun();
    void damagedImageKeepsTheWindow();
};

// A damaged study image is reported by the ROI state and ensemble dialogs;
// the program goes on and nothing is written.
void TestDialogs::damagedImageKeepsTheWindow() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    gt::writeBytes(QStringLiteral("s3.nii"), "not an image");
    gt::writeBytes(QStringLiteral("roi.zelta"), "1 32\n" + QByteArray("1 ").repeated(32) + "\n");
    const QString expected = QStringLiteral(
        "Error: an image of the study zelta.prj.filelist cannot be loaded; `zelta study` in the "
        "study directory names it");
    {
        LatentForm dialog(nullptr);
        dialog.show();
        gt::ModalWatcher watcher;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, expected);
        QVERIFY(!QFile::exists(QStringLiteral("roi_output_data.txt")));
        QVERIFY(dialog.isVisible());
    }
    {
        ElForm dialog(nullptr);
        dialog.show();
        gt::ModalWatcher watcher;
        QByteArray out;
        {
            gt::StdoutCapture capture;
            gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
            out = capture.text();
        }
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, expected);
        QVERIFY(!out.contains("resampling"));
        QVERIFY(!QFile::exists(QStringLiteral("model.el.zelta")));
        QVERIFY(!QFile::exists(QStringLiteral("log.zelta")));
    }
}

// ---------------------------------------------------------------------------

void TestDialogs::settingsLayoutWithoutFile() {
    gt::ScratchDir scratch;
    zeltaConf dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Configure"));
    QCOMPARE(labelText(&dialog, 0, 0), QStringLiteral("Set ZELTA parameters"));
    struct Row {
        const char* caption;
        const char* whatsThis;
        const char* preset;
    };
    const Row rows[] = {
        {"Maximum #ROI", "Maximum number of ROIs", "5"},
        {"Mask type",
         "Mask type.\nValue=\n-1, don't use masking;\n0 - remove all zeros voxels;\n1 - remove voxels "
         "whose norm(V)<mask_th",
         "0"},
        {"Mask threshold", "Mask threshold used along with mask_type", "3"},
        {"T GEM", "Maximum GEM iteration times", "5"},
        {"T LBP", "Maximum LBP iteration times", "5"},
        {"beta", "The smoothing parameters for Markov random fields", "0.5"},
    };
    for (int r = 1; r <= 6; ++r) {
        QLabel* label = gt::cellAs<QLabel>(&dialog, r, 0);
        QVERIFY(label);
        QCOMPARE(label->text(), QString::fromLatin1(rows[r - 1].caption));
        QCOMPARE(label->whatsThis(), QString::fromLatin1(rows[r - 1].whatsThis));
        QLineEdit* edit = gt::cellAs<QLineEdit>(&dialog, r, 1);
        QVERIFY(edit);
        QCOMPARE(edit->text(), QString::fromLatin1(rows[r - 1].preset));
    }
    QVERIFY(gt::cellAs<QLabel>(&dialog, 0, 0)->whatsThis().isEmpty());
    QPushButton* ok = gt::cellAs<QPushButton>(&dialog, 7, 1);
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(!gt::cell(&dialog, 7, 0));
    QVERIFY(!QFile::exists(QStringLiteral("zelta.configure")));  // opening writes nothing
    QVERIFY(gt::saveScreenshotIfAsked(&dialog, QStringLiteral("settings_dialog.png")));
}

void TestDialogs::settingsPresetsSaved() {
    gt::ScratchDir scratch;
    zeltaConf dialog(nullptr);
    dialog.show();
    gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    QCOMPARE(gt::readBytes(QStringLiteral("zelta.configure")), settingsBytes("0", "3", "0.5", "5", "5", "5"));
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::settingsRoundTrip() {
    gt::ScratchDir scratch;
    // Edited by hand: other values, model_order -2 and surf_flag 1.
    gt::writeBytes(QStringLiteral("zelta.configure"),
                   "mask_type 1\nmask_th 0.25\nbeta 2\nT_gem 7\nT_lbp 3\nmax_roi 4\nmodel_order -2\n"
                   "surf_flag 1\nver 0\n");
    {
        zeltaConf dialog(nullptr);
        const char* shown[] = {"4", "1", "0.25", "7", "3", "2"};  // rows 1..6
        for (int r = 1; r <= 6; ++r)
            QCOMPARE(gt::cellAs<QLineEdit>(&dialog, r, 1)->text(), QString::fromLatin1(shown[r - 1]));
        gt::cellAs<QLineEdit>(&dialog, 6, 1)->setText(QStringLiteral("1e-3"));  // beta
        gt::cellAs<QLineEdit>(&dialog, 2, 1)->setText(QStringLiteral("-1"));    // mask type
        gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    }
    const QByteArray written = settingsBytes("-1", "0.25", "1e-3", "7", "3", "4");
    QCOMPARE(gt::readBytes(QStringLiteral("zelta.configure")), written);
    // Opened on its own file and saved unchanged: the same bytes.
    {
        zeltaConf dialog(nullptr);
        gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    }
    QCOMPARE(gt::readBytes(QStringLiteral("zelta.configure")), written);
}

void TestDialogs::settingsShortFile() {
    gt::ScratchDir scratch;
    const QByteArray original("mask_type 1 mask_th");
    gt::writeBytes(QStringLiteral("zelta.configure"), original);
    zeltaConf dialog(nullptr);
    QCOMPARE(gt::cellAs<QLineEdit>(&dialog, 2, 1)->text(), QStringLiteral("1"));
    for (int r : {1, 3, 4, 5, 6}) QVERIFY(gt::cellAs<QLineEdit>(&dialog, r, 1)->text().isEmpty());
    // The empty entries are refused, the first in row order named.
    gt::ModalWatcher watcher;
    dialog.show();
    gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].text, QStringLiteral("Error: Maximum #ROI MUST be an integer"));
    QCOMPARE(gt::readBytes(QStringLiteral("zelta.configure")), original);
}

void TestDialogs::settingsRefusesBadEntry_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("max_roi letters") << 1 << "five" << "Error: Maximum #ROI MUST be an integer";
    QTest::newRow("max_roi fraction") << 1 << "2.5" << "Error: Maximum #ROI MUST be an integer";
    QTest::newRow("mask_type two values") << 2 << "1 2" << "Error: Mask type MUST be an integer";
    QTest::newRow("mask_type empty") << 2 << "" << "Error: Mask type MUST be an integer";
    QTest::newRow("mask_th letters") << 3 << "0.5x" << "Error: Mask threshold MUST be a number";
    QTest::newRow("T_gem too large") << 4 << "99999999999" << "Error: T GEM MUST be an integer";
    QTest::newRow("T_lbp blank inside") << 5 << "- 3" << "Error: T LBP MUST be an integer";
    QTest::newRow("beta two points") << 6 << "0.5.1" << "Error: beta MUST be a number";
    QTest::newRow("beta infinite") << 6 << "inf" << "Error: beta MUST be a number";
}

void TestDialogs::settingsRefusesBadEntry() {
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QString, message);
    gt::ScratchDir scratch;
    const QByteArray original = settingsBytes("0", "3", "0.5", "5", "5", "5");
    gt::writeBytes(QStringLiteral("zelta.configure"), original);
    zeltaConf dialog(nullptr);
    dialog.show();
    gt::cellAs<QLineEdit>(&dialog, row, 1)->setText(value);
    gt::ModalWatcher watcher;
    gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].title, QStringLiteral("ZELTA"));
    QCOMPARE(watcher.boxes[0].text, message);
    QCOMPARE(gt::readBytes(QStringLiteral("zelta.configure")), original);
    QVERIFY(dialog.isVisible());  // left open for the correction
}

// ---------------------------------------------------------------------------

void TestDialogs::csvLayout() {
    CsvForm dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Import clinical data"));
    QCOMPARE(labelText(&dialog, 0, 0), QStringLiteral("This step is to import the clinical data"));
    QCOMPARE(labelText(&dialog, 1, 0), QStringLiteral("File Format"));
    QComboBox* format = gt::cellAs<QComboBox>(&dialog, 1, 1);
    QVERIFY(format);
    QCOMPARE(comboItems(format), QStringList({"CSV, no header", "CSV, with header"}));
    QCOMPARE(format->currentIndex(), 0);
    QCOMPARE(gt::cellAs<QPushButton>(&dialog, 2, 0)->text(), QStringLiteral("File Name"));
    QCOMPARE(gt::cellAs<QLineEdit>(&dialog, 2, 1)->text(), QStringLiteral("default_fv.txt"));
    QCOMPARE(gt::cellAs<QPushButton>(&dialog, 3, 1)->text(), QStringLiteral("import"));
    // The meta-object's slots, in declaration order.
    const QMetaObject* meta = dialog.metaObject();
    QStringList slotList;
    for (int k = meta->methodOffset(); k < meta->methodCount(); ++k)
        if (meta->method(k).methodType() == QMetaMethod::Slot)
            slotList << QString::fromLatin1(meta->method(k).methodSignature());
    QCOMPARE(slotList, QStringList({"read()", "setFileName()"}));
    QVERIFY(gt::saveScreenshotIfAsked(&dialog, QStringLiteral("clinical_import_dialog.png")));
}

void TestDialogs::csvHeaderlessImport() {
    gt::ScratchDir scratch;
    // The preset name: 20 rows, the row number first, 0 or 1 last.
    QByteArray csv, expected("20\n");
    for (int r = 1; r <= 20; ++r) {
        const int last = r % 3 == 0 ? 1 : 0;
        csv += QByteArray::number(r) + "," + QByteArray::number(40 + r) + "," + QByteArray::number(last) + "\n";
        expected += QByteArray::number(r) + " " + QByteArray::number(last) + "\n";
    }
    gt::writeBytes(QStringLiteral("default_fv.txt"), csv);
    CsvForm dialog(nullptr);
    dialog.show();
    gt::cellAs<QPushButton>(&dialog, 3, 1)->click();
    QCOMPARE(gt::readBytes(QStringLiteral(".temp.zelta")), expected);
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::csvHeaderImport() {
    gt::ScratchDir scratch;
    // A categorical last column (control 0, null missing, patient 2), a
    // missing numeric cell and truncation toward zero in the first column.
    gt::writeBytes(QStringLiteral("clinical.csv"),
                   "id,age,group\n1,30,patient\n2.9,,control\n-2.9,41,null\n");
    CsvForm dialog(nullptr);
    gt::cellAs<QComboBox>(&dialog, 1, 1)->setCurrentIndex(1);
    gt::cellAs<QLineEdit>(&dialog, 2, 1)->setText(QStringLiteral("clinical.csv"));
    gt::cellAs<QPushButton>(&dialog, 3, 1)->click();
    QCOMPARE(gt::readBytes(QStringLiteral(".temp.zelta")), QByteArray("3\n1 2\n2 0\n-2 -1000000000\n"));
}

void TestDialogs::csvSingleColumn() {
    gt::ScratchDir scratch;
    // Every pair holds the column's value twice.
    gt::writeBytes(QStringLiteral("one.csv"), "7\n8\n9.5\n");
    CsvForm dialog(nullptr);
    gt::cellAs<QLineEdit>(&dialog, 2, 1)->setText(QStringLiteral("one.csv"));
    gt::cellAs<QPushButton>(&dialog, 3, 1)->click();
    QCOMPARE(gt::readBytes(QStringLiteral(".temp.zelta")), QByteArray("3\n7 7\n8 8\n9 9\n"));
}

void TestDialogs::csvMissingFile() {
    gt::ScratchDir scratch;
    CsvForm dialog(nullptr);
    dialog.show();
    gt::cellAs<QLineEdit>(&dialog, 2, 1)->setText(QStringLiteral("no_such.csv"));
    gt::ModalWatcher watcher;
    gt::cellAs<QPushButton>(&dialog, 3, 1)->click();
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].text, QStringLiteral("Error: cannot open the data file no_such.csv"));
    QVERIFY(!QFile::exists(QStringLiteral(".temp.zelta")));
    QVERIFY(dialog.isVisible());
}

void TestDialogs::csvRefusedFile() {
    gt::ScratchDir scratch;
    // a numeric column holding a text further down
    gt::writeBytes(QStringLiteral("bad.csv"), "1,0\nx,1\n");
    CsvForm dialog(nullptr);
    dialog.show();
    gt::cellAs<QLineEdit>(&dialog, 2, 1)->setText(QStringLiteral("bad.csv"));
    gt::ModalWatcher watcher;
    QByteArray out;
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 3, 1)->click();
        out = capture.text();
    }
    QCOMPARE(watcher.boxes.size(), 1);
    QVERIFY2(watcher.boxes[0].text.contains(QStringLiteral("is not a number")),
             qPrintable(watcher.boxes[0].text));
    QVERIFY(out.contains("is not a number"));  // the reader's report, as on the console
    QVERIFY(!QFile::exists(QStringLiteral(".temp.zelta")));
    QVERIFY(dialog.isVisible());
}

void TestDialogs::csvFileDialog() {
    gt::ScratchDir scratch;
    gt::writeBytes(QStringLiteral("picked.csv"), "1,0\n2,1\n");
    CsvForm dialog(nullptr);
    dialog.show();
    QPushButton* fileButton = gt::cellAs<QPushButton>(&dialog, 2, 0);
    QLineEdit* edit = gt::cellAs<QLineEdit>(&dialog, 2, 1);
    {
        // A chosen file is shown in the field and imported.
        gt::ModalWatcher watcher;
        QString caption;
        watcher.onFileDialog = [&](QFileDialog* fd) {
            caption = fd->windowTitle();
            fd->selectFile(QDir::current().absoluteFilePath(QStringLiteral("picked.csv")));
            QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection);
        };
        fileButton->click();
        QCOMPARE(caption, QStringLiteral("Open data file"));
        QCOMPARE(QFileInfo(edit->text()).fileName(), QStringLiteral("picked.csv"));
    }
    gt::cellAs<QPushButton>(&dialog, 3, 1)->click();
    QCOMPARE(gt::readBytes(QStringLiteral(".temp.zelta")), QByteArray("2\n1 0\n2 1\n"));
    {
        // Cancelling empties the field.
        CsvForm again(nullptr);
        again.show();
        gt::ModalWatcher watcher;
        gt::cellAs<QPushButton>(&again, 2, 0)->click();
        QVERIFY(gt::cellAs<QLineEdit>(&again, 2, 1)->text().isEmpty());
    }
}

// ---------------------------------------------------------------------------

void TestDialogs::latentLayout() {
    LatentForm dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Infer ROI state"));
    QCOMPARE(labelText(&dialog, 0, 0), QStringLiteral("This step is to infer the ROI state"));
    QVERIFY(!gt::cell(&dialog, 1, 0) && !gt::cell(&dialog, 1, 1));
    QCOMPARE(labelText(&dialog, 2, 0), QStringLiteral("Method"));
    QCOMPARE(comboItems(gt::cellAs<QComboBox>(&dialog, 2, 1)), QStringList({"latent model", "voting"}));
    QCOMPARE(labelText(&dialog, 3, 0), QStringLiteral("ROI File Name"));
    QLineEdit* edit = gt::cellAs<QLineEdit>(&dialog, 3, 1);
    QCOMPARE(edit->text(), QStringLiteral("roi.zelta"));
    QCOMPARE(gt::cellAs<QPushButton>(&dialog, 4, 1)->text(), QStringLiteral("Run"));
    dialog.setFileName(QStringLiteral("roi_bma.zelta"));
    QCOMPARE(edit->text(), QStringLiteral("roi_bma.zelta"));
    QVERIFY(gt::saveScreenshotIfAsked(&dialog, QStringLiteral("roi_state_dialog.png")));
}

// Voxels 0 and 1 form region 1 and voxel 2 region 2; by voting a subject's
// region state is 1 when half or more of the region's voxels are 1.
void TestDialogs::latentVotingExports() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QByteArray roi("2 32\n1 1 2 -1 -9");
    for (int v = 5; v < 32; ++v) roi += " -1";
    gt::writeBytes(QStringLiteral("roi.zelta"), roi + "\n");

    LatentForm dialog(nullptr);
    dialog.show();
    gt::cellAs<QComboBox>(&dialog, 2, 1)->setCurrentIndex(1);  // voting
    QByteArray out;
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
        out = capture.text();
    }
    QVERIFY2(out.contains("2 regions, total 32 voxels\n"), out.constData());
    QVERIFY(!dialog.isVisible());

    const auto states = referenceStates();
    QByteArray rows;
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(states[i].size(), size_t(32));
        const int r1 = states[i][0] + states[i][1] >= 1 ? 1 : 0;
        const int r2 = states[i][2];
        const int fv = i < 10 ? 1 : 0;
        rows += QByteArray::number(r1) + "," + QByteArray::number(r2) + "," + QByteArray::number(fv) + "\n";
    }
    QCOMPARE(gt::readBytes(QStringLiteral("roi_res.csv")), rows);
    const QByteArray arff = gt::readBytes(QStringLiteral("roi_res.arff"));
    QVERIFY2(arff.startsWith("@relation roi_res.arff\n@attribute 0 {"), arff.constData());
    QVERIFY(arff.endsWith("@data\n" + rows));
    QCOMPARE(arff.count("@attribute "), 3);
}

void TestDialogs::latentTypedNameWins() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QByteArray roi("1 32\n1");
    for (int v = 1; v < 32; ++v) roi += " -1";
    gt::writeBytes(QStringLiteral("typed.zelta"), roi + "\n");
    LatentForm dialog(nullptr);
    dialog.setFileName(QStringLiteral("roi.zelta"));  // does not exist
    gt::cellAs<QLineEdit>(&dialog, 3, 1)->setText(QStringLiteral("typed.zelta"));
    gt::cellAs<QComboBox>(&dialog, 2, 1)->setCurrentIndex(1);
    gt::ModalWatcher watcher;
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
        QVERIFY(capture.text().contains("1 regions, total 32 voxels\n"));
    }
    QVERIFY(watcher.boxes.isEmpty());
    // One region of voxel 0 alone: its state is the voxel's state.
    const auto states = referenceStates();
    QByteArray rows;
    for (int i = 0; i < 20; ++i)
        rows += QByteArray::number(states[i][0]) + "," + QByteArray::number(i < 10 ? 1 : 0) + "\n";
    QCOMPARE(gt::readBytes(QStringLiteral("roi_res.csv")), rows);
}

void TestDialogs::latentLatentModel() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QByteArray roi("1 32\n1 1 1");
    for (int v = 3; v < 32; ++v) roi += " -1";
    gt::writeBytes(QStringLiteral("roi.zelta"), roi + "\n");
    LatentForm dialog(nullptr);
    QCOMPARE(gt::cellAs<QComboBox>(&dialog, 2, 1)->currentText(), QStringLiteral("latent model"));
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
    }
    // 20 cases of a region state (0 or 1) and the fv.
    const QList<QByteArray> lines = gt::readBytes(QStringLiteral("roi_res.csv")).split('\n');
    QCOMPARE(lines.size(), 21);
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(lines[i].size(), 3);
        QVERIFY(lines[i][0] == '0' || lines[i][0] == '1');
        QCOMPARE(lines[i][2], i < 10 ? '1' : '0');
    }
}

void TestDialogs::latentBadRoiFile_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray() << "Error: cannot open the ROI file bad.zelta";
    QTest::newRow("short") << QByteArray("2 32\n1 1 2\n")
                           << "Error: the ROI file bad.zelta holds fewer than 32 labels";
    QTest::newRow("other lattice") << QByteArray("2 5\n1 1 2 -1 -9\n")
                                   << "Error: the ROI file bad.zelta has 5 voxels, the study 32";
}

void TestDialogs::latentBadRoiFile() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    if (!content.isEmpty()) gt::writeBytes(QStringLiteral("bad.zelta"), content);
    LatentForm dialog(nullptr);
    dialog.show();
    dialog.setFileName(QStringLiteral("bad.zelta"));
    gt::ModalWatcher watcher;
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
    }
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].text, message);
    QVERIFY(!QFile::exists(QStringLiteral("roi_res.csv")));
    QVERIFY(!QFile::exists(QStringLiteral("roi_res.arff")));
    QVERIFY(dialog.isVisible());
}

void TestDialogs::latentWithoutStudy() {
    gt::ScratchDir scratch;
    gt::writeBytes(QStringLiteral("roi.zelta"), "1 2\n1 1\n");
    LatentForm dialog(nullptr);
    dialog.show();
    gt::ModalWatcher watcher;
    gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].text, QStringLiteral("Error: cannot open the study list zelta.prj.filelist"));
    QVERIFY(!QFile::exists(QStringLiteral("roi_output_data.txt")));
    QVERIFY(dialog.isVisible());
}

// ---------------------------------------------------------------------------

void TestDialogs::elLayout() {
    ElForm dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("ZELTA EL"));
    QCOMPARE(labelText(&dialog, 0, 0), QStringLiteral("ZELTA with Ensemble-learning"));
    for (int r : {1, 5})
        QVERIFY(!gt::cell(&dialog, r, 0) && !gt::cell(&dialog, r, 1));
    QCOMPARE(labelText(&dialog, 2, 0), QStringLiteral("Method"));
    QCOMPARE(comboItems(gt::cellAs<QComboBox>(&dialog, 2, 1)), QStringList({"jackknife", "bootstrap"}));
    QCOMPARE(labelText(&dialog, 3, 0), QStringLiteral("Resampling size"));
    QCOMPARE(gt::cellAs<QLineEdit>(&dialog, 3, 1)->text(), QStringLiteral("100"));
    QCOMPARE(gt::cellAs<QPushButton>(&dialog, 4, 1)->text(), QStringLiteral("Run"));
    QCOMPARE(labelText(&dialog, 6, 0), QStringLiteral("progress"));
    QVERIFY(gt::cellAs<QProgressBar>(&dialog, 6, 1));
    QVERIFY(gt::saveScreenshotIfAsked(&dialog, QStringLiteral("ensemble_dialog.png")));
}

void TestDialogs::elRefusesSize_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("letters") << 0 << "ten" << "Error: resampling size MUST be an integer";
    QTest::newRow("fraction") << 1 << "2.5" << "Error: resampling size MUST be an integer";
    QTest::newRow("empty") << 0 << "" << "Error: resampling size MUST be an integer";
    QTest::newRow("bootstrap 0") << 1 << "0" << "Error: resampling size MUST be a positive integer";
    QTest::newRow("bootstrap -3") << 1 << "-3" << "Error: resampling size MUST be a positive integer";
}

void TestDialogs::elRefusesSize() {
    QFETCH(int, method);
    QFETCH(QString, size);
    QFETCH(QString, message);
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    ElForm dialog(nullptr);
    dialog.show();
    gt::cellAs<QComboBox>(&dialog, 2, 1)->setCurrentIndex(method);
    gt::cellAs<QLineEdit>(&dialog, 3, 1)->setText(size);
    gt::ModalWatcher watcher;
    QByteArray out;
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
        out = capture.text();
    }
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].title, QStringLiteral("ZELTA"));
    QCOMPARE(watcher.boxes[0].text, message);
    QVERIFY(!out.contains("resampling"));  // no resample ran
    QVERIFY(!QFile::exists(QStringLiteral("model.el.zelta")));
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::elCannotBeClosedDuringARun() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    // As the main window opens it: deleted when closed.
    auto* dialog = new ElForm(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ElForm> guard(dialog);
    dialog->show();
    gt::cellAs<QComboBox>(dialog, 2, 1)->setCurrentIndex(1);
    gt::cellAs<QLineEdit>(dialog, 3, 1)->setText(QStringLiteral("3"));
    bool openAfterTries = false;
    // Runs in the event processing between resamples.
    QTimer::singleShot(0, [&] {
        dialog->reject();
        dialog->close();
        openAfterTries = !guard.isNull() && dialog->isVisible();
    });
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(dialog, 4, 1)->click();
    }
    QVERIFY(openAfterTries);
    QVERIFY(QFile::exists(QStringLiteral("model.el.zelta")));
    QVERIFY(QDir::current().entryList({QStringLiteral("label*.zelta")}, QDir::Files).isEmpty());
    QTRY_VERIFY(guard.isNull());  // closed at the end of the run
}

void TestDialogs::elJackknife() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    ElForm dialog(nullptr);
    dialog.show();
    gt::cellAs<QLineEdit>(&dialog, 3, 1)->setText(QStringLiteral("3"));  // ignored by the jackknife
    QByteArray out;
    {
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
        out = capture.text();
    }
    QVERIFY(!dialog.isVisible());
    QProgressBar* bar = gt::cellAs<QProgressBar>(&dialog, 6, 1);
    QCOMPARE(bar->minimum(), 1);
    QCOMPARE(bar->maximum(), 20);
    QCOMPARE(bar->value(), 20);
    // One resample per subject.
    QCOMPARE(out.count("Read Dataset\n"), 20);
    QVERIFY(out.contains("resampling 0\n") && out.contains("resampling 19\n"));
    QVERIFY(!out.contains("resampling 20\n"));
    for (const char* f : {"model.el.zelta", "bn.el.zelta", "bn.el.xdsl", "log.el.zelta", "roi.el.zelta",
                          "label_field_zeltael.hdr", "label_field_zeltael.img", "label_field_zeltael.nii",
                          "prob_map_zeltael.hdr", "prob_map_zeltael.img", "prob_map_zeltael.nii"})
        QVERIFY2(QFile::exists(QString::fromLatin1(f)), f);
    QVERIFY(QDir::current().entryList({QStringLiteral("label*.zelta")}, QDir::Files).isEmpty());

    // The summary agrees with the printed model list.
    const QByteArray model = gt::readBytes(QStringLiteral("model.el.zelta"));
    QVERIFY2(model.startsWith("model ensemble includes\n"), model.constData());
    QList<int> frequencies;
    int modeNumber = -1, modeFrequency = 0;
    const QRegularExpression modelLine(QStringLiteral("model=(\\d+), frq=(\\d+)\n"));
    for (auto it = modelLine.globalMatch(QString::fromLatin1(out)); it.hasNext();) {
        const auto m = it.next();
        frequencies << m.captured(2).toInt();
        if (frequencies.last() > modeFrequency) {
            modeFrequency = frequencies.last();
            modeNumber = m.captured(1).toInt();
        }
    }
    QVERIFY(!frequencies.isEmpty());
    std::sort(frequencies.begin(), frequencies.end());
    QByteArray freqLine;
    for (int f : frequencies) freqLine += cformat("%f ", f / 20.0);
    const QByteArray expected =
        cformat("model ensemble includes\n%d \ndifferent models\n", int(frequencies.size())) +
        cformat("model with highest frequency is model \n%d \nfreq=\n%f\n", modeNumber,
                             modeFrequency / 20.0) +
        "model freq=\n" + freqLine + "\n";
    QCOMPARE(model, expected);
    // roi.el.zelta: the mode's RV count, the voxel count, 32 labels.
    const QList<QByteArray> roi = gt::readBytes(QStringLiteral("roi.el.zelta")).split('\n');
    QVERIFY(roi[0].endsWith(" 32"));
    QCOMPARE(roi[1].trimmed().split(' ').size(), 32);
    // The consensus label image holds the same labels.
    nifti_image* im = nifti_image_read("label_field_zeltael.nii", 1);
    QVERIFY(im);
    QCOMPARE(int(im->nvox), 32);
    const QList<QByteArray> labels = roi[1].trimmed().split(' ');
    for (int v = 0; v < 32; ++v)
        QCOMPARE(int(static_cast<unsigned char*>(im->data)[v]), labels[v].toInt());
    nifti_image_free(im);
}

void TestDialogs::elBootstrapReproducible() {
    gt::ScratchDir scratch;
    QVERIFY(gt::copyReferenceStudy());
    QByteArray first[2], roi[2], outs[2];
    for (int run = 0; run < 2; ++run) {
        ElForm dialog(nullptr);
        gt::cellAs<QComboBox>(&dialog, 2, 1)->setCurrentIndex(1);
        gt::cellAs<QLineEdit>(&dialog, 3, 1)->setText(QStringLiteral("4"));
        std::srand(12345 + run);  // the run reseeds
        {
            gt::StdoutCapture capture;
            gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
            outs[run] = capture.text();
        }
        QCOMPARE(gt::cellAs<QProgressBar>(&dialog, 6, 1)->maximum(), 4);
        first[run] = gt::readBytes(QStringLiteral("model.el.zelta"));
        roi[run] = gt::readBytes(QStringLiteral("roi.el.zelta"));
    }
    QCOMPARE(outs[0].count("Read Dataset\n"), 4);
    QVERIFY(!first[0].isEmpty());
    QCOMPARE(first[1], first[0]);
    QCOMPARE(roi[1], roi[0]);
    QCOMPARE(outs[1], outs[0]);
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
