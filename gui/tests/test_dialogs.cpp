// The dialogs of the desktop program: their widgets, texts and presets,
// and the files their slots write.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <nifti1_io.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "BmaConf.h"
#include "CsvForm.h"
#include "PermuteForm.h"
#include "StructureForm.h"
#include "ElForm.h"
#include "LatentForm.h"
#include "dbnBMA.h"
#include "guiTestSupport.h"
#include "zeltaConf.h"

namespace {

// The placeholder makes a comparison fail with a readable text where a missing label would
// otherwise mean a null pointer.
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
    // The lines follow the order of the file, not that of the dialog rows: max_roi is row 1 of the
    // dialog but the sixth line here. The last three lines are fixed, because a save is expected
    // to write them so whatever the file held before. The values are text, since entries are
    // expected to be written as typed.
    return QByteArray("mask_type ") + maskType + "\nmask_th " + maskTh + "\nbeta " + beta + "\nT_gem " +
           tGem + "\nT_lbp " + tLbp + "\nmax_roi " + maxRoi +
           "\nmodel_order -1\nsurf_flag 0\nver 1\n";
}

}  // namespace

// Drives the dialogs without a user: widgets are reached by grid position, type or settings key,
// clicks are simulated, and the outcome is read from files, signals and recorded message boxes.
// The tests that write files first create a gt::ScratchDir, so that their relative file names land
// in a fresh directory. A change to a dialog's grid rows breaks the positions used throughout.
class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Qt's own file dialog answers to selectFile() and accept(), with which csvFileDialog()
        // drives it; a native one need not.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        gt::quietOffscreenWarnings();
    }

    // --- settings dialog ---------------------------------------------------
    void settingsLayoutWithoutFile();
    void settingsPresetsSaved();
    void settingsRoundTrip();
    void settingsShortFile();
    // Qt Test pairs a test with its table by the _data suffix, so the two must be renamed
    // together.
    void settingsRefusesBadEntry_data();
    void settingsRefusesBadEntry();

    // --- clinical import ---------------------------------------------------
    void csvLayout();
    void csvFileDialog();

    // --- ROI state inference -----------------------------------------------
    void latentLayout();

    // --- ensemble learning -------------------------------------------------
    void elLayout();
    void elRefusesSize_data();
    void elRefusesSize();
    void dialogsAskForTheirCommand();
    void unreadableInputKeepsTheDialogOpen();
    void bmaSettingsRoundTrip();
    void bmaSettingsRefusesOutOfRange();
};

// ---------------------------------------------------------------------------

void TestDialogs::settingsLayoutWithoutFile() {
    gt::ScratchDir scratch;
    zeltaConf dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Configure"));
    QCOMPARE(labelText(&dialog, 0, 0), QStringLiteral("Set ZELTA parameters"));
    // One entry for each grid row: rows[r - 1] describes row r, because row 0 is the heading and
    // row 7 holds the OK button.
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
    // cell() returns null for an empty grid position, which shows that OK stands alone in its row.
    QVERIFY(!gt::cell(&dialog, 7, 0));
    QVERIFY(!QFile::exists(QStringLiteral("zelta.configure")));  // opening writes nothing
    QVERIFY(gt::saveScreenshotIfAsked(&dialog, QStringLiteral("settings_dialog.png")));
}

void TestDialogs::settingsPresetsSaved() {
    gt::ScratchDir scratch;
    zeltaConf dialog(nullptr);
    // The dialog is shown so that the last check means something: one that was never shown would
    // be invisible even if the click had not closed it.
    dialog.show();
    gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    // In file order the presets are mask_type 0, mask_th 3, beta 0.5, then 5 for each of T_gem,
    // T_lbp and max_roi.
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
        // The values of the file above in dialog order: max_roi, mask_type, mask_th, T_gem, T_lbp,
        // beta.
        const char* shown[] = {"4", "1", "0.25", "7", "3", "2"};  // rows 1..6
        for (int r = 1; r <= 6; ++r)
            QCOMPARE(gt::cellAs<QLineEdit>(&dialog, r, 1)->text(), QString::fromLatin1(shown[r - 1]));
        // The odd spelling is deliberate input: the saved file must hold 1e-3 again, not 0.001.
        gt::cellAs<QLineEdit>(&dialog, 6, 1)->setText(QStringLiteral("1e-3"));  // beta
        gt::cellAs<QLineEdit>(&dialog, 2, 1)->setText(QStringLiteral("-1"));    // mask type
        gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    }
    // The first and third arguments are the edited entries, the rest comes from the file. The
    // model_order -2, surf_flag 1 and ver 0 of that file are not kept: the expected bytes end with
    // -1, 0 and 1.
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
    // The text stops after the key mask_th, so mask_type is the one value that can be read. Row 2
    // then shows 1 and the other five rows stay empty; the presets do not fill in for a file that
    // exists but is short.
    const QByteArray original("mask_type 1 mask_th");
    gt::writeBytes(QStringLiteral("zelta.configure"), original);
    zeltaConf dialog(nullptr);
    QCOMPARE(gt::cellAs<QLineEdit>(&dialog, 2, 1)->text(), QStringLiteral("1"));
    for (int r : {1, 3, 4, 5, 6}) QVERIFY(gt::cellAs<QLineEdit>(&dialog, r, 1)->text().isEmpty());
    // The empty entries are refused, the first in row order named.
    gt::ModalWatcher watcher;
    dialog.show();
    // click() returns only when the message box is closed, which the watcher's timer does. The
    // watcher must therefore exist before the click, or the test would hang here.
    gt::cellAs<QPushButton>(&dialog, 7, 1)->click();
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].text, QStringLiteral("Error: Maximum #ROI MUST be an integer (zelta.configure is not saved)"));
    // A refused save must leave the file byte for byte as it was, even one that is incomplete.
    QCOMPARE(gt::readBytes(QStringLiteral("zelta.configure")), original);
}

// Each row spoils one entry of an otherwise valid file: the grid row, the text typed there and the
// message expected. The first nine entries are not numbers of the required kind; the last five
// are, but lie outside what is accepted.
void TestDialogs::settingsRefusesBadEntry_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("max_roi letters") << 1 << "five" << "Error: Maximum #ROI MUST be an integer (zelta.configure is not saved)";
    QTest::newRow("max_roi fraction") << 1 << "2.5" << "Error: Maximum #ROI MUST be an integer (zelta.configure is not saved)";
    QTest::newRow("mask_type two values") << 2 << "1 2" << "Error: Mask type MUST be an integer (zelta.configure is not saved)";
    QTest::newRow("mask_type empty") << 2 << "" << "Error: Mask type MUST be an integer (zelta.configure is not saved)";
    QTest::newRow("mask_th letters") << 3 << "0.5x" << "Error: Mask threshold MUST be a number (zelta.configure is not saved)";
    // The number does not fit a 32-bit int and is expected to be refused as no integer, not with
    // the range message that 31 gets further down.
    QTest::newRow("T_gem too large") << 4 << "99999999999" << "Error: T GEM MUST be an integer (zelta.configure is not saved)";
    QTest::newRow("T_lbp blank inside") << 5 << "- 3" << "Error: T LBP MUST be an integer (zelta.configure is not saved)";
    QTest::newRow("beta two points") << 6 << "0.5.1" << "Error: beta MUST be a number (zelta.configure is not saved)";
    // Number parsers commonly accept "inf", so the refusal of a value that is not finite has a row
    // of its own.
    QTest::newRow("beta infinite") << 6 << "inf" << "Error: beta MUST be a number (zelta.configure is not saved)";
    // The ranges the search takes as typical, and the screens it knows.
    QTest::newRow("max_roi 6") << 1 << "6" << "Error: Maximum #ROI must be from 0 to 5, not 6 (zelta.configure is not saved)";
    // The accepted mask types are separate values with a gap before 99, so the message lists them
    // where the other entries name a range.
    QTest::newRow("mask_type 2") << 2 << "2" << "Error: Mask type must be -1, 0, 1 or 99, not 2 (zelta.configure is not saved)";
    QTest::newRow("T_gem 31") << 4 << "31" << "Error: T GEM must be from 0 to 30, not 31 (zelta.configure is not saved)";
    QTest::newRow("T_lbp -1") << 5 << "-1" << "Error: T LBP must be from 0 to 10, not -1 (zelta.configure is not saved)";
    QTest::newRow("beta 100.5") << 6 << "100.5" << "Error: beta must be from 0 to 100, not 100.5 (zelta.configure is not saved)";
}

void TestDialogs::settingsRefusesBadEntry() {
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QString, message);
    gt::ScratchDir scratch;
    // The other five entries are loaded from this valid file, so the message can only concern the
    // row set below.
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
    // No scratch directory is needed: the test only looks at the dialog and presses nothing.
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
    // Starting at methodOffset() leaves out inherited methods, and the type filter leaves out
    // signals. A slot added, removed or moved in the class changes this list and fails the
    // comparison below.
    for (int k = meta->methodOffset(); k < meta->methodCount(); ++k)
        if (meta->method(k).methodType() == QMetaMethod::Slot)
            slotList << QString::fromLatin1(meta->method(k).methodSignature());
    QCOMPARE(slotList, QStringList({"read()", "setFileName()"}));
    QVERIFY(gt::saveScreenshotIfAsked(&dialog, QStringLiteral("clinical_import_dialog.png")));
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
        // The handler runs from the watcher's timer while the click on the file button is still
        // waiting in the file dialog. It stands in for the user who picks the file and confirms.
        watcher.onFileDialog = [&](QFileDialog* fd) {
            caption = fd->windowTitle();
            fd->selectFile(QDir::current().absoluteFilePath(QStringLiteral("picked.csv")));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object; the direct connection runs it before the handler returns.
            QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection);
        };
        fileButton->click();
        QCOMPARE(caption, QStringLiteral("Open data file"));
        // Only the file name is compared, since the dialog may spell the directory part
        // differently from the test.
        QCOMPARE(QFileInfo(edit->text()).fileName(), QStringLiteral("picked.csv"));
    }
    QSignalSpy asked(&dialog, &CommandDialog::runRequested);
    gt::cellAs<QPushButton>(&dialog, 3, 1)->click();
    QCOMPARE(asked.size(), 1);
    // The expected path is the field's own text, so the check holds however the directory is
    // spelled. No --header follows, because the format is still at index 0, the one without a
    // header.
    QCOMPARE(asked[0][0].toStringList(), QStringList({"import-csv", edit->text()}));
    {
        // Cancelling empties the field.
        CsvForm again(nullptr);
        again.show();
        // With no handler set, the watcher rejects the file dialog, as a user's Cancel would. This
        // form is then expected to clear its entry, whereas StructureForm keeps the one it had.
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
    // Row 1 holds no widget in either column, so the controls begin at row 2, where the other
    // tests look for them.
    QVERIFY(!gt::cell(&dialog, 1, 0) && !gt::cell(&dialog, 1, 1));
    QCOMPARE(labelText(&dialog, 2, 0), QStringLiteral("Method"));
    QCOMPARE(comboItems(gt::cellAs<QComboBox>(&dialog, 2, 1)), QStringList({"latent model", "voting"}));
    QCOMPARE(labelText(&dialog, 3, 0), QStringLiteral("ROI File Name"));
    QLineEdit* edit = gt::cellAs<QLineEdit>(&dialog, 3, 1);
    QCOMPARE(edit->text(), QStringLiteral("roi.zelta"));
    QCOMPARE(gt::cellAs<QPushButton>(&dialog, 4, 1)->text(), QStringLiteral("Run"));
    // The setter must replace the preset in the visible field itself; later tests choose their ROI
    // file this way.
    dialog.setFileName(QStringLiteral("roi_bma.zelta"));
    QCOMPARE(edit->text(), QStringLiteral("roi_bma.zelta"));
    QVERIFY(gt::saveScreenshotIfAsked(&dialog, QStringLiteral("roi_state_dialog.png")));
}

// ---------------------------------------------------------------------------

void TestDialogs::elLayout() {
    ElForm dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("ZELTA EL"));
    QCOMPARE(labelText(&dialog, 0, 0), QStringLiteral("ZELTA with Ensemble-learning"));
    // Rows 1 and 5 hold no widgets; the settings lie between them and the progress bar comes
    // below.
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

// The method is the index in the combo box: 0 is jackknife and 1 is bootstrap. 0 and -3 are whole
// numbers, so they pass the first check and are refused by the second one, with a message of its
// own.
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
    // A complete study is in place, so a missing input cannot be the reason for the refusal.
    QVERIFY(gt::copyReferenceStudy());
    ElForm dialog(nullptr);
    dialog.show();
    gt::cellAs<QComboBox>(&dialog, 2, 1)->setCurrentIndex(method);
    gt::cellAs<QLineEdit>(&dialog, 3, 1)->setText(size);
    gt::ModalWatcher watcher;
    QByteArray out;
    {
        // The capture covers the click alone. text() puts standard output back before the checks
        // start, so their reports reach the test log.
        gt::StdoutCapture capture;
        gt::cellAs<QPushButton>(&dialog, 4, 1)->click();
        out = capture.text();
    }
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].title, QStringLiteral("ZELTA"));
    QCOMPARE(watcher.boxes[0].text, message);
    QVERIFY(!out.contains("resampling"));  // no resample ran
    QVERIFY(!QFile::exists(QStringLiteral("model.el.zelta")));
    QVERIFY(dialog.isVisible());  // left open for the correction
}

// Every dialog asks for its command with the entered settings and closes;
// it writes nothing itself.
void TestDialogs::dialogsAskForTheirCommand() {
    gt::ScratchDir scratch;
    // The forms for ROI states and clinical data check that their file opens before they ask for a
    // run. Without these files a message box would come up, and this test has no watcher to close
    // it.
    gt::writeBytes(QStringLiteral("roi_bma.zelta"), "1 2\n1 1\n");
    gt::writeBytes(QStringLiteral("clinical.csv"), "a,b\n1,0\n");
    gt::writeBytes(QStringLiteral("states.txt"), "1\n");
    // The list is taken after the inputs are written, so the comparison at the end of the test
    // shows any file that a dialog adds.
    const QStringList before = QDir::current().entryList(QDir::Files);
    // Shows the dialog, performs the click and returns the requested arguments with a flag that
    // says whether the dialog is still open. When nothing was requested the arguments are empty,
    // so the caller's comparison fails instead of reading past the end of the spy.
    auto ask = [](CommandDialog& d, const std::function<void()>& click) {
        d.show();
        QSignalSpy spy(&d, &CommandDialog::runRequested);
        click();
        const QStringList args = spy.isEmpty() ? QStringList() : spy[0][0].toStringList();
        return std::make_pair(args, d.isVisible());
    };
    {
        ElForm d(nullptr);
        gt::cellAs<QComboBox>(&d, 2, 1)->setCurrentIndex(1);
        // The blanks are part of the test: the size must arrive as "25" without them.
        gt::cellAs<QLineEdit>(&d, 3, 1)->setText(QStringLiteral(" 25 "));
        auto [args, open] = ask(d, [&] { gt::cellAs<QPushButton>(&d, 4, 1)->click(); });
        QCOMPARE(args, QStringList({"ensemble", "--method", "bootstrap", "--size", "25"}));
        QVERIFY(!open);
    }
    {
        LatentForm d(nullptr);
        d.setFileName(QStringLiteral("roi_bma.zelta"));
        auto [args, open] = ask(d, [&] { gt::cellAs<QPushButton>(&d, 4, 1)->click(); });
        // The argument is the short word "latent", although the combo box shows "latent model";
        // the voting entry below is passed on as shown.
        QCOMPARE(args, QStringList({"roi-state", "--method", "latent", "--roi", "roi_bma.zelta"}));
        QVERIFY(!open);
        LatentForm v(nullptr);
        v.setFileName(QStringLiteral("roi_bma.zelta"));
        gt::cellAs<QComboBox>(&v, 2, 1)->setCurrentIndex(1);
        QCOMPARE(ask(v, [&] { gt::cellAs<QPushButton>(&v, 4, 1)->click(); }).first,
                 QStringList({"roi-state", "--method", "voting", "--roi", "roi_bma.zelta"}));
    }
    {
        CsvForm d(nullptr);
        // Index 1 is the format with a header, which is expected to add --header after the file
        // name.
        gt::cellAs<QComboBox>(&d, 1, 1)->setCurrentIndex(1);
        gt::cellAs<QLineEdit>(&d, 2, 1)->setText(QStringLiteral("clinical.csv"));
        auto [args, open] = ask(d, [&] { gt::cellAs<QPushButton>(&d, 3, 1)->click(); });
        QCOMPARE(args, QStringList({"import-csv", "clinical.csv", "--header"}));
        QVERIFY(!open);
    }
    {
        PermuteForm d(nullptr);
        // The boxes are told apart by their order among the dialog's children: the first supplies
        // --n and the second --seed. Swapping their creation order would exchange the two values
        // in the check below.
        QList<QSpinBox*> spins = d.findChildren<QSpinBox*>();
        QCOMPARE(spins.size(), 2);
        QCOMPARE(spins[0]->maximum(), 100000000);  // the command's own limit
        spins[0]->setValue(50);
        spins[1]->setValue(7);
        QCOMPARE(d.arguments(), QStringList({"permute", "--n", "50", "--seed", "7"}));
    }
    {
        // Only arguments() is checked here and nothing is clicked; the Run button of this form is
        // used in the next test.
        StructureForm d(nullptr);
        d.findChild<QLineEdit*>()->setText(QStringLiteral("states.txt"));
        QCOMPARE(d.arguments(), QStringList({"structure", "--table", "states.txt"}));
    }
    QCOMPARE(QDir::current().entryList(QDir::Files), before);
}

// A file that does not open is named in the message box, with the reason;
// nothing is asked and the dialog stays open.
void TestDialogs::unreadableInputKeepsTheDialogOpen() {
    gt::ScratchDir scratch;
    // The dialogs are held by pointer and the lambdas capture by reference, so the dialogs must be
    // declared before the table and outlive the loop.
    struct Case {
        CommandDialog* dialog;
        std::function<void()> run;
        QString expected;
    };
    LatentForm latent(nullptr);
    latent.setFileName(QStringLiteral("missing_roi.zelta"));
    CsvForm csv(nullptr);
    gt::cellAs<QLineEdit>(&csv, 2, 1)->setText(QStringLiteral("missing.csv"));
    // This form keeps its preset, roi_output_data.txt, which does not exist in the fresh directory
    // either.
    StructureForm structure(nullptr);
    // The expected texts end at the colon, because the reason after it comes from the system and
    // can differ between platforms. The Run button of the structure form is found as the last push
    // button, since Browse is one too.
    const Case cases[] = {
        {&latent, [&] { gt::cellAs<QPushButton>(&latent, 4, 1)->click(); },
         "Error: cannot open the ROI file missing_roi.zelta: "},
        {&csv, [&] { gt::cellAs<QPushButton>(&csv, 3, 1)->click(); },
         "Error: cannot open the data file missing.csv: "},
        {&structure, [&] { structure.findChildren<QPushButton*>().last()->click(); },
         "Error: cannot open the region-state table roi_output_data.txt: "},
    };
    for (const Case& c : cases) {
        c.dialog->show();
        QSignalSpy spy(c.dialog, &CommandDialog::runRequested);
        // A new watcher for each dialog starts with an empty list, so the count of one box belongs
        // to this click alone.
        gt::ModalWatcher watcher;
        c.run();
        QCOMPARE(watcher.boxes.size(), 1);
        QVERIFY2(watcher.boxes[0].text.startsWith(c.expected), qPrintable(watcher.boxes[0].text));
        QVERIFY(watcher.boxes[0].text.size() > c.expected.size());  // the reason follows
        QVERIFY(spy.isEmpty());
        QVERIFY(c.dialog->isVisible());
    }
}

void TestDialogs::bmaSettingsRoundTrip() {
    gt::ScratchDir scratch;
    {
        // The directory holds no bma.configure yet, so the first dialog has nothing to load.
        BmaConf d(nullptr);
        // Without a file: the search's own defaults.
        const char* defaults[][2] = {{"mask_type", "0"}, {"mask_th", "0.1"}, {"bt_threshold", "0.9"},
                                     {"nc", "3"},        {"eTh", "0.001"},   {"max_iter", "10"},
                                     {"beta", "0.3"},    {"optimization_method", "0"}, {"max_roi", "3"}};
        // Entries are looked up by their key in the settings file, so this test does not depend on
        // grid positions.
        for (auto& kv : defaults) QCOMPARE(d.entry(QLatin1String(kv[0]))->text(), QLatin1String(kv[1]));
        d.entry(QStringLiteral("nc"))->setText(QStringLiteral("4"));
        d.entry(QStringLiteral("beta"))->setText(QStringLiteral("0.75"));
        QVERIFY(d.save());
    }
    const QByteArray written = gt::readBytes(QStringLiteral("bma.configure"));
    // All nine keys are written in the order of the defaults table, not just the two that were
    // edited: nc is now 4 instead of 3 and beta 0.75 instead of 0.3.
    QCOMPARE(written, QByteArray("mask_type 0\nmask_th 0.1\nbt_threshold 0.9\nnc 4\neTh 0.001\nmax_iter 10\n"
                                 "beta 0.75\noptimization_method 0\nmax_roi 3\n"));
    // The search reads it back as written.
    BmaSettings s;
    std::string refused;
    QVERIFY(read_bma_settings(s, "bma.configure", refused));
    // nc is held as a character, so the comparison is with '4' and not with the number 4. This
    // fits the range the dialog accepts, 1 to 9, which is a single digit.
    QCOMPARE(s.nc, '4');
    QCOMPARE(s.beta, 0.75);
    QCOMPARE(s.max_roi, 3);
    // A newly opened dialog must show the saved 4, not the default 3.
    BmaConf again(nullptr);
    QCOMPARE(again.entry(QStringLiteral("nc"))->text(), QStringLiteral("4"));
}

void TestDialogs::bmaSettingsRefusesOutOfRange() {
    gt::ScratchDir scratch;
    // One line is enough to notice an unwanted save, since a save writes all nine keys.
    const QByteArray original("mask_type 0\n");
    gt::writeBytes(QStringLiteral("bma.configure"), original);
    // Each case gives the key, the text typed and the message. 10 is one above the limit of nc,
    // 1.5 lies above the range of a fraction, and x is no number at all; unlike the other settings
    // dialog, this one uses the same wording for a wrong kind and a wrong range.
    const char* cases[][3] = {
        {"nc", "10", "Error: nc of bma.configure must be a whole number from 1 to 9, not \"10\""},
        {"bt_threshold", "1.5", "Error: bt_threshold of bma.configure must be a number from 0 to 1, not \"1.5\""},
        {"optimization_method", "x", "Error: optimization_method of bma.configure must be a whole number from 0 to 1, not \"x\""},
    };
    for (auto& c : cases) {
        // A new dialog for each case keeps the bad entry of the previous one from causing the
        // message.
        BmaConf d(nullptr);
        d.show();
        d.entry(QLatin1String(c[0]))->setText(QLatin1String(c[1]));
        gt::ModalWatcher watcher;
        // save() is called directly and must report the refusal by its return value as well as in
        // the box, which the watcher closes so that the call can return.
        QVERIFY(!d.save());
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QLatin1String(c[2]));
        QVERIFY(d.isVisible());
    }
    QCOMPARE(gt::readBytes(QStringLiteral("bma.configure")), original);
}

// The macro supplies main() with the QApplication that widgets need. The .moc file is included
// after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
