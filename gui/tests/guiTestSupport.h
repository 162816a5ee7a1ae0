// Helpers of the desktop program's tests: a scratch working directory, the
// reference study, files read back as bytes, the widget in a grid cell,
// standard output captured at the descriptor, and a watcher that answers
// the modal dialogs (message boxes, file dialogs) a slot opens.
#ifndef ZELTA_GUI_TEST_SUPPORT_H
#define ZELTA_GUI_TEST_SUPPORT_H

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLayoutItem>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

namespace gt {

// Drops the offscreen platform's warning about size hints, which every
// dialog shown there gives; every other message goes to the test log.
inline QtMessageHandler& previousMessageHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}
inline void quietOffscreenWarnings() {
    previousMessageHandler() = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains(QLatin1String("propagateSizeHints"))) return;
            if (previousMessageHandler()) previousMessageHandler()(type, context, message);
        });
}

// With ZELTA_SCREENSHOT_DIR set, saves a picture of `widget` there as
// `name`; true when not asked or saved.
inline bool saveScreenshotIfAsked(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("ZELTA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return true;
    widget->show();
    QApplication::processEvents();
    return widget->grab().save(QDir(dir).filePath(name));
}

// A fresh directory that is the working directory while the object lives.
class ScratchDir {
public:
    ScratchDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScratchDir() { QDir::setCurrent(previous_); }
    QString path() const { return dir_.path(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Copies the reference study (20 subjects, an 8 x 4 x 1 lattice) into `dir`.
inline bool copyReferenceStudy(const QString& dir = QDir::currentPath()) {
    const QDir from(QStringLiteral(ZELTA_SOURCE_DIR "/tests/data/reference"));
    const QStringList files = from.entryList(QDir::Files);
    if (files.isEmpty()) return false;
    for (const QString& f : files) {
        const QString target = QDir(dir).filePath(f);
        QFile::remove(target);
        if (!QFile::copy(from.filePath(f), target)) return false;
    }
    return true;
}

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// The widget at (row, column) of a dialog's grid layout, or nullptr.
inline QWidget* cell(QWidget* dialog, int row, int column) {
    QGridLayout* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid) return nullptr;
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

template <typename W>
W* cellAs(QWidget* dialog, int row, int column) {
    return qobject_cast<W*>(cell(dialog, row, column));
}

// Everything written to standard output (descriptor 1: C stdio and the
// iostreams alike) between construction and text().
class StdoutCapture {
public:
    StdoutCapture() {
        std::cout.flush();
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture() { restore(); }
    QByteArray text() {
        restore();
        QByteArray out;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, static_cast<qsizetype>(n));
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::cout.flush();
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Answers every modal dialog that comes up while the object lives: a
// message box is recorded (title and text) and closed; a file dialog is
// handed to `onFileDialog` (rejected when there is none).
class ModalWatcher {
public:
    struct Box {
        QString title;
        QString text;
    };

    ModalWatcher() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    QList<Box> boxes;
    std::function<void(QFileDialog*)> onFileDialog;

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back({box->windowTitle(), box->text()});
            box->done(QMessageBox::Ok);
        } else if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
            if (onFileDialog)
                onFileDialog(fd);
            else
                fd->reject();
        }
    }
    QTimer timer_;
};

}  // namespace gt

#endif
