#pragma once

#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Shell/SettingsNavigation.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMainWindow;
class QWidget;

namespace tambrel {

class AppPreferences;
class ClipboardActions;
class ClipboardStore;
class DesktopWindows;
class PasswordManagerStore;
class SettingsToolbarController;
class SettingsWindow;
class UpdateController;

// What the settings window's content is built from, anew at every showing.
struct SettingsViewContext
{
    AppPreferences& preferences;
    ClipboardStore& store;
    PasswordManagerStore* passwords; // none only where no password manager exists (tests)
    ClipboardActions& actions;
    UpdateController& updater;
    SettingsNavigation& navigation;
    std::function<void()> reviewPermissions; // open the readiness window, forced
    std::function<void()> historyImported;   // after a successful history import
    std::function<void(SettingsPane)> selectedPaneChanged;
    // Switches the login item of this run on or off (the settings' "Open at Login").
    std::function<Expected<std::monostate, FileSystemError>(bool enabled)> setLoginItem;
    std::function<void()> showAbout; // opens the About window
};

// Owns the settings window: creates it once, opens it on the page remembered in the preferences,
// fills it with a new settings view at every showing and, when it closes, runs a one-shot
// hand-back (set by the history panel when settings were opened from there) and lets the
// application return to the background when no other window remains. The window keeps its size
// and place between runs, fitted to the screens of the run.
//
// Borrows everything in its context, which must outlive it. Main thread only.
class SettingsWindowManager final : public QObject
{
    Q_OBJECT

public:
    using ViewFactory = std::function<QWidget*(const SettingsViewContext&)>;

    // `makeView` builds the window's content; without one, a placeholder page is shown.
    // `windowActions` (settings, quit) are added to the window so their shortcuts work there.
    SettingsWindowManager(AppPreferences& preferences, ClipboardStore& store, PasswordManagerStore* passwords,
                          ClipboardActions& actions, UpdateController& updater,
                          std::function<void()> reviewPermissions, std::function<void()> historyImported,
                          ViewFactory makeView = {}, QList<QAction*> windowActions = {},
                          QObject* parent = nullptr);
    // The login item the settings switch changes (none: the switch changes no file).
    void setLoginItem(std::function<Expected<std::monostate, FileSystemError>(bool)> setLoginItem)
    {
        m_setLoginItem = std::move(setLoginItem);
    }
    // What the General pane's "About Harnix…" opens.
    void setShowAbout(std::function<void()> showAbout) { m_showAbout = std::move(showAbout); }
    // What the window manager does with the window (floating on a tiling desktop); none: Qt
    // alone. Must outlive the manager; set before the window is first shown.
    void setDesktopWindows(DesktopWindows* desktopWindows) { m_desktopWindows = desktopWindows; }
    ~SettingsWindowManager() override;

    // Opens or re-opens the window.
    void show();
    // Runs once after the window next closes (then forgotten).
    void setOnClose(std::function<void()> onClose) { m_onClose = std::move(onClose); }
    [[nodiscard]] bool hasPendingOnClose() const { return static_cast<bool>(m_onClose); }

    [[nodiscard]] SettingsNavigation& navigation() { return m_navigation; }
    [[nodiscard]] bool isWindowVisible() const;
    [[nodiscard]] QMainWindow* window() const;
    [[nodiscard]] SettingsToolbarController* toolbarController() const { return m_toolbarController.get(); }

    // Called by the window when it closes.
    void windowWillClose();
    // Remembers the window's frame (autosave name "TambrelSettingsWindow") while it is shown.
    void saveFrame();

private:
    void makeWindow();

    std::function<void()> m_onClose;
    AppPreferences& m_preferences;
    ClipboardStore& m_store;
    PasswordManagerStore* m_passwords;
    ClipboardActions& m_actions;
    UpdateController& m_updater;
    std::function<void()> m_reviewPermissions;
    std::function<void()> m_historyImported;
    ViewFactory m_makeView;
    std::function<Expected<std::monostate, FileSystemError>(bool)> m_setLoginItem;
    std::function<void()> m_showAbout;
    DesktopWindows* m_desktopWindows = nullptr;
    QList<QAction*> m_windowActions;
    SettingsNavigation m_navigation;
    std::unique_ptr<SettingsWindow> m_window;
    std::unique_ptr<SettingsToolbarController> m_toolbarController;
};

} // namespace tambrel
