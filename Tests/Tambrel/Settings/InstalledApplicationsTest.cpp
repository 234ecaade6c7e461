#include "Settings/InstalledApplications.h"

#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;
using Application = InstalledApplications::Application;

namespace {

void writeEntry(const QString& folder, const QString& relative, const QByteArray& contents)
{
    const QString path = folder + QStringLiteral("/applications/") + relative;
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(writeFile(path, contents));
}

} // namespace

TEST(InstalledApplicationsTest, ListsShownEntriesByNameWithTheirDesktopIds)
{
    QTemporaryDir user;
    QTemporaryDir system;
    writeEntry(user.path(), QStringLiteral("org.gnome.Evince.desktop"),
               "[Desktop Entry]\nType=Application\nName=Document Viewer\nName[de]=Dokumentenbetrachter\n");
    writeEntry(system.path(), QStringLiteral("org.gnome.Evince.desktop"),
               "[Desktop Entry]\nName=Older Viewer\n");
    writeEntry(system.path(), QStringLiteral("kde/org.kde.okular.desktop"),
               "[Desktop Entry]\nName = Okular\n");
    writeEntry(system.path(), QStringLiteral("helper.desktop"),
               "[Desktop Entry]\nName=Helper\nNoDisplay=true\n");
    writeEntry(system.path(), QStringLiteral("gone.desktop"), "[Desktop Entry]\nName=Gone\nHidden=true\n");
    writeEntry(system.path(), QStringLiteral("nameless.desktop"), "[Desktop Entry]\nExec=x\n");
    writeEntry(system.path(), QStringLiteral("actions.desktop"),
               "[Desktop Entry]\nName=alpha tool\n[Desktop Action new]\nName=New Window\nNoDisplay=true\n");
    writeEntry(system.path(), QStringLiteral("notes.txt"), "[Desktop Entry]\nName=Not an entry\n");

    const std::vector<Application> expected = {
        {QStringLiteral("actions"), QStringLiteral("alpha tool")},
        {QStringLiteral("org.gnome.Evince"), QStringLiteral("Document Viewer")},
        {QStringLiteral("kde-org.kde.okular"), QStringLiteral("Okular")},
    };
    EXPECT_EQ(
        InstalledApplications::list({user.path(), system.path(), user.path() + QStringLiteral("/none")}),
        expected);
}
