/*
 * Checks how DesktopEntry turns raw system data into application identities: a process's
 * environment block, the text of a desktop file, a WM_CLASS value and a Wayland application id.
 * The first three tests pass bytes straight in and need no files. The last one builds a small data
 * directory and points XDG_DATA_HOME and XDG_DATA_DIRS at it, then puts both variables back, since
 * they are shared by the whole test process.
 */
#include "Workspace/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// Lays the entries out as /proc/<pid>/environ does, with a null byte after each one, the last
// included.
QByteArray environment(std::initializer_list<const char*> entries)
{
    QByteArray block;
    for (const char* entry : entries) {
        block += entry;
        block += '\0';
    }
    return block;
}

} // namespace

TEST(DesktopEntryTest, FindsTheLaunchingDesktopFile)
{
    struct Case
    {
        const char* name;
        QByteArray environment;
        int64_t pid;
        std::optional<QString> id;
    };
    // The launch variables count when the recorded pid is the process's own: 4242 against 4242
    // gives the entry, 100 against 4242 means they were inherited from a parent and are dropped.
    // FLATPAK_ID has no pid beside it and is taken even when inherited launch variables are
    // present. The path must also end in .desktop, so b.txt gives nothing although its pid, 7,
    // matches.
    const std::vector<Case> cases = {
        {"launched by the desktop",
         environment({"HOME=/h", "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.gedit.desktop",
                      "GIO_LAUNCHED_DESKTOP_FILE_PID=4242"}),
         4242, QStringLiteral("org.gnome.gedit")},
        {"inherited from a terminal that was launched",
         environment({"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.Terminal.desktop",
                      "GIO_LAUNCHED_DESKTOP_FILE_PID=100"}),
         4242, std::nullopt},
        {"Flatpak", environment({"FLATPAK_ID=org.mozilla.firefox"}), 7, QStringLiteral("org.mozilla.firefox")},
        {"inherited, but a Flatpak", environment({"GIO_LAUNCHED_DESKTOP_FILE=/a/b.desktop", "GIO_LAUNCHED_DESKTOP_FILE_PID=1",
                                                  "FLATPAK_ID=com.example.App"}),
         7, QStringLiteral("com.example.App")},
        {"not a desktop file", environment({"GIO_LAUNCHED_DESKTOP_FILE=/a/b.txt", "GIO_LAUNCHED_DESKTOP_FILE_PID=7"}), 7,
         std::nullopt},
        {"nothing", QByteArray(), 7, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto launch = DesktopEntry::launchFromEnvironment(c.environment, c.pid);
        EXPECT_EQ(launch ? std::optional<QString>(launch->id) : std::nullopt, c.id) << c.name;
    }
}

TEST(DesktopEntryTest, ReadsTheEntryName)
{
    struct Case
    {
        QByteArray contents;
        std::optional<QString> name;
    };
    // The name must come from the [Desktop Entry] group, so the "New Window" of an action group
    // before it is passed over. The translated Name[de] does not stand in for Name, spaces around
    // key and value are dropped, and an empty value counts as no name.
    const std::vector<Case> cases = {
        {"[Desktop Entry]\nType=Application\nName[de]=Texteditor\nName=Text Editor\nExec=x\n", QStringLiteral("Text Editor")},
        {"# comment\n[Desktop Action new]\nName=New Window\n[Desktop Entry]\nName = Files \n", QStringLiteral("Files")},
        {"[Desktop Entry]\nName=\n", std::nullopt},
        {"[Other]\nName=X\n", std::nullopt},
        {"[Desktop Entry]\nName=Caf\xc3\xa9\n", QStringLiteral("Café")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntry::name(c.contents), c.name) << c.contents.constData();
}

TEST(DesktopEntryTest, ReadsTheWindowClass)
{
    // The lengths are given because a QByteArray made from a plain C string would end at the first
    // null byte. The value holds instance and class, 5 + 1 + 5 + 1 = 12 bytes here, and the class
    // is the part wanted.
    EXPECT_EQ(DesktopEntry::windowClass(QByteArray("gedit\0Gedit\0", 12)), QStringLiteral("Gedit"));
    // An empty class falls back to the instance name before it.
    EXPECT_EQ(DesktopEntry::windowClass(QByteArray("xterm\0\0", 7)), QStringLiteral("xterm"));
    EXPECT_EQ(DesktopEntry::windowClass(QByteArray()), std::nullopt);
}

TEST(DesktopEntryTest, MatchesAWaylandApplicationIdToItsEntry)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString applications = home.path() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    const auto write = [&](const QString& id, const QByteArray& contents) {
        QFile file(applications + u'/' + id + QStringLiteral(".desktop"));
        // Inside a lambda this returns from the lambda alone; the failure is still recorded, and
        // the test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    };
    write(QStringLiteral("foot"), "[Desktop Entry]\nName=Foot\n");
    write(QStringLiteral("Alacritty"), "[Desktop Entry]\nName=Alacritty\n");
    write(QStringLiteral("org.example.Viewer"), "[Desktop Entry]\nName=Viewer\nStartupWMClass=example-viewer\n");
    // Both values are kept before they are replaced. qgetenv gives a null array for an unset
    // variable and an empty one for a variable set to nothing, which the restore at the end tells
    // apart.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    // Points at a directory that does not exist, so entries installed on the machine cannot match.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(home.path() + QStringLiteral("/none")));

    struct Case
    {
        QString appId;
        std::optional<QString> id;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("foot"), QStringLiteral("foot")},
        {QStringLiteral("alacritty"), QStringLiteral("Alacritty")},          // case aside
        {QStringLiteral("example-viewer"), QStringLiteral("org.example.Viewer")}, // its window class
        {QStringLiteral("org.example.Missing"), std::nullopt},
        {QStringLiteral("../foot"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QString> path = DesktopEntry::locateForAppId(c.appId);
        // The located path is turned back into an id, so the expectation does not depend on the
        // temporary directory's name.
        EXPECT_EQ(path ? std::optional<QString>(DesktopEntry::idForPath(*path)) : std::nullopt, c.id)
            << c.appId.toStdString();
    }
    // Later tests in the same process read these variables too. One that was unset is removed
    // again, as setting it to an empty value would be a different state.
    for (const auto& [name, value] : {std::pair{"XDG_DATA_HOME", dataHome}, std::pair{"XDG_DATA_DIRS", dataDirs}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}
