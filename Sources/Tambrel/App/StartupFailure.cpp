#include "App/StartupFailure.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace tambrel::StartupFailure {

bool showsWindow(bool backgroundLaunch, const QString& platformName)
{
    if (backgroundLaunch) {
        return false;
    }
    return platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal") &&
           !platformName.isEmpty();
}

QString windowTitle()
{
    return QStringLiteral("Harnix");
}

QString headline()
{
    return QStringLiteral("Harnix cannot start");
}

int report(const QString& message, bool backgroundLaunch)
{
    std::fprintf(stderr, "Harnix: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        !showsWindow(backgroundLaunch, QGuiApplication::platformName())) {
        return exitStatus;
    }
    QMessageBox box(QMessageBox::Critical, windowTitle(), headline(), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startupFailure"));
    QString sentence = message;
    if (!sentence.isEmpty()) {
        sentence[0] = sentence[0].toUpper();
    }
    box.setInformativeText(sentence);
    // Wide enough that a folder path is not broken into a column of short lines.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 380px; }"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
    return exitStatus;
}

} // namespace tambrel::StartupFailure
