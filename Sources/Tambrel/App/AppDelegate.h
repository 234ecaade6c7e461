#pragma once

#include "App/AppProfile.h"
#include "App/HistoryPanel.h"
#include "App/SettingsWindowManager.h"
#include "Archive/ArchiveProtectionMode.h"
#include "Shell/LaunchAtLoginManager.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;

namespace tambrel {

class AboutWindow;
class AccessibilityTrust;
class AppActions;
class AppPreferences;
class AppearanceCoordinator;
class ArchiveKeyProvider;
class ClipboardActions;
class ClipboardMonitor;
class ClipboardStore;
class DesktopWindows;
class EncryptedArchiveStore;
class GlobalHotKey;
class ImageTextRecognitionCoordinator;
class ImageTextRecognizer;
class KeyGrabber;
class KeySynthesizer;
class MainThreadScheduler;
class OTPImageImporter;
class Pasteboard;
struct PasswordListContext;
class PasswordManagerStore;
class PermissionReadinessWindowManager;
class SecretServiceLockWatcher;
class SettingsDomain;
class ShortcutRegistrationPolicy;
class StatusMenuController;
class UpdateController;
class Workspace;

// The desktop services the application runs on; owned by the caller (the program's main, or a
// test with in-memory ones) and outliving the delegate.
struct AppServices
{
    Pasteboard& pasteboard;
    Workspace& workspace;
    KeyGrabber& keyGrabber;
    AccessibilityTrust& trust;
    KeySynthesizer& keys;
    MainThreadScheduler& scheduler;
    ArchiveKeyProvider& archiveKeys;
    std::shared_ptr<const ImageTextRecognizer> recognizer;
    LaunchAtLoginManager loginItem;
    // Ends the event loop (QCoreApplication::quit in the program).
    std::function<void()> quit;
    // Said in the history panel's footer when some copies cannot be captured on this desktop.
    std::optional<QString> captureNotice{};
    // A Wayland desktop, where the window in front may be one the paste keystroke cannot reach.
    bool waylandSession = false;
    // What the window manager does with the panel and the settings window; none: Qt alone.
    DesktopWindows* desktopWindows = nullptr;
    // The application in front as capture's exclusions see it, when that differs from `workspace`
    // (a Wayland desktop, whose Wayland windows the paste keystroke cannot reach but exclusions
    // name): none means `workspace`.
    Workspace* captureWorkspace = nullptr;
    // Said in the Privacy settings when excluded applications are not recognized on this desktop.
    std::optional<QString> exclusionNotice{};
};

// Where the windows come from; each factory is optional and falls back to the application's own
// history panel and settings content.
struct AppWindows
{
    // The history panel, given the delegate's objects and the way to open the settings.
    std::function<std::unique_ptr<HistoryPanel>(ClipboardStore& store, ClipboardActions& actions,
                                                std::function<void()> openSettings,
                                                QList<QAction*> windowActions)>
        makeHistoryPanel;
    SettingsWindowManager::ViewFactory makeSettingsView;
    // Whether to put an item in the system tray.
    bool trayItem = true;
};

// The application's spine: builds every long-lived object in one fixed order at start-up, owns
// them for the life of the process, answers reopen and activation, and at termination stops
// capture and writes the history and the vault.
//
// Start-up order: presentation mode and quit policy, appearance, the application's commands, the
// password manager, the history store (both opened on their save queues, so that a key read
// waiting for the keyring never holds up start-up), the recognition queue, the
// clipboard monitor (starting from the clipboard's current change count: what is on the clipboard
// at launch is not captured), the history panel, the readiness window's owner, the update
// controller, the settings window's owner, the tray item, the global hot key, the login item, the
// shortcut, the setting subscriptions, capture, the password manager's access, retention, and the
// history panel unless launched with "--background".
//
// Main thread only.
class AppDelegate final : public QObject
{
    Q_OBJECT

public:
    AppDelegate(AppProfile profile, std::unique_ptr<SettingsDomain> settings, AppServices services,
                AppWindows windows = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Called once each step of start-up and shut-down begins, with the step's name.
    void setStepObserver(std::function<void(const QString&)> observer) { m_onStep = std::move(observer); }

    // Start-up, once.
    void applicationDidFinishLaunching();
    // How long the last writes of a quit wait for the keyring's key, all together; past it the
    // quit ends without the writes that still need it.
    static constexpr std::chrono::milliseconds keyringTimeAtQuit{300};

    // Shut-down, once; later calls do nothing.
    void applicationWillTerminate();
    // Another launch asked this copy to come forward: shows the history panel. Always true.
    bool applicationShouldHandleReopen();
    // The application came to the front: the Accessibility trust is read again.
    void applicationDidBecomeActive();
    // The clipboard's change notification: one poll right away (the periodic poll stays).
    void clipboardDidChange();
    // Capture changed on this desktop (it stopped): what the history panel's footer says about
    // copies that cannot be captured, from now on.
    void setCaptureNotice(std::optional<QString> captureNotice);

    void showSettings();
    // The "About Harnix" window, made on first use.
    void showAbout();
    [[nodiscard]] AboutWindow* aboutWindow() const { return m_aboutWindow.get(); }
    // The history panel, preserving its state when it (or the edit-before-use window) is on screen.
    void showHistoryPanel();

    // "Harnix: capturing clipboard changes" or "Harnix: clipboard capture is paused".
    [[nodiscard]] QString readyLine() const;

    [[nodiscard]] const AppProfile& profile() const { return m_profile; }
    [[nodiscard]] AppPreferences& preferences() { return *m_preferences; }
    // The history store and the password manager, each made on first use in the protection mode
    // of the setting (the keychain mode only for exactly "keychain").
    [[nodiscard]] ClipboardStore& store();
    [[nodiscard]] PasswordManagerStore& passwordStore();
    [[nodiscard]] ClipboardActions& actions() { return *m_actions; }
    [[nodiscard]] UpdateController& updateController();
    [[nodiscard]] ClipboardMonitor* monitor() const { return m_monitor.get(); }
    [[nodiscard]] ImageTextRecognitionCoordinator* imageTextRecognition() const
    {
        return m_recognition.get();
    }
    [[nodiscard]] HistoryPanel* historyPanel() const { return m_historyPanel.get(); }
    [[nodiscard]] SettingsWindowManager* settingsManager() const { return m_settingsManager.get(); }
    [[nodiscard]] PermissionReadinessWindowManager* permissionManager() const
    {
        return m_permissionManager.get();
    }
    [[nodiscard]] StatusMenuController* statusMenu() const { return m_statusMenu.get(); }
    [[nodiscard]] GlobalHotKey* hotKey() const { return m_hotKey.get(); }
    [[nodiscard]] ShortcutRegistrationPolicy* shortcutPolicy() const { return m_shortcutPolicy.get(); }
    [[nodiscard]] AppActions* appActions() const { return m_appActions.get(); }
    [[nodiscard]] bool hasTerminated() const { return m_terminated; }

    // The login item at start-up: nothing for the test profile; otherwise brought in line with the
    // setting, never switching back on an entry the desktop switched off (the setting then follows
    // the desktop). A failure goes to the status line.
    void reconcileLaunchAtLogin();
    // After a history import: recognition of the imported images and a forced history scan.
    void historyImported();

    // The status-line message when the login item cannot be changed.
    [[nodiscard]] static QString loginItemFailureMessage();

private:
    // The history panel's password lists: the full one, with the one-time-code imports it offers, and
    // the embedded card of one matching login or suggestion.
    QWidget* makePasswordList(const PasswordListContext& context, QWidget* parent);
    void step(const char* name);
    [[nodiscard]] ArchiveProtectionMode protectionMode() const;
    // Once the history and the vault are open: drops the record of a protection change that a
    // start has finished (see ProtectionChangeRecord).
    void settleProtectionChange();
    // A settings write that failed reaches the status line, and the tray item when no window is
    // open (the settings window shows its own alert).
    void settingsProblemChanged();
    [[nodiscard]] std::shared_ptr<EncryptedArchiveStore> archiveFiles();
    void openSettingsFromHistory();

    std::function<void(const QString&)> m_onStep;
    AppProfile m_profile;
    std::unique_ptr<AppPreferences> m_preferences;
    AppServices m_services;
    AppWindows m_windows;
    std::unique_ptr<ClipboardActions> m_actions;
    std::shared_ptr<EncryptedArchiveStore> m_archive;
    std::unique_ptr<ClipboardStore> m_store;
    std::unique_ptr<PasswordManagerStore> m_passwordStore;
    std::unique_ptr<UpdateController> m_updateController;
    std::unique_ptr<AppearanceCoordinator> m_appearance;
    std::unique_ptr<AppActions> m_appActions;
    std::unique_ptr<ImageTextRecognitionCoordinator> m_recognition;
    std::unique_ptr<ClipboardMonitor> m_monitor;
    std::unique_ptr<OTPImageImporter> m_otpImporter; // made with the first password list
    // Follows the keyring while the vault waits for its key; made when the vault is first closed.
    std::unique_ptr<SecretServiceLockWatcher> m_keyringWatcher;
    std::unique_ptr<HistoryPanel> m_historyPanel;
    std::unique_ptr<PermissionReadinessWindowManager> m_permissionManager;
    std::unique_ptr<SettingsWindowManager> m_settingsManager;
    std::unique_ptr<StatusMenuController> m_statusMenu;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    std::unique_ptr<ShortcutRegistrationPolicy> m_shortcutPolicy;
    std::unique_ptr<AboutWindow> m_aboutWindow;
    bool m_launched = false;
    bool m_terminated = false;
};

} // namespace tambrel
