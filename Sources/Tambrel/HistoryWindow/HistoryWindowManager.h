#pragma once

#include "Foundation/Clock.h"
#include "HistoryWindow/HistoryView.h"
#include "HistoryWindow/ThumbnailCache.h"
#include "Workspace/DesktopWindows.h"
#include "Workspace/Workspace.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tambrel {

class AppPreferences;
class ClipboardActions;
class ClipboardStore;
class EditBeforeUseWindowManager;
class HistoryToolbarController;
class HistoryViewModel;
class KeySynthesizer;
class MainThreadScheduler;
class PasswordManagerStore;

// The history panel's window: closing it only hides it, and losing the focus is reported. It keeps
// to what the desktop does with it while it is shown: a showing the window manager withdraws is
// mapped again, and the desktop's focus makes it active (see the definitions).
class HistoryWindow final : public QMainWindow
{
    Q_OBJECT

public:
    // `desktop` (none: Qt alone) must outlive the window.
    explicit HistoryWindow(DesktopWindows* desktop, QWidget* parent = nullptr);

signals:
    void closeRequested();
    void resignedActive();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void desktopFocused();
    void desktopStateChanged();

    DesktopWindows* m_desktop;
    uint64_t m_showings = 0;
};

// What the history panel's manager works with. Everything must outlive the manager.
struct HistoryWindowServices
{
    ClipboardStore& store;
    PasswordManagerStore& passwords;
    AppPreferences& preferences;
    ClipboardActions& actions;
    Workspace& workspace; // the active window, and bringing the previous one back
    KeySynthesizer& keys; // the paste keystroke
    MainThreadScheduler& scheduler;
    const Clock& clock = SystemClock::shared();
    // Said in the footer when some copies cannot be captured on this desktop.
    std::optional<QString> captureNotice{};
    // Windows of a Wayland desktop are not X11 windows: with none of ours remembered when the
    // panel opens, the window in front is one the paste keystroke cannot reach, so Return copies.
    bool waylandSession = false;
    // What the window manager does with the panel (floating, the user's view); none: Qt alone.
    DesktopWindows* desktopWindows = nullptr;
};

// Owner of the history panel for the life of the process: shows it centred in front of whatever
// the user was doing and remembers that window; hides it on Escape, on inactivity (when enabled)
// and when it loses the focus with nothing in progress; uses a clip by writing it to the clipboard,
// returning to the remembered window and, with instant paste and key synthesis available, typing
// Ctrl+V there; hands text clips to the edit-before-use window and back; opens the settings.
//
// The paste is typed only once the remembered window is active again (checked through the
// workspace for up to half a second); otherwise the clip stays on the clipboard, the system beeps
// and nothing is typed into a window the user did not mean. With a dialog of the panel open the
// panel stays and no keystroke is sent (it would land in that dialog).
//
// Thread: main thread; timers and delayed steps run there.
class HistoryWindowManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr double pasteDelaySeconds = 0.14;
    // How long the paste waits for the remembered window to be active again.
    static constexpr double pasteActivationTimeoutSeconds = 0.5;
    static constexpr double pasteActivationPollSeconds = 0.05;

    // Opens the settings window; the argument is the hand-back to call when it closes.
    using OpenSettings = std::function<void(std::function<void()> onClose)>;

    explicit HistoryWindowManager(HistoryWindowServices services, QObject* parent = nullptr);
    ~HistoryWindowManager() override;

    // Set by start-up: how the settings window opens, and whether it is on screen.
    void setOpenSettings(OpenSettings openSettings) { m_openSettings = std::move(openSettings); }
    void setSettingsVisible(std::function<bool()> settingsVisible)
    {
        m_settingsVisible = std::move(settingsVisible);
    }
    // The password list of the Password Manager filter (from the password views).
    void setPasswordListFactory(PasswordListFactory factory) { m_passwordListFactory = std::move(factory); }
    // The system beep (QApplication::beep unless a test listens).
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }
    // What the footer says about copies that cannot be captured, from now on (capture may stop
    // while the program runs); the panel on screen shows it at once.
    void setCaptureNotice(std::optional<QString> captureNotice);

    // What the global shortcut, the tray icon, a second launch (reopen) and start-up call: keeps
    // the search state while the panel or the edit-before-use window is on screen, else starts
    // afresh.
    void showPanel();
    // Brings the panel up; without `preservingState` a second showing starts afresh (query, filter
    // and selection cleared).
    void show(bool preservingState);
    // Hides the panel; returns to the remembered window only when asked.
    void dismiss(bool restorePreviousApp);

    // The panel's actions (also reachable through the view).
    void use(const ClipItem& clip, bool plainText);
    void edit(const ClipItem& clip);
    void showSettings();

    [[nodiscard]] HistoryViewModel& viewModel() { return *m_viewModel; }
    [[nodiscard]] EditBeforeUseWindowManager& editorManager() { return *m_editorManager; }
    [[nodiscard]] HistoryWindow* window() const { return m_window; }
    [[nodiscard]] HistoryView* view() const { return m_view; }
    [[nodiscard]] HistoryToolbarController* toolbarController() const { return m_toolbarController.get(); }
    [[nodiscard]] const std::optional<RunningApplication>& previousApp() const { return m_previousApp; }
    // Whether the panel is on screen: shown, and not kept from view by the desktop (on a workspace
    // the user left, behind a full-screen window).
    [[nodiscard]] bool isShown() const;

    // How often, and how far apart, a showing checks that the desktop let the user see it.
    static constexpr int viewChecks = 20;
    static constexpr double viewCheckSeconds = 0.05;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HistoryWindow* makeWindow();
    void position(QWidget& panel);
    void reinforceActivation();
    // Whether the panel is shown as far as Qt knows (the desktop may still keep it from view).
    [[nodiscard]] bool isMapped() const;
    [[nodiscard]] bool isKeptFromView() const;
    // Once the window manager has placed the showing, asks the desktop to bring it into view
    // when it keeps it from the user.
    void bringIntoViewWhenKept(uint64_t showing, int checksLeft);
    void resetInactivityTimer();
    void stopInactivityTracking();
    void hidePanel();
    void retire(QWidget* view);
    bool hasAttachedSheet() const;
    void finishEditing(const ClipItem& clip, const QString& draft);
    // Steps 2 to 5 of using a clip, once it is on the clipboard.
    void afterRestore(const ClipItem& clip);
    void pasteWhenActive(RunningApplication target, double waited);
    // Whether a paste keystroke can reach the window the panel returns to: key synthesis is
    // available and, on a Wayland desktop, that window is an X11 one. Otherwise Return copies.
    [[nodiscard]] bool pasteReachesFrontWindow() const;
    void windowResignedActive();
    void beep();

    HistoryWindowServices m_services;
    std::unique_ptr<HistoryViewModel> m_viewModel;
    std::unique_ptr<EditBeforeUseWindowManager> m_editorManager;
    std::unique_ptr<HistoryToolbarController> m_toolbarController;
    ThumbnailCache m_thumbnails;
    OpenSettings m_openSettings;
    std::function<bool()> m_settingsVisible;
    PasswordListFactory m_passwordListFactory;
    std::function<void()> m_beep;
    std::optional<RunningApplication> m_previousApp;
    QPointer<HistoryWindow> m_window;
    std::unique_ptr<HistoryWindow> m_ownedWindow;
    QPointer<HistoryView> m_view;
    // Views taken out of the panel and waiting for deletion; they refer to the view model, so the
    // destructor deletes any that are still waiting before the model goes.
    std::vector<QPointer<QWidget>> m_retiredViews;
    uint64_t m_inactivityToken = 0;
    bool m_activityMonitor = false;
    bool m_isOpeningEditor = false;
    bool m_hasShown = false;
    uint64_t m_showings = 0;
};

} // namespace tambrel
