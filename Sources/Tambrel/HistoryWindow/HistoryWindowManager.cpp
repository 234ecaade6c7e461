#include "HistoryWindow/HistoryWindowManager.h"

#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "History/TextFormatDetector.h"
#include "HistoryWindow/EditBeforeUseWindowManager.h"
#include "HistoryWindow/HistoryToolbarController.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "Keyboard/KeySynthesizer.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Shell/ScreenPlacement.h"
#include "Shell/AppBrand.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppPresentationMode.h"
#include "Shell/FocusNavigation.h"
#include "Shell/HistoryWindowDismissalPolicy.h"
#include "Store/ClipboardStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStringDecoder>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace tambrel {

HistoryWindow::HistoryWindow(DesktopWindows* desktop, QWidget* parent)
    : QMainWindow(parent, Qt::Window), m_desktop(desktop)
{
}

void HistoryWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit closeRequested();
}

void HistoryWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) {
        // Qt reports the focus leaving a while after the desktop said so, and the report can
        // belong to a showing that has ended: the panel hidden and shown again, the late report
        // arrives together with the desktop focusing the new showing. Judged once the events
        // already delivered have been handled, only a loss that still stands is reported.
        QTimer::singleShot(0, this, [this, showing = m_showings] {
            if (showing == m_showings && !isActiveWindow() && isVisible()) {
                emit resignedActive();
            }
        });
    }
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    ++m_showings; // a loss judged later belongs to the showing it was reported in
    QMainWindow::showEvent(event);
}

bool HistoryWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    if (m_desktop != nullptr) {
        // Both are judged once Qt has handled the event.
        switch (m_desktop->interpret(eventType, message)) {
        case DesktopWindows::Notice::focusGiven:
            QMetaObject::invokeMethod(this, &HistoryWindow::desktopFocused, Qt::QueuedConnection);
            break;
        case DesktopWindows::Notice::stateChanged:
            QMetaObject::invokeMethod(this, &HistoryWindow::desktopStateChanged, Qt::QueuedConnection);
            break;
        case DesktopWindows::Notice::none:
            break;
        }
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

void HistoryWindow::desktopFocused()
{
    // Hidden and shown again before Qt learned that the focus left it, the window is still Qt's
    // focus window while hiding it deactivated its widgets: the desktop focusing the new showing
    // changes nothing for Qt, and typed keys would go nowhere. The focus the desktop has given it
    // makes it active. A loss reported later is then a loss of this showing.
    if (isVisible() && !isActiveWindow() && windowHandle() != nullptr &&
        QGuiApplication::focusWindow() == windowHandle()) {
        QApplication::setActiveWindow(this);
    }
}

void HistoryWindow::desktopStateChanged()
{
    // A window manager still withdrawing the window from its last showing when it is shown again
    // can drop the new map request: the window stays unmapped while Qt counts it as shown, and no
    // later showing would map it. So when the window manager says it withdrew the window while it
    // is to be shown, it is asked to map it again. Nothing is unmapped for this, so nothing takes
    // the focus from a showing that did come up.
    if (isVisible() && !isMinimized() && m_desktop != nullptr) {
        m_desktop->mapAgainIfWithdrawn(winId());
    }
}

HistoryWindowManager::HistoryWindowManager(HistoryWindowServices services, QObject* parent)
    : QObject(parent), m_services(services),
      m_viewModel(std::make_unique<HistoryViewModel>(services.store, services.passwords, services.scheduler)),
      m_editorManager(std::make_unique<EditBeforeUseWindowManager>(services.desktopWindows))
{
    // Every change of the two inactivity settings restarts the count (on the next turn, once the
    // preference holds its new value).
    const auto restart = [this] { resetInactivityTimer(); };
    connect(&m_services.preferences, &AppPreferences::inactivityCloseEnabledWillChange, this, restart,
            Qt::QueuedConnection);
    connect(&m_services.preferences, &AppPreferences::inactivitySecondsWillChange, this, restart,
            Qt::QueuedConnection);
}

HistoryWindowManager::~HistoryWindowManager()
{
    if (m_activityMonitor && qApp) {
        qApp->removeEventFilter(this);
    }
    // The views refer to the model; they go with the window before the model.
    for (const QPointer<QWidget>& view : m_retiredViews) {
        delete view.data();
    }
    m_ownedWindow.reset();
}

bool HistoryWindowManager::isMapped() const
{
    return m_window && m_window->isVisible();
}

bool HistoryWindowManager::isKeptFromView() const
{
    return isMapped() && m_services.desktopWindows != nullptr &&
           m_services.desktopWindows->isInView(m_window->winId()) == false;
}

bool HistoryWindowManager::isShown() const
{
    return isMapped() && !isKeptFromView();
}

void HistoryWindowManager::beep()
{
    if (m_beep) {
        m_beep();
    } else {
        QApplication::beep();
    }
}

bool HistoryWindowManager::hasAttachedSheet() const
{
    return m_view && m_view->hasAttachedSheet();
}

HistoryWindow* HistoryWindowManager::makeWindow()
{
    m_ownedWindow = std::make_unique<HistoryWindow>(m_services.desktopWindows);
    m_window = m_ownedWindow.get();
    m_window->setObjectName(QStringLiteral("historyPanel"));
    m_window->setWindowTitle(AppBrand::name.toString());
    m_window->resize(720, 560);
    m_window->setMinimumSize(680, 500);
    m_toolbarController =
        std::make_unique<HistoryToolbarController>(*m_viewModel, [this] { showSettings(); });
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbarController->toolbar());
    connect(m_window, &HistoryWindow::closeRequested, this, [this] { dismiss(false); });
    connect(m_window, &HistoryWindow::resignedActive, this, &HistoryWindowManager::windowResignedActive);
    return m_window;
}

void HistoryWindowManager::setCaptureNotice(std::optional<QString> captureNotice)
{
    m_services.captureNotice = std::move(captureNotice);
    if (m_view) {
        m_view->setCaptureNotice(m_services.captureNotice);
    }
}

void HistoryWindowManager::position(QWidget& panel)
{
    // On the screen the user works on (the pointer's), 35 pixels above its middle.
    ScreenPlacement::centreOnWorkArea(panel, 35);
}

void HistoryWindowManager::showPanel()
{
    show(isShown() || m_editorManager->isVisible());
}

void HistoryWindowManager::show(bool preservingState)
{
    if (m_window && hasAttachedSheet()) {
        m_window->raise();
        m_window->activateWindow();
        for (QDialog* dialog : m_window->findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                dialog->raise();
                dialog->activateWindow();
            }
        }
        return;
    }
    if (m_editorManager->isVisible()) {
        m_editorManager->bringForward();
        return;
    }
    if (m_hasShown && !preservingState) {
        m_viewModel->resetInteraction();
    }
    m_hasShown = true;
    AppPresentationMode::becomeRegular();

    if (const auto front = m_services.workspace.frontmostApplication()) {
        if (front->bundleIdentifier.value_or(QString()) != AppPreferences::ownBundleIdentifier) {
            m_previousApp = front;
        }
    } else if (m_services.waylandSession) {
        // A Wayland window is in front: an X11 window remembered from before is not where the
        // user is, and the keystroke cannot reach the one that is.
        m_previousApp.reset();
    }

    HistoryWindow* panel = m_window ? m_window.data() : makeWindow();
    if (isKeptFromView()) {
        // Qt counts it as shown, but the user cannot see it (on a workspace they left, behind a
        // full-screen window): shown afresh, the window manager puts it where the user is.
        panel->hide();
    }
    HistoryViewActions actions;
    actions.onUse = [this](const ClipItem& clip, bool plain) { use(clip, plain); };
    actions.onEdit = [this](const ClipItem& clip) { edit(clip); };
    actions.onCopyRecognizedText = [this](const QString& text) {
        if (!m_services.actions.copyRecognizedText(text)) {
            beep();
        }
    };
    actions.onCopySensitiveText = [this](const QString& text) {
        const bool clear = m_services.preferences.sensitiveClipboardClearEnabled();
        if (!m_services.actions.copySensitiveText(
                text, clear ? m_services.preferences.sensitiveClipboardClearSeconds() : 0)) {
            beep();
        }
    };
    actions.onRemoveSourceClips = [this](const QSet<QUuid>& ids) { m_services.store.deleteItems(ids); };
    actions.onDismiss = [this] { dismiss(false); };
    actions.onSettings = [this] { showSettings(); };
    actions.beep = [this] { beep(); };
    actions.onTypeIntoSearch = [this](const QKeyEvent& key) {
        if (m_toolbarController) {
            m_toolbarController->typeIntoSearch(key);
        }
    };
    retire(panel->takeCentralWidget());
    m_view = new HistoryView(m_services.store, m_services.passwords, m_services.preferences, *m_viewModel,
                             std::move(actions), m_thumbnails, m_services.clock, m_passwordListFactory);
    m_view->setPasteTarget(pasteReachesFrontWindow(), m_services.captureNotice);
    panel->setCentralWidget(m_view);
    // Tab goes through the panel as it reads: the search field, the filters, the list (or the
    // password list), the gear.
    if (m_toolbarController) {
        QList<QWidget*> order{m_toolbarController->searchField()};
        order << FocusNavigation::inLayoutOrder(m_view);
        if (QWidget* gear = m_toolbarController->settingsButton()) {
            order << gear;
        }
        FocusNavigation::chain(order);
    }

    if (m_services.desktopWindows != nullptr && !panel->isVisible()) {
        // A tiling desktop floats the panel at its own size instead of squeezing it (and the
        // user's windows) into a tile. Asked before every mapping, should Qt have made the
        // native window anew.
        m_services.desktopWindows->floatAtOwnSize(panel->winId());
    }
    position(*panel);
    if (panel->isMinimized()) {
        panel->showNormal();
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    if (m_toolbarController) {
        m_toolbarController->beginSearchInteraction();
    }
    reinforceActivation();
    const uint64_t showing = ++m_showings;
    m_services.scheduler.scheduleOnce(viewCheckSeconds, this,
                                      [this, showing] { bringIntoViewWhenKept(showing, viewChecks); });

    if (!m_activityMonitor) {
        qApp->installEventFilter(this);
        m_activityMonitor = true;
    }
    resetInactivityTimer();
}

void HistoryWindowManager::reinforceActivation()
{
    for (const double delay : {0.01, 0.08}) {
        m_services.scheduler.scheduleOnce(delay, m_window, [window = m_window] {
            if (window && window->isVisible()) {
                window->raise();
                window->activateWindow();
            }
        });
    }
}

void HistoryWindowManager::bringIntoViewWhenKept(uint64_t showing, int checksLeft)
{
    if (showing != m_showings || !isMapped() || m_services.desktopWindows == nullptr) {
        return;
    }
    const std::optional<bool> inView = m_services.desktopWindows->isInView(m_window->winId());
    if (inView == true ||
        (inView == false && m_services.desktopWindows->bringIntoView(m_window->winId()))) {
        // In view, or brought there: a full-screen window hid it where the user is, and the user
        // asked for the history.
        return;
    }
    if (checksLeft <= 1) {
        return;
    }
    // Not placed by the window manager yet, or what it tells still stands from the last showing.
    m_services.scheduler.scheduleOnce(viewCheckSeconds, this, [this, showing, checksLeft] {
        bringIntoViewWhenKept(showing, checksLeft - 1);
    });
}

bool HistoryWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::KeyPress:
    case QEvent::Wheel: {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (m_window && widget && widget->window() == m_window) {
            resetInactivityTimer();
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void HistoryWindowManager::resetInactivityTimer()
{
    const uint64_t token = ++m_inactivityToken;
    if (!isMapped() || !m_services.preferences.inactivityCloseEnabled()) {
        return;
    }
    const double seconds = m_services.preferences.inactivitySeconds();
    const double interval = std::isnan(seconds) ? 1.0 : std::max(seconds, 1.0);
    m_services.scheduler.scheduleOnce(interval, this, [this, token] {
        if (token != m_inactivityToken) {
            return;
        }
        if (hasAttachedSheet()) {
            resetInactivityTimer();
        } else {
            dismiss(false);
        }
    });
}

void HistoryWindowManager::stopInactivityTracking()
{
    ++m_inactivityToken;
    if (m_activityMonitor && qApp) {
        qApp->removeEventFilter(this);
    }
    m_activityMonitor = false;
}

void HistoryWindowManager::retire(QWidget* view)
{
    if (!view) {
        return;
    }
    // The view may be running the very action that hides it: delete it on a later turn.
    view->hide();
    view->deleteLater();
    std::erase_if(m_retiredViews, [](const QPointer<QWidget>& retired) { return retired.isNull(); });
    m_retiredViews.emplace_back(view);
}

void HistoryWindowManager::hidePanel()
{
    if (m_window) {
        m_window->hide();
        retire(m_window->takeCentralWidget());
    }
    m_view = nullptr;
    stopInactivityTracking();
}

void HistoryWindowManager::dismiss(bool restorePreviousApp)
{
    if (hasAttachedSheet()) {
        return;
    }
    hidePanel();
    if (restorePreviousApp && m_previousApp && !m_services.workspace.isTerminated(*m_previousApp)) {
        m_services.workspace.activate(*m_previousApp);
    }
    AppPresentationMode::returnToBackgroundWhenWindowsClose();
}

void HistoryWindowManager::use(const ClipItem& clip, bool plainText)
{
    if (!m_services.actions.restore(clip, plainText)) {
        beep();
        return;
    }
    afterRestore(clip);
}

void HistoryWindowManager::afterRestore(const ClipItem& clip)
{
    m_services.store.markUsed(clip);
    const bool pasteNow = m_services.preferences.instantPaste() && pasteReachesFrontWindow();
    if (hasAttachedSheet()) {
        // The keystroke would reach the panel's own dialog: leave the clip on the clipboard.
        return;
    }
    hidePanel();
    std::optional<RunningApplication> target;
    if (m_previousApp && !m_services.workspace.isTerminated(*m_previousApp)) {
        m_services.workspace.activate(*m_previousApp);
        target = m_previousApp;
    }
    AppPresentationMode::returnToBackgroundWhenWindowsClose();
    if (!pasteNow) {
        return;
    }
    if (!target) {
        beep(); // no window to paste into; the clip waits on the clipboard
        return;
    }
    m_services.scheduler.scheduleOnce(pasteDelaySeconds, this,
                                      [this, app = *target] { pasteWhenActive(app, pasteDelaySeconds); });
}

bool HistoryWindowManager::pasteReachesFrontWindow() const
{
    return m_services.actions.accessibilityGranted() && !(m_services.waylandSession && !m_previousApp);
}

void HistoryWindowManager::pasteWhenActive(RunningApplication target, double waited)
{
    const auto front = m_services.workspace.frontmostApplication();
    if (front && front->window == target.window) {
        if (!m_services.keys.postPaste()) {
            beep();
        }
        return;
    }
    if (waited + pasteActivationPollSeconds > pasteActivationTimeoutSeconds + 1e-9) {
        beep(); // the remembered window did not come back: paste nothing elsewhere
        return;
    }
    m_services.scheduler.scheduleOnce(pasteActivationPollSeconds, this, [this, target, waited] {
        pasteWhenActive(target, waited + pasteActivationPollSeconds);
    });
}

void HistoryWindowManager::edit(const ClipItem& clip)
{
    if (clip.kind != ClipKind::text && clip.kind != ClipKind::link && clip.kind != ClipKind::color &&
        clip.kind != ClipKind::richText) {
        beep();
        return;
    }
    std::optional<QString> text;
    for (const ClipRepresentation& representation : clip.representations) {
        if (representation.typeIdentifier == QLatin1String("public.utf8-plain-text")) {
            auto decoder = QStringDecoder(QStringDecoder::Utf8);
            QString decoded = decoder.decode(representation.data);
            if (!decoder.hasError()) {
                text = std::move(decoded);
            }
            break;
        }
    }
    if (!text) {
        beep();
        return;
    }
    m_isOpeningEditor = true;
    hidePanel();
    const TextContentFormat format = clip.textFormat.value_or(TextFormatDetector::detect(*text));
    QPointer<HistoryWindowManager> self(this);
    m_editorManager->show(
        *text, clip.title, format,
        [self, clip](const QString& draft) {
            if (self) {
                self->finishEditing(clip, draft);
            }
        },
        [self] {
            if (self) {
                self->show(true);
            }
        });
    m_isOpeningEditor = false;
}

void HistoryWindowManager::finishEditing(const ClipItem& clip, const QString& draft)
{
    if (!m_services.actions.copyEditedText(draft)) {
        beep();
        show(true);
        return;
    }
    afterRestore(clip);
}

void HistoryWindowManager::showSettings()
{
    hidePanel();
    if (m_openSettings) {
        QPointer<HistoryWindowManager> self(this);
        m_openSettings([self] {
            if (self) {
                self->show(true);
            }
        });
    }
}

void HistoryWindowManager::windowResignedActive()
{
    if (m_isOpeningEditor || !isMapped()) {
        return;
    }
    // Another window of this application taking the focus (a dialog of the panel) is not leaving.
    if (QApplication::activeWindow() && QApplication::activeWindow()->window() != m_window &&
        hasAttachedSheet()) {
        return;
    }
    const bool settingsVisible = m_settingsVisible && m_settingsVisible();
    if (HistoryWindowDismissalPolicy::shouldDismissOnResign(m_viewModel->hasActiveSearch(),
                                                            m_editorManager->isVisible(), hasAttachedSheet(),
                                                            settingsVisible)) {
        dismiss(false);
    }
}

} // namespace tambrel
