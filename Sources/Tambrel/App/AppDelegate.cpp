#include "App/AppDelegate.h"

#include "App/AboutWindow.h"
#include "App/AppActions.h"
#include "App/HistoryWindowPanel.h"
#include "App/PermissionReadinessWindowManager.h"
#include "App/ProtectionModeAtStart.h"
#include "App/ShortcutRegistrationPolicy.h"
#include "App/StatusMenuController.h"
#include "App/WindowPlacement.h"
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Foundation/Clock.h"
#include "HistoryWindow/HistoryView.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "Keyboard/GlobalHotKey.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/SecretServiceLockWatcher.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "PasswordViews/OTPImageImporter.h"
#include "PasswordViews/PasswordsView.h"
#include "Recognition/ImageTextRecognitionCoordinator.h"
#include "Settings/ArchiveProtectionChange.h"
#include "Settings/PrivacyPaneModel.h"
#include "Settings/SettingsView.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppPresentationMode.h"
#include "Shell/AppearanceCoordinator.h"
#include "Shell/SettingsDomain.h"
#include "Shell/UpdateController.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "Store/ProtectionChangeRecord.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

namespace tambrel {
namespace {

Q_LOGGING_CATEGORY(lcApp, "tambrel.app")

} // namespace

AppDelegate::AppDelegate(AppProfile profile, std::unique_ptr<SettingsDomain> settings, AppServices services,
                         AppWindows windows, QObject* parent)
    : QObject(parent), m_profile(std::move(profile)),
      m_preferences(std::make_unique<AppPreferences>(std::move(settings), !m_profile.runsFromBuildFolder)),
      m_services(std::move(services)), m_windows(std::move(windows)),
      m_actions(
          std::make_unique<ClipboardActions>(m_services.pasteboard, m_services.trust, m_services.scheduler))
{
}

AppDelegate::~AppDelegate()
{
    // Windows and the objects that call into the store go before it; the store last.
    m_aboutWindow.reset();
    m_keyringWatcher.reset();
    m_shortcutPolicy.reset();
    m_hotKey.reset();
    m_statusMenu.reset();
    m_settingsManager.reset();
    m_permissionManager.reset();
    m_historyPanel.reset();
    m_monitor.reset();
    m_recognition.reset();
    m_appActions.reset();
    m_appearance.reset();
    m_passwordStore.reset();
}

QString AppDelegate::loginItemFailureMessage()
{
    return QStringLiteral("Harnix could not update Open at Login. You can retry in Settings.");
}

void AppDelegate::step(const char* name)
{
    if (m_onStep) {
        m_onStep(QString::fromLatin1(name));
    }
}

ArchiveProtectionMode AppDelegate::protectionMode() const
{
    return m_preferences->archiveProtectionModeID() == QLatin1String("keychain")
               ? ArchiveProtectionMode::keychain
               : ArchiveProtectionMode::localFile;
}

std::shared_ptr<EncryptedArchiveStore> AppDelegate::archiveFiles()
{
    if (!m_archive) {
        // A test run's key has an item of its own, which the messages name.
        m_archive = std::make_shared<EncryptedArchiveStore>(
            m_profile.dataFolder(), m_services.archiveKeys, SystemClock::shared(),
            KeychainKeyStore{m_profile.archiveKeyService(), KeychainKeyStore::archiveKey().account});
    }
    return m_archive;
}

ClipboardStore& AppDelegate::store()
{
    if (!m_store) {
        // Opened on the save queue: a keyring that asks for a password leaves the panel and the
        // tray answering meanwhile.
        m_store = std::make_unique<ClipboardStore>(ClipboardStore::OpenInBackground{}, protectionMode(),
                                                   archiveFiles());
    }
    return *m_store;
}

PasswordManagerStore& AppDelegate::passwordStore()
{
    if (!m_passwordStore) {
        m_passwordStore = std::make_unique<PasswordManagerStore>(
            PasswordManagerStore::OpenInBackground{}, protectionMode(),
            std::make_shared<EncryptedPasswordArchiveStore>(archiveFiles()), m_services.scheduler);
    }
    return *m_passwordStore;
}

UpdateController& AppDelegate::updateController()
{
    if (!m_updateController) {
        m_updateController = std::make_unique<UpdateController>();
    }
    return *m_updateController;
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched) {
        return;
    }
    m_launched = true;
    QPointer<AppDelegate> self = this;

    step("keepRunning");
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        application->setQuitOnLastWindowClosed(false);
    }
    step("presentationMode");
    AppPresentationMode::set(PresentationMode::accessory);

    step("appearance");
    m_appearance = std::make_unique<AppearanceCoordinator>(*m_preferences);

    step("mainMenu");
    const std::function<void()> openHistory = [self] {
        if (self) {
            self->showHistoryPanel();
        }
    };
    const std::function<void()> openSettings = [self] {
        if (self) {
            self->showSettings();
        }
    };
    const std::function<void()> quit = [self] {
        if (self && self->m_services.quit) {
            self->m_services.quit();
        }
    };
    m_appActions = std::make_unique<AppActions>(openSettings, quit);

    // This is the one running copy and nothing has touched the data folder yet: temporary files
    // there were left by writes a crash or a kill stopped, and would stay forever.
    (void)archiveFiles()->removeStaleTemporaries();

    // Before either store opens its files, the mode they open in: a change under way is finished
    // into its target; without one, a setting that names a mode holding nothing while the other
    // holds the files follows the files (see ProtectionModeAtStart).
    std::optional<QString> startNotice;
    {
        const EncryptedPasswordArchiveStore vaultFiles(archiveFiles());
        const ProtectionModeAtStart::Choice choice =
            ProtectionModeAtStart::choose(protectionMode(), *archiveFiles(), vaultFiles);
        QStringList notices;
        if (const std::optional<QString> problem = m_preferences->settingsProblem()) {
            notices << *problem;
        }
        const ProtectionChangeRecord record(archiveFiles()->directoryURL);
        if (choice.record == ProtectionModeAtStart::RecordAction::setAside) {
            auto kept = record.setAside();
            qCWarning(lcApp) << "set aside a damaged protection change record:"
                             << (kept ? *kept : kept.error().message());
            notices << ProtectionModeAtStart::damagedRecordMessage(kept ? std::optional(*kept) : std::nullopt,
                                                                   record.url());
        } else if (choice.record == ProtectionModeAtStart::RecordAction::drop) {
            // Left, it changes nothing: the stores find the vault and the history where it is.
            if (auto removed = record.remove(); !removed) {
                qCWarning(lcApp) << "protection change record:" << removed.error().message();
            }
            // What it wrote there (the vault's copy, the target's key) goes, or a later change
            // into that mode would find it.
            (void)archiveFiles()->discardChangeInto(choice.droppedTarget);
            notices << ProtectionModeAtStart::droppedChangeMessage(choice.droppedTarget, choice.mode);
        }
        if (choice.mode != protectionMode()) {
            qCWarning(lcApp) << (choice.followsFiles
                                     ? "the protection setting named the other mode; opening the files in"
                                     : "finishing the protection change into")
                             << ArchiveProtectionModes::rawValue(choice.mode);
            m_preferences->setArchiveProtectionModeID(ArchiveProtectionModes::rawValue(choice.mode));
        }
        if (choice.followsFiles) {
            notices << ProtectionModeAtStart::followedFilesMessage(choice.mode);
        }
        if (!notices.isEmpty()) {
            startNotice = notices.join(u' ');
        }
    }

    step("passwordStore");
    // Every unlock of the keyring is followed from before the stores ask it for their key, wherever
    // the unlock comes from (Harnix's own prompt, another program's, the keyring itself): a vault or
    // history whose key it held back opens, and changes kept aside for it are written, without
    // waiting for the panel. A keyring that refused the key is asked again now that it may give it
    // without a prompt.
    m_keyringWatcher = std::make_unique<SecretServiceLockWatcher>();
    connect(m_keyringWatcher.get(), &SecretServiceLockWatcher::mayHaveUnlocked, this, [self] {
        if (!self || self->m_terminated) {
            return;
        }
        self->m_services.archiveKeys.askAgain();
        if (self->m_passwordStore) {
            self->m_passwordStore->reconcileAccess();
        }
        if (self->m_store) {
            self->m_store->keyringMayHaveUnlocked();
        }
    });
    PasswordManagerStore& passwords = passwordStore();
    passwords.setCanModify([self] { return self && self->m_preferences->passwordManagerEnabled(); });
    // Until the history's files are read, its list holds only the clips copied since the start.
    passwords.setHistoryItems([self]() -> std::optional<std::vector<ClipItem>> {
        if (!self || !self->store().isHistoryOpen()) {
            return std::nullopt;
        }
        return self->store().items();
    });

    step("store");
    ClipboardStore& history = store();
    if (startNotice) {
        // Said with what the opening of the files finds (clips a quit lost, files set aside).
        history.sayOnce(*startNotice);
    }

    step("imageTextRecognition");
    m_recognition = std::make_unique<ImageTextRecognitionCoordinator>(
        history, [self] { return self && self->m_preferences->passwordManagerEnabled(); },
        passwords.recognitionHandoff(), m_services.recognizer);

    step("monitor");
    m_monitor = std::make_unique<ClipboardMonitor>(
        m_services.pasteboard, m_services.captureWorkspace ? *m_services.captureWorkspace : m_services.workspace,
        history, *m_preferences, m_services.scheduler);
    m_monitor->setRecognitionHandoff([self](const ClipItem& clip, bool isBackfill) {
        if (self && self->m_recognition) {
            self->m_recognition->enqueue(clip, isBackfill);
        }
    });
    m_monitor->setPasswordHandoff(passwords.captureHandoff());

    step("monitorReference");
    m_actions->setMonitor(m_monitor.get());

    step("historyPanel");
    const std::function<void()> settingsFromHistory = [self] {
        if (self) {
            self->openSettingsFromHistory();
        }
    };
    if (m_windows.makeHistoryPanel) {
        m_historyPanel = m_windows.makeHistoryPanel(history, *m_actions, settingsFromHistory,
                                                    m_appActions->windowActions());
    }
    if (!m_historyPanel) {
        auto panel = std::make_unique<HistoryWindowPanel>(
            HistoryWindowServices{history, passwords, *m_preferences, *m_actions, m_services.workspace,
                                  m_services.keys, m_services.scheduler, SystemClock::shared(),
                                  m_services.captureNotice, m_services.waylandSession,
                                  m_services.desktopWindows},
            [self](std::function<void()> onClose) {
                if (self && self->m_settingsManager) {
                    self->m_settingsManager->setOnClose(std::move(onClose));
                    self->m_settingsManager->show();
                }
            },
            [self] { return self && self->m_settingsManager && self->m_settingsManager->isWindowVisible(); },
            m_appActions->windowActions());
        panel->setPasswordListFactory(
            [self](const PasswordListContext& context, QWidget* parent) -> QWidget* {
                return self ? self->makePasswordList(context, parent) : nullptr;
            });
        m_historyPanel = std::move(panel);
    }

    step("permissionManager");
    m_permissionManager = std::make_unique<PermissionReadinessWindowManager>(
        *m_preferences, *m_actions,
        [self] {
            if (self && self->m_shortcutPolicy) {
                self->m_shortcutPolicy->registerHotKey(self->m_preferences->shortcut());
            }
        },
        [self] {
            if (self && self->m_shortcutPolicy) {
                self->m_shortcutPolicy->revertPermissionDependentChoices();
            }
        });

    step("updateController");
    (void)updateController();

    step("settingsManager");
    if (!m_windows.makeSettingsView) {
        m_windows.makeSettingsView = [notice = m_services.exclusionNotice](const SettingsViewContext& context) -> QWidget* {
            auto* view = new SettingsView(context.preferences, context.store, *context.passwords,
                                          context.actions, context.updater, context.reviewPermissions,
                                          context.historyImported, context.selectedPaneChanged, context.navigation,
                                          context.setLoginItem, context.showAbout);
            view->privacyModel().setExclusionNotice(notice);
            return view;
        };
    }
    m_settingsManager = std::make_unique<SettingsWindowManager>(
        *m_preferences, history, &passwords, *m_actions, updateController(),
        [self] {
            if (self && self->m_permissionManager) {
                self->m_permissionManager->review();
            }
        },
        [self] {
            if (self) {
                self->historyImported();
            }
        },
        m_windows.makeSettingsView, m_appActions->windowActions());
    m_settingsManager->setDesktopWindows(m_services.desktopWindows);
    m_settingsManager->setLoginItem(
        [loginItem = m_services.loginItem](bool enabled) { return loginItem.setEnabled(enabled); });
    m_settingsManager->setShowAbout([self] {
        if (self) {
            self->showAbout();
        }
    });

    step("settingsReference");
    // The history panel reaches the settings through openSettingsFromHistory.

    step("statusMenu");
    if (m_windows.trayItem) {
        m_statusMenu = std::make_unique<StatusMenuController>(*m_preferences, history, updateController(),
                                                              openHistory, openSettings, quit, [self] {
                                                                  if (self) {
                                                                      self->showAbout();
                                                                  }
                                                              });
    }

    if (startNotice && m_profile.isBackgroundLaunch && m_statusMenu) {
        // No window opens at this start: the notice goes beside the tray item.
        m_statusMenu->showNotice(*startNotice);
    }
    connect(m_preferences.get(), &AppPreferences::settingsProblemChanged, this, [self] {
        if (self) {
            self->settingsProblemChanged();
        }
    });

    step("hotKey");
    m_hotKey = std::make_unique<GlobalHotKey>(m_services.keyGrabber, m_services.trust, openHistory);
    m_shortcutPolicy = std::make_unique<ShortcutRegistrationPolicy>(
        *m_preferences, *m_actions, history, *m_hotKey, m_profile.isBackgroundLaunch,
        ShortcutRegistrationPolicy::Readiness{[self] {
                                                  if (self && self->m_permissionManager) {
                                                      self->m_permissionManager->showIfNeeded(true);
                                                  }
                                              },
                                              [self] {
                                                  if (self && self->m_permissionManager) {
                                                      self->m_permissionManager->configurationDidChange();
                                                  }
                                              }});

    step("launchAtLogin");
    reconcileLaunchAtLogin();

    step("initialShortcut");
    m_shortcutPolicy->configureInitialShortcut();

    step("shortcutSubscription");
    m_shortcutPolicy->subscribe();

    step("instantPasteSubscription");
    connect(m_preferences.get(), &AppPreferences::instantPasteWillChange, this, [self](bool) {
        QTimer::singleShot(0, self, [self] {
            if (self && self->m_permissionManager) {
                self->m_permissionManager->configurationDidChange();
            }
        });
    });

    step("startMonitor");
    m_monitor->start();

    step("passwordManagerSubscription");
    const auto reconcileAccess = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) {
                self->passwordStore().reconcileAccess();
            }
        });
    };
    connect(m_preferences.get(), &AppPreferences::passwordManagerEnabledWillChange, this,
            [reconcileAccess](bool) { reconcileAccess(); });
    connect(&history, &ClipboardStore::openingFinished, this, [self](bool opened) {
        if (self && opened) {
            self->settleProtectionChange();
        }
    });
    connect(&passwords, &PasswordManagerStore::vaultOpenChanged, this, [self] {
        if (self) {
            self->settleProtectionChange();
        }
    });
    settleProtectionChange();

    step("retention");
    history.applyRetention(m_preferences->retentionDays());
    // A history kept beyond its limit is trimmed now rather than by the next copy.
    history.setHistoryLimit(m_preferences->historyLimit());
    if (history.isHistoryOpen()) {
        reconcileAccess();
    } else {
        // The history scan for logins and the retention wait for the stored clips.
        auto* once = new QObject(this);
        connect(&history, &ClipboardStore::openingFinished, once, [once, reconcileAccess](bool) {
            once->deleteLater();
            reconcileAccess();
        });
    }
    connect(&history, &ClipboardStore::openingFinished, this, [self, reconcileAccess](bool opened) {
        if (self && opened) {
            // A history scan that waited for the stored clips can run now.
            reconcileAccess();
            self->store().applyRetention(self->m_preferences->retentionDays());
            self->store().setHistoryLimit(self->m_preferences->historyLimit());
            if (self->m_recognition) {
                self->m_recognition->runBackfillPass();
            }
        }
    });

    if (m_profile.isBackgroundLaunch) {
        return;
    }
    step("showHistoryPanel");
    showHistoryPanel();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated) {
        return;
    }
    m_terminated = true;
    // The settings window's place and size, as it stands now: the end of the desktop ends the
    // process here, before the window could remember a change of the last moment.
    if (m_settingsManager) {
        m_settingsManager->saveFrame();
    }
    step("stopMonitor");
    if (m_monitor) {
        m_monitor->stop();
        // Clips already being built still reach the history before it is written.
        m_monitor->waitForCaptureQueue();
        QCoreApplication::sendPostedEvents(m_monitor.get());
    }
    step("flushHistory");
    // The last writes ask the keyring for their key; a keyring slow to answer gets this long, not
    // the secret service's own time-out per read.
    const auto keyringDeadline = std::chrono::steady_clock::now() + keyringTimeAtQuit;
    m_services.archiveKeys.stopWaitingAt(keyringDeadline);
    ClipboardStore& history = store();
    // The retries of the last writes, the history's and the vault's together, pause no longer than
    // this: a disk that takes nothing (full, read-only) does not hold up the end.
    const auto retryDeadline = std::chrono::steady_clock::now() + QuitRetryBudget::retryTimeAtQuit;
    if (history.protectionMode() == ArchiveProtectionMode::keychain && !history.isHistoryOpen() &&
        m_services.archiveKeys.isWaiting()) {
        // The history's files are still being opened and the keyring has not given the key (it
        // shows its password prompt, say): the writes that wait need that key, and so would the
        // vault's. The quit does not wait for an answer that may never come.
        m_services.archiveKeys.stopWaiting();
    }
    // What the last writes could neither write nor keep for the next start is said now, as the
    // process ends (standard error has it too), whether or not the next start can say it.
    QStringList lost;
    if (history.persistenceEnabled()) {
        history.prepareToQuit(retryDeadline);
        if (const int64_t clips = history.flushPersistence(); clips > 0) {
            lost << ClipboardStore::lostAtThisQuitMessage(clips);
        }
    }
    step("flushPasswords");
    if (passwordStore().flushPersistence(retryDeadline)) {
        lost << PasswordManagerStore::lostAtThisQuitMessage();
    }
    // A key that could be neither put back nor copied anywhere ends with the process.
    if (const std::optional<QString> keyLost = history.keyLostAtQuit()) {
        lost << *keyLost;
    }
    if (!lost.isEmpty() && m_statusMenu) {
        m_statusMenu->showNotice(lost.join(u' '));
    }
    // Everything that could be written was: jobs still queued that would ask the keyring for a
    // key end at once instead of holding up the end of the process. The keyring's session ends
    // within what is left of the keyring's time.
    m_services.archiveKeys.stopWaiting();
    m_services.archiveKeys.closeSession(keyringDeadline);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    showHistoryPanel();
    return true;
}

void AppDelegate::setCaptureNotice(std::optional<QString> captureNotice)
{
    m_services.captureNotice = captureNotice;
    if (m_historyPanel) {
        m_historyPanel->setCaptureNotice(std::move(captureNotice));
    }
}

void AppDelegate::applicationDidBecomeActive()
{
    if (!m_launched || m_terminated) {
        return;
    }
    m_actions->refreshAccessibility();
    if (m_permissionManager && m_permissionManager->isVisible()) {
        const bool trusted = m_actions->refreshAccessibility();
        if (m_permissionManager->requestState().observeTrust(trusted) == PermissionRequestEffect::commit) {
            m_permissionManager->close(true);
        }
        return;
    }
    const bool needsInterception = m_preferences->shortcut().requiresAccessibilityInterception();
    if (!needsInterception) {
        return;
    }
    if (m_actions->accessibilityGranted()) {
        m_shortcutPolicy->registerHotKey(m_preferences->shortcut());
    } else {
        m_shortcutPolicy->revertPermissionDependentChoices();
    }
}

void AppDelegate::clipboardDidChange()
{
    if (m_monitor && m_monitor->isRunning()) {
        m_monitor->tick();
    }
}

void AppDelegate::showSettings()
{
    if (m_settingsManager) {
        m_settingsManager->show();
    }
}

void AppDelegate::showAbout()
{
    if (!m_aboutWindow) {
        AboutModel model{QCoreApplication::applicationVersion(), m_profile.dataFolder(),
                         m_profile.settingsFolder()};
        m_aboutWindow = std::make_unique<AboutWindow>(
            std::move(model), m_appActions ? m_appActions->windowActions() : QList<QAction*>());
    }
    AppPresentationMode::becomeRegular();
    WindowPlacement::showCentred(*m_aboutWindow);
}

void AppDelegate::showHistoryPanel()
{
    if (!m_historyPanel) {
        return;
    }
    m_historyPanel->show(m_historyPanel->isPanelVisible() || m_historyPanel->isEditorVisible());
}

void AppDelegate::openSettingsFromHistory()
{
    if (!m_settingsManager) {
        return;
    }
    QPointer<AppDelegate> self = this;
    m_settingsManager->setOnClose([self] {
        if (self && self->m_historyPanel) {
            self->m_historyPanel->show(true);
        }
    });
    m_settingsManager->show();
}

QString AppDelegate::readyLine() const
{
    return m_preferences->captureEnabled() ? QStringLiteral("Harnix: capturing clipboard changes")
                                           : QStringLiteral("Harnix: clipboard capture is paused");
}

void AppDelegate::reconcileLaunchAtLogin()
{
    if (m_profile.isQAProfile) {
        return;
    }
    auto outcome = m_services.loginItem.reconcile(m_preferences->launchAtLogin());
    if (!outcome.ok()) {
        qCWarning(lcApp) << "login item:" << outcome.error().message();
        store().setLastError(loginItemFailureMessage());
        return;
    }
    if (*outcome == LaunchAtLoginManager::Reconciliation::keptDisabledByDesktop) {
        // The desktop's own switch is the user's choice: the setting shows it.
        m_preferences->setLaunchAtLogin(false);
    }
}

void AppDelegate::settleProtectionChange()
{
    if (!m_store || !m_passwordStore || !m_store->isHistoryOpen() || !m_passwordStore->isVaultOpen() ||
        ArchiveProtectionChange::running(*m_store)) {
        return;
    }
    const ProtectionChangeRecord record(archiveFiles()->directoryURL);
    if (!record.target()) {
        return;
    }
    // Both stores opened in the setting's mode and finished what a change that stopped half-way
    // left; the record goes once nothing is left in the other mode.
    const EncryptedPasswordArchiveStore vaultFiles(archiveFiles());
    if (ProtectionModeAtStart::settled(protectionMode(), *archiveFiles(), vaultFiles)) {
        if (auto removed = record.remove(); !removed) {
            qCWarning(lcApp) << "protection change record:" << removed.error().message();
        }
    }
}

void AppDelegate::settingsProblemChanged()
{
    const std::optional<QString> problem = m_preferences->settingsProblem();
    if (!problem) {
        return;
    }
    store().setLastError(problem);
    const bool windowOpen =
        (m_historyPanel && (m_historyPanel->isPanelVisible() || m_historyPanel->isEditorVisible())) ||
        (m_settingsManager && m_settingsManager->isWindowVisible());
    if (!windowOpen && m_statusMenu) {
        m_statusMenu->showNotice(*problem);
    }
}

void AppDelegate::historyImported()
{
    if (m_recognition) {
        m_recognition->runBackfillPass();
    }
    passwordStore().scanHistory(true);
}

QWidget* AppDelegate::makePasswordList(const PasswordListContext& context, QWidget* parent)
{
    if (!m_otpImporter) {
        m_otpImporter = std::make_unique<OTPImageImporter>(m_services.pasteboard, m_services.recognizer);
    }
    PasswordListModel::Actions actions;
    actions.onCopy = context.onCopy;
    actions.onRemoveSourceClips = [remove = context.onRemoveSourceClips](const std::vector<QUuid>& ids) {
        if (remove) {
            remove(QSet<QUuid>(ids.begin(), ids.end()));
        }
    };
    actions.onOpenSettings = context.onOpenSettings;
    OTPImageImporter* importer = m_otpImporter.get();
    PasswordViewServices services{m_services.scheduler, SystemClock::shared(),
                                  [importer] { return importer->clipboardOperation(); },
                                  [importer](const QString& path) { return importer->fileOperation(path); }};
    const bool embedded = context.embeddedEntry.has_value();
    PasswordsView* list =
        PasswordsView::forPasswordManager(context.passwords, context.preferences, std::move(actions),
                                          std::move(services), embedded, context.embeddedEntry, parent);
    // The full list searches with the password query, an embedded card follows the panel's query.
    if (embedded) {
        list->setQuery(context.model.query());
        connect(&context.model, &HistoryViewModel::queryChanged, list, &PasswordsView::setQuery);
    } else {
        list->setQuery(context.model.passwordQuery());
        connect(&context.model, &HistoryViewModel::passwordQueryChanged, list, &PasswordsView::setQuery);
    }
    return list;
}

} // namespace tambrel
