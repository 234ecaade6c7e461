/*
 * Builds the texts of the About window, looking the sentences up in Qt's translations at each call
 * and filling in the version and folders the model holds.
 */
#include "App/AboutModel.h"

#include <QCoreApplication>

namespace tambrel {
namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("Harnix", source);
}

} // namespace

QString AboutModel::windowTitle()
{
    return text("About Harnix");
}

QString AboutModel::name()
{
    return QStringLiteral("Harnix");
}

QString AboutModel::description()
{
    return text("Keeps an encrypted, searchable history of what you copy, and a password vault.");
}

QString AboutModel::licence()
{
    return text("Copyright © the Harnix authors. All rights reserved.");
}

QString AboutModel::versionLine() const
{
    return text("Version %1").arg(version);
}

std::vector<AboutModel::Row> AboutModel::folders() const
{
    // The window shows its rows in this order, and an empty folder still gives a row.
    return {{text("History"), historyFolder}, {text("Settings"), settingsFolder}};
}

} // namespace tambrel
