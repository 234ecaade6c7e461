/*
 * Describes the tray menu as plain data, computed from two flags without keeping state, so the
 * caller must ask again after either changes.
 */
#include "App/StatusMenuModel.h"

#include <QCoreApplication>

namespace tambrel::StatusMenuModel {
namespace {

// Free functions have no QObject::tr, so the lookup names its context, "Harnix", itself.
QString tr(const char* text)
{
    return QCoreApplication::translate("Harnix", text);
}

} // namespace

// The vector's order is the menu's order. The toggle names what a click will do: while capturing
// it reads "Pause Capture".
std::vector<Entry> entries(bool captureEnabled, bool canCheckForUpdates)
{
    return {
        {Command::open, tr("Open Harnix"), QString(), true},
        {Command::toggleCapture, captureEnabled ? tr("Pause Capture") : tr("Resume Capture"), QString(),
         true},
        {Command::separator, QString(), QString(), true},
        {Command::settings, tr("Settings…"), QStringLiteral("Ctrl+,"), true},
        {Command::checkForUpdates, tr("Check for Updates…"), QString(), canCheckForUpdates},
        {Command::clearNonFavorites, tr("Clear Non-Favorites"), QString(), true},
        {Command::separator, QString(), QString(), true},
        {Command::about, tr("About Harnix"), QString(), true},
        {Command::quit, tr("Quit Harnix"), QStringLiteral("Ctrl+Q"), true},
    };
}

QString iconDescription(bool captureEnabled)
{
    return captureEnabled ? tr("Harnix is capturing") : tr("Harnix capture is paused");
}

} // namespace tambrel::StatusMenuModel
