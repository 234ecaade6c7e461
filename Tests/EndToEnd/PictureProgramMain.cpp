#include "PictureProgram.h"

#include "TestSupport/XTestEnvironment.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Starts an X server and openbox of its own, then takes the program's pictures into the folder
// named on the command line.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    tambrel::testing::XServer server;
    if (!server.start()) {
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    const std::unique_ptr<tambrel::testing::BackgroundProgram> windowManager =
        tambrel::testing::startWindowManager();
    if (!windowManager) {
        std::fprintf(stderr, "%s: openbox did not start\n", argv[0]);
        return 1;
    }
    return tambrel::endtoend::takePictures(QDir(QString::fromLocal8Bit(argv[1])).absolutePath()) ? 0 : 1;
}
