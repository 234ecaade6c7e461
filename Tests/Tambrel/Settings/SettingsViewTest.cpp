/*
 * Works the real settings window on in-memory preferences and scratch archive files, then checks
 * what is on screen and what was stored. A test prepares the preferences and the store, calls
 * makeView, and reaches the panes through the view's pages, models and named child widgets. What
 * the window reports outwards goes through callbacks into counters and lists of the fixture, so
 * the fixture has to outlive the view. Changes run both ways: a click alters the preferences or
 * the store, and a value set there or on a model must show in the open window. Where a check
 * depends on deferred work such as layout, painting or a finished transfer, the test runs the
 * event loop first.
 */
#include "Settings/SettingsView.h"

#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Clipboard/MemoryPasteboard.h"
#include "Keyboard/KeySynthesizer.h"
#include "Settings/CombinedAccessibleGroup.h"
#include "Settings/ExactPositiveIntegerField.h"
#include "Settings/GeneralPane.h"
#include "Settings/HistoryPane.h"
#include "Settings/HistoryPaneModel.h"
#include "Settings/PrivacyPane.h"
#include "Settings/PrivacyPaneModel.h"
#include "Settings/SettingsViewModel.h"
#include "Settings/ShortcutsPane.h"
#include "Settings/ShortcutsPaneModel.h"
#include "SettingsTesting.h"
#include "Shell/AppearanceCoordinator.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Shell/JsonFileSettingsDomain.h"
#include "Shell/SettingsNavigation.h"
#include "Shell/ShortcutRecorder.h"
#include "Shell/RecorderButton.h"
#include "Shell/UpdateController.h"
#include "Style/BrelStyle.h"
#include "Style/KeyCap.h"

#include <cmath>

#include <QApplication>
#include <QButtonGroup>
#include <QImage>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <QAccessible>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Grants the permission without asking the system, so the results don't depend on the rights of
// the machine that runs the tests.
class GrantedTrust final : public AccessibilityTrust
{
public:
    bool isTrusted() override { return true; }
};

// Finds a button by its exact text; an ampersand that marks a mnemonic would count as part of it.
// The result is null when no button matches, so it has to be checked wherever the title itself is
// in question.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

// StoreFixture is a base class, so its archive, clock, sleeper and scheduler exist before the
// member initialisers call makeStore() and makePasswords(). Among the members the order of
// declaration counts too: the actions are built from the pasteboard and the trust, which therefore
// stand above them.
class SettingsViewTest : public ::testing::Test, public StoreFixture
{
protected:
    SettingsViewTest()
        : preferences(makePreferences()), store(makeStore()), passwords(makePasswords()),
          actions(pasteboard, trust, scheduler)
    {
    }

    // Opens the window on the given pane. Each call replaces the navigation, and an earlier view
    // was handed the old one, so a test that opens a second window resets the first before it
    // calls this again.
    std::unique_ptr<SettingsView> makeView(SettingsPane first)
    {
        navigation = std::make_unique<SettingsNavigation>(first);
        // The review, import and about callbacks have the same shape: two of them swapped would
        // still compile and only count in the wrong place. The view gets the objects the fixture
        // holds at this moment, which is why a test that swaps the preferences or the store does
        // so beforehand.
        auto view = std::make_unique<SettingsView>(
            *preferences, *store, *passwords, actions, updater, [this] { ++reviews; }, [this] { ++imports; },
            [this](SettingsPane pane) { reported.push_back(pane); }, *navigation,
            [this](bool enabled) -> GeneralPaneModel::LoginItemResult {
                // Only notes what was asked for, so the login item of the machine stays as it is.
                loginItem.push_back(enabled);
                return std::monostate{};
            },
            [this] { ++abouts; });
        // Showing the window makes it report its first pane, so `reported` already holds one entry
        // when this returns.
        view->show();
        return view;
    }

    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<ClipboardStore> store;
    std::unique_ptr<PasswordManagerStore> passwords;
    MemoryPasteboard pasteboard;
    GrantedTrust trust;
    ClipboardActions actions;
    UpdateController updater;
    std::unique_ptr<SettingsNavigation> navigation;
    // The panes in the order they were reported, the one shown at opening first.
    std::vector<SettingsPane> reported;
    // One entry for each request, so a repeated call shows up as well as a wrong value.
    std::vector<bool> loginItem;
    int reviews = 0;
    int imports = 0;
    int abouts = 0;
};

} // namespace

TEST_F(SettingsViewTest, ChoosingAPaneStoresItAndReportsItOnce)
{
    auto view = makeView(SettingsPane::general);
    EXPECT_EQ(reported, (std::vector<SettingsPane>{SettingsPane::general})); // on appear
    EXPECT_NE(qobject_cast<GeneralPane*>(view->pages().currentWidget()), nullptr);
    // The change comes from the navigation, not from a click in the window. The stored id, the
    // report and the page in front must all follow without a turn of the event loop.
    navigation->setSelection(SettingsPane::privacy);
    EXPECT_EQ(preferences->selectedSettingsTabID(), QStringLiteral("privacy"));
    // Comparing the whole list also catches a pane that is reported twice.
    EXPECT_EQ(reported, (std::vector<SettingsPane>{SettingsPane::general, SettingsPane::privacy}));
    EXPECT_NE(qobject_cast<PrivacyPane*>(view->pages().currentWidget()), nullptr);
}

TEST_F(SettingsViewTest, TheSettingsAlertShowsTheMessageUntilOKAndANewViewStartsWithout)
{
    auto view = makeView(SettingsPane::general);
    // Setting the message on the view model is enough to raise the alert, and OK must clear it
    // there too, not just close the box.
    view->viewModel().setLaunchError(QStringLiteral("Harnix could not update the login item."));
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(view->alert()->text(), QStringLiteral("Harnix could not update the login item."));
    ASSERT_NE(buttonTitled(view->alert(), QStringLiteral("OK")), nullptr);
    buttonTitled(view->alert(), QStringLiteral("OK"))->click();
    EXPECT_FALSE(view->viewModel().launchError());

    view->viewModel().setLaunchError(QStringLiteral("again"));
    // The window goes while its alert is still open. The message belongs to this view's own model,
    // so the next view starts without it.
    view.reset();
    auto reopened = makeView(SettingsPane::general);
    EXPECT_FALSE(reopened->viewModel().launchError());
    EXPECT_EQ(reopened->alert(), nullptr);
}

TEST_F(SettingsViewTest, AProblemOfTheSettingsStorageIsOneAlertAtTheNextOpeningOrAtOnce)
{
    // The settings file could not be read at start: the first opening of the window says so, once.
    auto domain = std::make_unique<InMemorySettingsDomain>();
    // Taken before the domain is moved into the preferences. The move hands over the pointer and
    // leaves the object where it is, so the reference stays good for as long as these preferences
    // live.
    InMemorySettingsDomain& storage = *domain;
    const QString reset =
        JsonFileSettingsDomain::resetMessage(QStringLiteral("/nowhere/com.pelgrove.Tambrel.json.corrupt-1"));
    storage.setProblem(reset);
    preferences = std::make_unique<AppPreferences>(std::move(domain));
    auto view = makeView(SettingsPane::general);
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->text(), reset);
    buttonTitled(view->alert(), QStringLiteral("OK"))->click();
    view.reset();
    // The same preferences still stand behind this second window, so the missing alert shows that
    // the problem was marked as told and not merely lost with the first view. Opening on another
    // pane shows that the alert isn't tied to one.
    view = makeView(SettingsPane::history);
    EXPECT_EQ(view->alert(), nullptr);

    // A write that fails while the window is open is an alert at once.
    const QString failed = JsonFileSettingsDomain::saveFailedMessage(QStringLiteral("Read-only file system"));
    storage.setProblem(failed);
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->text(), failed);
}

TEST_F(SettingsViewTest, TheTransferPromptPresentsTheSheetAndItsSubmitStartsTheRun)
{
    // One clip, so that there is something to export and the final message has a known count.
    store->ingest(capturedClip(QStringLiteral("alpha")), 0);
    auto view = makeView(SettingsPane::history);
    const QString path = scratch.path() + QStringLiteral("/out.tambrel-history");
    // The prompt is set with a path already chosen, which skips the file dialog and starts at the
    // password sheet.
    view->viewModel().setHistoryTransferPrompt(HistoryTransferPrompt::exportTo(path));
    ASSERT_NE(view->sheet(), nullptr);
    QTest::keyClicks(&view->sheet()->passwordField(), QStringLiteral("long enough"));
    QTest::keyClicks(view->sheet()->confirmationField(), QStringLiteral("long enough"));
    view->sheet()->mainButton().click();
    // No event loop has run since the click, so it is the submit itself that takes the prompt and
    // the sheet away, not the end of the export.
    EXPECT_FALSE(view->viewModel().historyTransferPrompt());
    EXPECT_EQ(view->sheet(), nullptr);
    // The result arrives through the event loop. The fixture's store uses the fewest key
    // derivation rounds the codec accepts, which keeps this wait short.
    ASSERT_TRUE(waitUntil([&] { return view->viewModel().historyTransferMessage().has_value(); }));
    EXPECT_TRUE(view->viewModel().historyTransferMessage()->startsWith(QStringLiteral("Exported 1 clips")));
}

TEST_F(SettingsViewTest, TheClearAllAlertRemovesFavouritesOnlyWhenConfirmed)
{
    // The clip is made a favourite because that is the kind a milder clearing would keep: an empty
    // list at the end then proves that favourites go too.
    store->toggleFavorite(store->ingest(capturedClip(QStringLiteral("kept")), 0));
    auto view = makeView(SettingsPane::history);
    view->historyModel().requestClearAll();
    ASSERT_NE(view->alert(), nullptr);
    // Cancelling has to take back the request flag as well as leave the clip alone, or the second
    // request below would find the flag still set.
    view->alert()->escapeButton()->click(); // "Cancel"
    EXPECT_FALSE(view->viewModel().confirmClearAll());
    EXPECT_EQ(store->items().size(), 1u);
    view->historyModel().requestClearAll();
    ASSERT_NE(view->alert(), nullptr);
    ASSERT_NE(buttonTitled(view->alert(), QStringLiteral("Clear All")), nullptr);
    buttonTitled(view->alert(), QStringLiteral("Clear All"))->click();
    EXPECT_TRUE(store->items().empty());
}

// With fresh preferences clips are kept forever and the days field is hidden. Switching that off
// stores 30 days and brings the field up with the same number. An empty history blocks the export
// but not the import.
TEST_F(SettingsViewTest, HistoryPaneFieldsFollowTheirSwitches)
{
    auto view = makeView(SettingsPane::history);
    auto* pane = qobject_cast<HistoryPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->keepForeverToggle().isChecked());
    // isVisibleTo() asks whether the field would show if the pane did, so the answer depends on
    // the field's own state and not on the window's.
    EXPECT_FALSE(pane->retentionField().isVisibleTo(pane));
    pane->keepForeverToggle().click();
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences->retentionDays(), 30);
    EXPECT_TRUE(pane->retentionField().isVisibleTo(pane));
    EXPECT_EQ(pane->retentionField().lineEdit().text(), QStringLiteral("30"));
    EXPECT_FALSE(pane->exportButton().isEnabled()); // empty history
    EXPECT_TRUE(pane->importButton().isEnabled());
    EXPECT_EQ(pane->clipCount().text(), QStringLiteral("0 clips"));
}

TEST_F(SettingsViewTest, HistoryPaneNamesUnreadableFilesSetAsideUntilTheyHaveBeenSeen)
{
    // A damaged archive is set aside when the history opens; the History pane names where it was
    // kept until the user has looked at the pane, and the next clip takes the sentence away.
    ASSERT_TRUE(
        archive->save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::localFile).ok());
    // Opening for writing empties the file that was just saved, so none of the valid archive
    // remains: the store will find 160 bytes of plain text (20 characters, 8 times).
    QFile damaged(archive->localArchiveURL);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray("not a sealed archive").repeated(8));
    // Closed before the store reads it, so that buffered bytes have reached the file.
    damaged.close();
    // The fixture's own store was opened before this archive was saved. Only a new one meets the
    // damaged file at its opening and has a message to give.
    store = makeStore();
    const std::optional<QString> message = store->unreadableFilesMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->contains(QStringLiteral("history-corrupt-"))) << message->toStdString();

    auto view = makeView(SettingsPane::general);
    // The History pane already exists, with its text filled in, while General is in front. Being
    // built is therefore not the same as having been seen, and the test depends on that
    // difference.
    auto* pane = view->findChild<HistoryPane*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->filesMessage().text(), *message);
    // Not on screen yet: a clip leaves it.
    store->ingest(settledClip(QStringLiteral("first")), 0);
    EXPECT_EQ(store->unreadableFilesMessage(), message);

    // From here the pane is really on screen, which is what allows the next clip to take the
    // message away.
    navigation->setSelection(SettingsPane::history);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->pages().currentWidget(), pane);
    EXPECT_TRUE(pane->filesMessage().isVisible());
    EXPECT_EQ(pane->filesMessage().text(), *message);
    store->ingest(settledClip(QStringLiteral("second")), 0);
    EXPECT_FALSE(store->unreadableFilesMessage().has_value());
    // The sentence must vanish without an error taking its place.
    EXPECT_FALSE(store->lastError().has_value());
    EXPECT_FALSE(pane->filesMessage().isVisibleTo(pane));
}

TEST_F(SettingsViewTest, GeneralPaneGreysTheMinutesFieldAndFollowsTheLoginSwitch)
{
    auto view = makeView(SettingsPane::general);
    auto* pane = qobject_cast<GeneralPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->inactivityField().lineEdit().text(), QStringLiteral("5"));
    // Switching the inactivity limit off greys the field but leaves its 5 in place, unlike the
    // retention field of the History pane, which is hidden.
    pane->inactivityToggle().click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane->inactivityField().isEnabled());
    EXPECT_EQ(pane->inactivityField().lineEdit().text(), QStringLiteral("5"));
    pane->launchAtLoginToggle().click();
    QCoreApplication::processEvents();
    // The switch starts out on, so one click must ask for `false`, and ask just once.
    EXPECT_EQ(loginItem, (std::vector<bool>{false}));
    EXPECT_FALSE(pane->checkNowButton().isEnabled()); // no updater on this system
    EXPECT_FALSE(pane->automaticChecksToggle().isEnabled());
    EXPECT_EQ(pane->trayIconToggle().text(), QStringLiteral("Show tray icon"));
    EXPECT_FALSE(pane->automaticDownloadsToggle().isEnabled());
    EXPECT_EQ(pane->appearanceCaption().text(), QStringLiteral("Follows the current system appearance."));
    // The buttons of the group carry the values of the enum as their ids, so a choice can be
    // looked up by its preference.
    pane->appearanceGroup().button(static_cast<int>(AppearancePreference::dark))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->appearanceCaption().text(), QStringLiteral("Overrides the system for Harnix only."));
}

TEST_F(SettingsViewTest, ShortcutsPaneResetsAndShowsTheMessageLine)
{
    // A shortcut other than the default, so that the reset has something to change.
    preferences->setShortcut(HotKeyConfiguration::shiftCommandV());
    auto view = makeView(SettingsPane::shortcuts);
    auto* pane = qobject_cast<ShortcutsPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    pane->resetButton().click();
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences->shortcut(), HotKeyConfiguration::optionShiftW());
    EXPECT_EQ(pane->recorder().button().text(), QStringLiteral("Alt+Shift+W"));
    EXPECT_FALSE(pane->messageLine().isVisibleTo(pane));
    // The message line shows the store's last error. It has to appear and disappear with the error
    // directly, since no events are processed between the setting and the checks.
    store->setLastError(QStringLiteral("Harnix could not register the shortcut."));
    EXPECT_TRUE(pane->messageLine().isVisibleTo(pane));
    EXPECT_EQ(pane->messageLine().text(), QStringLiteral("Harnix could not register the shortcut."));
    store->setLastError(std::nullopt);
    EXPECT_FALSE(pane->messageLine().isVisibleTo(pane));

    const std::vector<std::pair<QString, QString>> keys = {
        {QStringLiteral("Return"), QStringLiteral("Copy the selected clip")},
        {QStringLiteral("Alt+Return"), QStringLiteral("Edit text before copying")},
        {QStringLiteral("Esc"), QStringLiteral("Close the clipboard window")},
    };
    EXPECT_EQ(ShortcutsPaneModel::windowKeys(), keys);
    // Each key is drawn as the panel's footer draws its keys.
    QStringList caps;
    // Found by object name and then checked for type: a plain label under the same name would fail
    // here. Children come in the order they were added, so the texts below also prove the order of
    // the keys.
    for (QWidget* widget : pane->findChildren<QWidget*>(QStringLiteral("shortcutKeyCap"))) {
        const auto* cap = dynamic_cast<const KeyCap*>(widget);
        ASSERT_NE(cap, nullptr);
        caps << cap->text();
    }
    EXPECT_EQ(caps,
              (QStringList{QStringLiteral("Return"), QStringLiteral("Alt+Return"), QStringLiteral("Esc")}));

    // On a Wayland desktop the pane says to bind the desktop's own shortcut to the program.
    EXPECT_FALSE(ShortcutsPaneModel::desktopShortcutAdvice(false));
    // The advice for both kinds of desktop is tested through the argument, while the pane can only
    // be checked for the session the test runs in. The last check therefore ties the label to
    // WAYLAND_DISPLAY and holds under X11 and Wayland alike.
    const auto advice = ShortcutsPaneModel::desktopShortcutAdvice(true);
    ASSERT_TRUE(advice);
    EXPECT_TRUE(advice->contains(QStringLiteral("command Harnix"))) << advice->toStdString();
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("desktopShortcutAdvice")) != nullptr,
              !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

// The click only raises the question, and the switch keeps its old state until the change is done.
// This test takes the cancelled way, so neither the mark nor the stored mode may differ
// afterwards.
TEST_F(SettingsViewTest, PrivacyPaneKeyringSwitchWaitsForTheConfirmation)
{
    auto view = makeView(SettingsPane::privacy);
    auto* pane = qobject_cast<PrivacyPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    // The mark never moves before the change went through: not even for a moment, which a screen
    // reader would announce as "checked, not checked".
    int marks = 0;
    // isChecked() sees only where the switch ends up; counting the signals also catches a mark
    // that went on and straight off again.
    QObject::connect(&pane->keychainToggle(), &QCheckBox::toggled, [&marks] { ++marks; });
    pane->keychainToggle().click();
    EXPECT_FALSE(pane->keychainToggle().isChecked());
    EXPECT_EQ(marks, 0);
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->windowTitle(), QStringLiteral("Enable keyring protection?"));
    view->alert()->escapeButton()->click();
    EXPECT_FALSE(view->viewModel().confirmKeychain());
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("localFile"));
    EXPECT_FALSE(pane->scanButton().isEnabled()); // the password manager is off
    EXPECT_FALSE(pane->clearDelayField().isEnabled());
    // Exclusions are off in fresh preferences, so their list can't be edited until they are
    // switched on.
    EXPECT_FALSE(pane->exclusionEditor().isEnabled());
}

TEST_F(SettingsViewTest, PrivacyPaneSaysWhereOnlyX11ApplicationsCanBeExcluded)
{
    auto view = makeView(SettingsPane::privacy);
    view->resize(640, 580);
    view->show();
    // isVisible() is true only when the window and every parent are shown, so the window must be
    // on screen before the notice can be judged.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto* pane = qobject_cast<PrivacyPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    auto* notice = pane->findChild<QLabel*>(QStringLiteral("exclusionNotice"));
    ASSERT_NE(notice, nullptr);
    // A desktop that tells which window is in front (or X11): nothing to say.
    EXPECT_FALSE(notice->isVisible());

    // Set through the model, so the notice can be tested on a desktop where it wouldn't show by
    // itself.
    view->privacyModel().setExclusionNotice(PrivacyPaneModel::x11OnlyExclusionNotice());
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), PrivacyPaneModel::x11OnlyExclusionNotice());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("only X11 applications")));
    // Whole: wrapped within the page, every line given its height once the layout has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(notice->wordWrap());
    // A label wider than its page would be cut off at the side; one lower than the height its
    // wrapped text needs would lose its last lines. The two bounds together mean that the whole
    // text can be read.
    EXPECT_LE(notice->width(), pane->width());
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));

    view->privacyModel().setExclusionNotice(std::nullopt);
    EXPECT_FALSE(notice->isVisible());
}

// Scrolling can move pixels already painted and draw only the strip that comes free. Where a
// dimmed list is mixed with the page beneath it, that could leave traces of earlier positions, so
// the picture on screen is compared with a complete redraw.
TEST_F(SettingsViewTest, ScrollingTheDimmedExclusionListLeavesNothingBehind)
{
    QStringList excluded;
    // Forty lines are more than the editor can show at once, so it has room to scroll.
    for (int i = 0; i < 40; ++i) {
        excluded << QStringLiteral("org.example.Application%1").arg(i);
    }
    preferences->setExcludedBundleIDs(excluded.join(u'\n'));
    preferences->setPrivacyExclusionsEnabled(false);
    auto view = makeView(SettingsPane::privacy);
    view->resize(640, 580);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto* pane = qobject_cast<PrivacyPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    QPlainTextEdit& editor = pane->exclusionEditor();
    ASSERT_FALSE(editor.isEnabled());
    QScrollArea* page = pane->findChild<QScrollArea*>();
    // The editor may lie below the visible part of the page, and what isn't on screen can't be
    // compared.
    page->ensureWidgetVisible(&editor);
    QCoreApplication::processEvents();
    // Steps of 2 lines, 12 at most in all, leave much of the old text in view, which is where
    // leftovers would show. The events are processed after each step so that each position is
    // painted; otherwise the six would merge into one repaint.
    for (int step = 0; step < 6; ++step) {
        editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->value() + 2);
        QCoreApplication::processEvents();
    }
    // Without this the comparison would also pass for a list that never scrolled.
    ASSERT_GT(editor.verticalScrollBar()->value(), 0);

    // What the window shows (its backing store) is what drawing it afresh gives.
    const QRect area =
        QRect(editor.mapTo(view.get(), QPoint(0, 0)), editor.size())
            .intersected(QRect(page->viewport()->mapTo(view.get(), QPoint(0, 0)), page->viewport()->size()));
    // The area is the part of the editor inside the page's viewport. A sliver would make the
    // comparison meaningless, so more than 40 pixels of height are demanded.
    ASSERT_GT(area.height(), 40);
    // grabWindow() takes what is already on screen, whereas grab() makes the widgets paint
    // themselves again. Both copies use the same rectangle; it is in widget coordinates, which
    // match image pixels at a display scale of 1.
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(view->winId()).toImage().copy(area);
    const QImage fresh = view->grab().toImage().copy(area);
    ASSERT_EQ(shown.size(), fresh.size());
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            differing += shown.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0) << "pixels of earlier scroll positions left in the list";
}

// The exclusion list is a filled field with a border and room around its text; the storage figures
// are one element for assistive tools.
TEST_F(SettingsViewTest, TheExclusionEditorIsFilledAndBorderedAndTheStorageSummaryIsOneElement)
{
    {
        preferences->setPrivacyExclusionsEnabled(true);
        auto view = makeView(SettingsPane::privacy);
        auto* pane = qobject_cast<PrivacyPane*>(view->pages().currentWidget());
        ASSERT_NE(pane, nullptr);
        view->resize(640, 900);
        view->show();
        QCoreApplication::processEvents();
        QPlainTextEdit& editor = pane->exclusionEditor();
        const QImage shot = editor.grab().toImage();
        const QPalette colours = editor.palette();
        // Half way down, the row stays clear of the corners, where the left edge need not have the
        // plain border colour.
        const int middle = shot.height() / 2;
        // Left edge: the border; a few pixels in: the fill (the padding, before any text).
        EXPECT_EQ(QColor(shot.pixel(0, middle)).rgb(), colours.color(QPalette::Mid).rgb());
        EXPECT_EQ(QColor(shot.pixel(3, middle)).rgb(), colours.color(QPalette::Button).rgb());
        // The text area starts at 5 or further in, so the pixel at 3 sampled above lies between
        // border and text and can show nothing but the fill.
        EXPECT_GE(editor.viewport()->geometry().left(), 5);
    }
    {
        // The first view ended with its block, before makeView replaces the navigation it was
        // given.
        auto view = makeView(SettingsPane::history);
        auto* pane = qobject_cast<HistoryPane*>(view->pages().currentWidget());
        ASSERT_NE(pane, nullptr);
        QAccessibleInterface* summary = QAccessible::queryAccessibleInterface(&pane->storageSummary());
        ASSERT_NE(summary, nullptr);
        // With no children, a screen reader meets one element, so its name has to carry both the
        // figures and the explanation.
        EXPECT_EQ(summary->childCount(), 0);
        const QString name = summary->text(QAccessible::Name);
        EXPECT_TRUE(name.startsWith(QStringLiteral("0 clips, "))) << name.toStdString();
        EXPECT_TRUE(name.contains(QStringLiteral("Linked files stay"))) << name.toStdString();
    }
}

// Switching the appearance recolours the open window; the dimmed exclusion list dims its fill and
// border with its text (48 % over the page), in either appearance.
TEST_F(SettingsViewTest, TheOpenWindowFollowsTheAppearanceAndTheDimmedEditorDimsItsFillAndBorder)
{
    // The appearance belongs to the whole application. Its destructor puts it back even when an
    // ASSERT leaves the test early, and because it is declared before the view it runs after the
    // view is gone.
    struct SystemAfterwards
    {
        ~SystemAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
    } restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    preferences->setPrivacyExclusionsEnabled(true);
    auto view = makeView(SettingsPane::privacy);
    auto* pane = qobject_cast<PrivacyPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    view->resize(640, 900);
    QCoreApplication::processEvents();
    QPlainTextEdit& editor = pane->exclusionEditor();
    // Allows 3 of 255 per channel for rounding when colours are mixed: 100 against 103 passes, 100
    // against 104 does not.
    const auto near = [](const QColor& shown, const QColor& expected) {
        return std::abs(shown.red() - expected.red()) <= 3 &&
               std::abs(shown.green() - expected.green()) <= 3 &&
               std::abs(shown.blue() - expected.blue()) <= 3;
    };
    const auto describe = [](const QColor& color) { return color.name().toStdString(); };
    // The most opaque pixel of the pane's symbol.
    const auto symbolColour = [&] {
        const QImage image = pane->findChild<QLabel*>(QStringLiteral("paneSymbol"))->pixmap().toImage();
        // Starts at alpha 0, so the first pixel with any ink replaces it. The smooth edges of the
        // symbol are partly transparent, and the pixel with the highest alpha gives the drawing
        // colour most exactly.
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() > strongest.alpha()) {
                    strongest = image.pixelColor(x, y);
                }
            }
        }
        return strongest;
    };
    // Dark comes first because the window was opened in light: each round is then a real change
    // made to an open window.
    for (const AppearancePreference next : {AppearancePreference::dark, AppearancePreference::light}) {
        AppearanceCoordinator::applyToApplication(next);
        for (const bool enabled : {true, false}) {
            preferences->setPrivacyExclusionsEnabled(enabled);
            QCoreApplication::processEvents();
            ASSERT_EQ(editor.isEnabled(), enabled);
            // The expected colours come from the application's palette, not the editor's, so the
            // editor is measured against something it can't alter itself.
            const QPalette colours = QApplication::palette();
            const QColor page = colours.color(QPalette::Window);
            // A disabled editor counts for 48 % and the page for the rest: a channel of 100 over a
            // page of 200 should come out near 152 (48 + 104). Enabled, the weight of 1 leaves the
            // plain colour.
            const double weight = enabled ? 1.0 : 0.48;
            // The window's picture: the editor's colours as they lie over the page.
            const QImage shot =
                view->grab(QRect(editor.mapTo(view.get(), QPoint(0, 0)), editor.size())).toImage();
            const int middle = shot.height() / 2;
            const QColor border = BrelStyle::blended(page, weight, colours.color(QPalette::Mid));
            const QColor fill = BrelStyle::blended(page, weight, colours.color(QPalette::Button));
            EXPECT_TRUE(near(shot.pixelColor(0, middle), border))
                << int(next) << enabled << describe(shot.pixelColor(0, middle)) << " " << describe(border);
            EXPECT_TRUE(near(shot.pixelColor(3, middle), fill))
                << int(next) << enabled << describe(shot.pixelColor(3, middle)) << " " << describe(fill);
        }
        // The symbol is a finished picture and doesn't follow a palette by itself, so this shows
        // that the pane draws it anew. It stands outside the inner loop because the exclusion
        // switch has no part in it.
        EXPECT_TRUE(
            near(symbolColour(), BrelStyle::accentSoft(BrelAppearance{QApplication::palette(), false})))
            << int(next) << describe(symbolColour());
    }
}

// About is reachable from the settings window, so desktops without a tray reach it too.
TEST_F(SettingsViewTest, TheGeneralPaneOpensAbout)
{
    auto view = makeView(SettingsPane::general);
    auto* pane = qobject_cast<GeneralPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->aboutButton().text(), QStringLiteral("About Harnix…"));
    // The click reaches the callback directly, so the count is right on the next line without
    // processing events.
    pane->aboutButton().click();
    EXPECT_EQ(abouts, 1);
}

// The History pane draws its symbols from the application's drawings: the list before the clip
// count and the check circle before a transfer's result (no "✓" character, which depends on the
// font), and a divider parts the figures from the clear buttons.
TEST_F(SettingsViewTest, TheHistoryPaneShowsItsSymbolsAndTheStorageDivider)
{
    auto view = makeView(SettingsPane::history);
    view->resize(640, 1400);
    QCoreApplication::processEvents();
    auto* pane = qobject_cast<HistoryPane*>(view->pages().currentWidget());
    ASSERT_NE(pane, nullptr);
    // True only if the label exists and has a picture; a label with an empty pixmap counts as not
    // drawn.
    const auto drawn = [pane](const char* name) {
        const auto* label = pane->findChild<QLabel*>(QString::fromLatin1(name));
        return label != nullptr && !label->pixmap().isNull();
    };
    EXPECT_TRUE(drawn("clipCountSymbol"));
    auto* symbol = pane->findChild<QLabel*>(QStringLiteral("transferMessageSymbol"));
    ASSERT_NE(symbol, nullptr);
    EXPECT_FALSE(symbol->isVisibleTo(pane));
    // Set by hand, since only the display matters here and no import needs to run.
    view->viewModel().setHistoryTransferMessage(QStringLiteral("Imported 3 new"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(symbol->isVisibleTo(pane));
    EXPECT_TRUE(drawn("transferMessageSymbol"));
    EXPECT_EQ(pane->transferMessage().text(), QStringLiteral("Imported 3 new"));

    auto* divider = pane->findChild<QFrame*>(QStringLiteral("storageDivider"));
    ASSERT_NE(divider, nullptr);
    QPushButton* clear = nullptr;
    for (QPushButton* button : pane->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Clear non-favorites")) {
            clear = button;
        }
    }
    ASSERT_NE(clear, nullptr);
    // Heights are taken in the pane's coordinates. The three widgets may sit in different parents,
    // and their own y values couldn't be compared.
    const auto top = [pane](const QWidget* widget) { return widget->mapTo(pane, QPoint(0, 0)).y(); };
    EXPECT_LT(top(&pane->storageSummary()), top(divider));
    EXPECT_LT(top(divider), top(clear));
}

TEST_F(SettingsViewTest, ANewAlertAnswersTheOpenOneAsCancelled)
{
    auto view = makeView(SettingsPane::history);
    view->historyModel().requestClearAll();
    // Arrives while the question about clearing is still open. One alert shows at a time, so the
    // question is dropped and must count as answered with no.
    view->viewModel().setLaunchError(QStringLiteral("Another history transfer is already in progress."));
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->windowTitle(), QStringLiteral("Settings"));
    EXPECT_FALSE(view->viewModel().confirmClearAll()); // so asking again shows the question again
    buttonTitled(view->alert(), QStringLiteral("OK"))->click();
    view->historyModel().requestClearAll();
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->windowTitle(), QStringLiteral("Clear all clipboard history?"));
}

TEST_F(SettingsViewTest, TheSamePaneAnnouncedAgainIsNoChange)
{
    auto view = makeView(SettingsPane::history);
    // The list already holds History from the opening, and choosing it again must add nothing. A
    // second entry would mean that the view reports each announcement and not each change.
    navigation->setSelection(SettingsPane::history);
    EXPECT_EQ(reported, (std::vector<SettingsPane>{SettingsPane::history}));
}

// "Clear all…" is labelled in a red that reads on its button in each appearance: pure red stands at
// about 3.5:1 on a light grey button and 2:1 on a dark one; the open pane follows a change of
// appearance.
TEST_F(SettingsViewTest, ClearAllIsLabelledInARedThatReadsOnItsButtonInEachAppearance)
{
    // Puts the application's appearance back however the test ends, so later tests don't inherit
    // the dark one.
    struct SystemAfterwards
    {
        ~SystemAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
    } restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    auto view = makeView(SettingsPane::history);
    QCoreApplication::processEvents();
    QPushButton* clearAll = nullptr;
    for (QPushButton* button : view->findChildren<QPushButton*>()) {
        // Matched by its visible text, which ends in the single character "…" and not in three
        // dots.
        if (button->text() == QStringLiteral("Clear all…")) {
            clearAll = button;
        }
    }
    ASSERT_NE(clearAll, nullptr);
    QColor lightLabel;
    // Light has to come first: its colour is stored in that round and compared in the dark one.
    for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
        AppearanceCoordinator::applyToApplication(appearance);
        QCoreApplication::processEvents();
        const QColor label = clearAll->palette().color(QPalette::ButtonText);
        const QColor button = clearAll->palette().color(QPalette::Button);
        if (appearance == AppearancePreference::light) {
            lightLabel = label;
        } else {
            EXPECT_NE(label, lightLabel) << "the label follows the appearance";
        }
        // Red must lead the stronger of the other channels by more than 0.2 on a scale of 0 to 1.
        // A label of 200, 40, 40 passes (0.78 against 0.36), while 200, 160, 150 fails (0.78
        // against 0.83), so good contrast can't be bought with a washed-out colour.
        EXPECT_GT(label.redF(), std::max(label.greenF(), label.blueF()) + 0.2) << "still a red";
        // 4.5 to 1 is the contrast that the WCAG accessibility guidelines ask for in text of
        // normal size at level AA.
        EXPECT_GE(BrelStyle::contrastRatio(label, button), 4.5)
            << label.name().toStdString() << " on " << button.name().toStdString();
    }
}
