// zelta_gui: the desktop program.
#include <QApplication>

#include "MainWindow.h"
#include "zeltaVersion.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelta_gui"));
    QApplication::setApplicationVersion(QStringLiteral(ZELTA_VERSION));
    int status;
    {
        // The inner scope destroys the window while app still exists, and status carries the event
        // loop's exit code past that point.
        MainWindow window(nullptr);
        window.show();
        status = app.exec();
    }
    return status;
}
