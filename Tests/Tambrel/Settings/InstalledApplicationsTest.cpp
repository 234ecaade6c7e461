/*
 * Temporary folders are filled with desktop entries, and the tests compare what is read from them
 * with the expected identifiers and names. The picker is tested apart from the disk: it gets its
 * list by hand, the filter decides which rows exist, and a row carries its identifier in
 * Qt::UserRole until activation passes it to onPick. The last test joins the reading to
 * PrivacyPaneModel, which answers through a callback, so it waits for that answer after putting
 * the process environment back.
 */
#include "Settings/InstalledApplications.h"

#include "Settings/ApplicationPicker.h"
#include "Settings/PrivacyPaneModel.h"
#include "Settings/SettingsViewModel.h"
#include "SettingsTesting.h"

#include <QLineEdit>
#include <QListWidget>

#include <QDir>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;
using Application = InstalledApplications::Application;

namespace {

// Callers pass the data folder itself; the "applications" part is added here. A failed ASSERT_TRUE
// returns from this helper only, so the calling test is marked as failed but runs on.
void writeEntry(const QString& folder, const QString& relative, const QByteArray& contents)
{
    const QString path = folder + QStringLiteral("/applications/") + relative;
    // `relative` may name a subfolder, as "kde/org.kde.okular.desktop" does, and that folder has
    // to exist before the file is written.
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(writeFile(path, contents));
}

} // namespace

TEST(InstalledApplicationsTest, ListsShownEntriesByNameWithTheirDesktopIds)
{
    QTemporaryDir user;
    QTemporaryDir system;
    // Both folders hold this identifier. The user's folder comes first in the call below, so its
    // name wins over "Older Viewer", and the German name does not replace the plain one.
    writeEntry(user.path(), QStringLiteral("org.gnome.Evince.desktop"),
               "[Desktop Entry]\nType=Application\nName=Document Viewer\nName[de]=Dokumentenbetrachter\n");
    writeEntry(system.path(), QStringLiteral("org.gnome.Evince.desktop"),
               "[Desktop Entry]\nName=Older Viewer\n");
    // A subfolder becomes part of the identifier with a dash, giving "kde-org.kde.okular", and the
    // spaces around the equals sign are dropped.
    writeEntry(system.path(), QStringLiteral("kde/org.kde.okular.desktop"),
               "[Desktop Entry]\nName = Okular\n");
    writeEntry(system.path(), QStringLiteral("helper.desktop"),
               "[Desktop Entry]\nName=Helper\nNoDisplay=true\n");
    writeEntry(system.path(), QStringLiteral("gone.desktop"), "[Desktop Entry]\nName=Gone\nHidden=true\n");
    writeEntry(system.path(), QStringLiteral("nameless.desktop"), "[Desktop Entry]\nExec=x\n");
    // Keys count only in the [Desktop Entry] group: the action's NoDisplay does not hide this
    // entry, and its Name does not rename it.
    writeEntry(system.path(), QStringLiteral("actions.desktop"),
               "[Desktop Entry]\nName=alpha tool\n[Desktop Action new]\nName=New Window\nNoDisplay=true\n");
    writeEntry(system.path(), QStringLiteral("notes.txt"), "[Desktop Entry]\nName=Not an entry\n");

    // Sorted by name without regard to case. By character code "alpha tool" would come last, since
    // a lowercase "a" is 97 and "D" is 68.
    const std::vector<Application> expected = {
        {QStringLiteral("actions"), QStringLiteral("alpha tool")},
        {QStringLiteral("org.gnome.Evince"), QStringLiteral("Document Viewer")},
        {QStringLiteral("kde-org.kde.okular"), QStringLiteral("Okular")},
    };
    // The third folder does not exist; it adds nothing and does not spoil the rest.
    EXPECT_EQ(
        InstalledApplications::list({user.path(), system.path(), user.path() + QStringLiteral("/none")}),
        expected);
}

TEST(ApplicationPickerTest, FiltersByNameOrIdentifierAndHandsOnThePickedIdentifier)
{
    ApplicationPicker picker;
    QString picked;
    picker.onPick = [&](const QString& id) { picked = id; };
    picker.setApplications({{QStringLiteral("org.gnome.Evince"), QStringLiteral("Document Viewer")},
                            {QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC")}});
    ASSERT_EQ(picker.list().count(), 2);
    // Case does not matter to the filter: "keepass" finds "KeePassXC". The rows are rebuilt before
    // setText returns, as the next check reads them at once.
    picker.filter().setText(QStringLiteral("keepass"));
    // Only what the filter admits is listed, so a screen reader counts and reaches only that.
    ASSERT_EQ(picker.list().count(), 1);
    EXPECT_EQ(picker.list().item(0)->data(Qt::UserRole).toString(), QStringLiteral("org.keepassxc.KeePassXC"));
    picker.list().setCurrentRow(0);
    emit picker.list().itemActivated(picker.list().item(0));
    EXPECT_EQ(picked, QStringLiteral("org.keepassxc.KeePassXC"));
}

// Up and Down in the filter choose among the listed applications, as in a search field, passing
// over those the filter leaves out; the chosen row is the selected one, and the field and the list are
// named for a screen reader.
TEST(ApplicationPickerTest, TheArrowsInTheFilterChooseAListedApplication)
{
    ApplicationPicker picker;
    picker.setApplications({{QStringLiteral("alpha"), QStringLiteral("Alpha Editor")},
                            {QStringLiteral("beta"), QStringLiteral("Beta Browser")},
                            {QStringLiteral("gamma"), QStringLiteral("Gamma Editor")}});
    EXPECT_EQ(picker.filter().accessibleName(), QStringLiteral("Filter applications"));
    EXPECT_EQ(picker.list().accessibleName(), QStringLiteral("Applications"));
    // Joins every selected identifier, so a second selected row would show up as "alpha,beta" and
    // no selection as an empty string.
    const auto chosen = [&picker] {
        QStringList ids;
        for (const QListWidgetItem* item : picker.list().selectedItems()) {
            ids << item->data(Qt::UserRole).toString();
        }
        return ids.join(u',').toStdString();
    };
    // sendEvent delivers the key directly, so the filter needs neither a visible window nor the
    // keyboard focus.
    const auto key = [&picker](Qt::Key which) {
        QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
        QCoreApplication::sendEvent(&picker.filter(), &press);
    };
    key(Qt::Key_Down);
    EXPECT_EQ(chosen(), "alpha");
    key(Qt::Key_Down);
    EXPECT_EQ(chosen(), "beta");
    picker.filter().setText(QStringLiteral("editor")); // Beta Browser is left out now, and not chosen
    EXPECT_EQ(picker.list().count(), 2);
    EXPECT_EQ(chosen(), "");
    // The next choice is gamma, the first admitted application after beta in the full list, and
    // not alpha, the top row.
    key(Qt::Key_Down);
    EXPECT_EQ(chosen(), "gamma");
    key(Qt::Key_Down); // the last one stays
    EXPECT_EQ(chosen(), "gamma");
    key(Qt::Key_Up);
    EXPECT_EQ(chosen(), "alpha");
    // A row made current without choosing (the list taking the keyboard) is chosen too.
    picker.list().setCurrentItem(picker.list().item(1), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(chosen(), "gamma");
    // Emptying the filter keeps the choice.
    picker.filter().clear();
    EXPECT_EQ(picker.list().count(), 3);
    EXPECT_EQ(chosen(), "gamma");
}

TEST(PrivacyPaneApplicationsTest, TheListIsReadOffTheMainThreadFromTheDataFolders)
{
    QTemporaryDir data;
    writeEntry(data.path(), QStringLiteral("org.keepassxc.KeePassXC.desktop"),
               "[Desktop Entry]\nName=KeePassXC\n");
    // An unset variable is read as empty, and the XDG rules treat an empty one as unset, so
    // writing these values back is enough.
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // Points the system folders at a path that does not exist, so the machine's own applications
    // stay out of the result.
    qputenv("XDG_DATA_DIRS", (data.path() + QStringLiteral("/none")).toUtf8());
    StoreFixture files;
    auto preferences = makePreferences();
    auto store = files.makeStore();
    auto passwords = files.makePasswords();
    SettingsViewModel view;
    PrivacyPaneModel model(
        *preferences, *store, *passwords, view, [] {}, ProtectionChangeSteps{});
    // Empty until the callback runs, which tells "no answer yet" from an answer with no
    // applications.
    std::optional<std::vector<Application>> listed;
    model.loadInstalledApplications(
        [&](std::vector<Application> applications) { listed = std::move(applications); });
    // Restored before the answer is awaited, so the model has to take the folders from the
    // environment during the call. A later look would find the machine's folders.
    qputenv("XDG_DATA_HOME", home);
    qputenv("XDG_DATA_DIRS", dirs);
    ASSERT_TRUE(waitUntil([&] { return listed.has_value(); }));
    EXPECT_EQ(*listed, (std::vector<Application>{
                           {QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC")}}));
}
