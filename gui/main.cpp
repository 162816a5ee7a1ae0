// zelta_gui: the desktop program.
#include <QApplication>

#include "MainWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status;
    {
        MainWindow window(nullptr);
        window.show();
        status = app.exec();
    }
    return status;
}
