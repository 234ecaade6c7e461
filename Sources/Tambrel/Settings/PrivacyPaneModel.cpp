/*
 * Decides what a privacy settings page may show and change, and carries out its requests. The
 * answers are computed at each call from the preferences, the stores and the view model; the
 * exclusion notice is the one displayed value kept here. Signals from those sources are merged
 * into a single changed signal that tells the page to read again. A protection change passes a
 * check, is started as an ArchiveProtectionChange, and is then followed until it reports its end.
 * Installed applications are listed on a serial queue.
 */
#include "Settings/PrivacyPaneModel.h"

#include "Foundation/SerialQueue.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Settings/ArchiveProtectionChange.h"
#include "Settings/SettingsText.h"
#include "Settings/SettingsViewModel.h"
#include "Shell/AppPreferences.h"
#include "Store/ClipboardStore.h"
#include "Workspace/DesktopEntry.h"

#include <algorithm>

namespace tambrel {

PrivacyPaneModel::PrivacyPaneModel(AppPreferences& preferences, ClipboardStore& store,
                                   PasswordManagerStore& passwords, SettingsViewModel& view,
                                   std::function<void()> reviewPermissions, ProtectionChangeSteps steps,
                                   QObject* parent)
    : QObject(parent), m_preferences(preferences), m_store(store), m_passwords(passwords), m_view(view),
      m_reviewPermissions(std::move(reviewPermissions)), m_steps(std::move(steps))
{
    // Queued, so that listeners reread the preferences from the event loop, once the code that
    // emitted the signal has finished, and not in the middle of that emit.
    connect(&preferences, &AppPreferences::objectWillChange, this, &PrivacyPaneModel::changed,
            Qt::QueuedConnection);
    // Both states enter canChangeProtection, so the switch has to be looked at again when either
    // one turns.
    for (auto signal :
         {&ClipboardStore::isChangingProtectionChanged, &ClipboardStore::isTransferringHistoryChanged}) {
        connect(&store, signal, this, &PrivacyPaneModel::changed);
    }
    connect(&passwords, &PasswordManagerStore::scanProgressChanged, this, &PrivacyPaneModel::changed);
    connect(&view, &SettingsViewModel::isChangingProtectionChanged, this, &PrivacyPaneModel::changed);
    // A change started from an earlier settings window may still run.
    if (ArchiveProtectionChange* change = ArchiveProtectionChange::running(store)) {
        // The changed signal sent by follow reaches nobody at this point, as nothing can be
        // connected to an object still being built. A pane made later reads the state in its own
        // first refresh.
        follow(change);
    }
}

// The queue goes before the other members, because its job uses this object as the receiver of the
// result.
PrivacyPaneModel::~PrivacyPaneModel()
{
    // Waits for a listing in progress; its result is then dropped with this object.
    m_listQueue.reset();
}

bool PrivacyPaneModel::isScanningHistory() const
{
    return m_passwords.isScanningHistory();
}

bool PrivacyPaneModel::canScanHistory() const
{
    return m_preferences.passwordManagerEnabled() && !m_passwords.isScanningHistory();
}

// Checks the condition itself and does not rely on the button being disabled: a call during a
// scan, or with the password manager off, does nothing.
void PrivacyPaneModel::scanHistory()
{
    if (canScanHistory()) {
        m_passwords.scanHistory(true);
    }
}

// A running scan is tested first, so a repeated scan shows its progress and not the earlier
// result. With 12 of 40 entries done the line reads "Scanning clipboard history: 12 of 40".
std::optional<QString> PrivacyPaneModel::scanStatusText() const
{
    const QString scanned = SettingsText::number(m_passwords.scannedHistoryCount());
    const QString total = SettingsText::number(m_passwords.historyScanTotal());
    if (m_passwords.isScanningHistory()) {
        return SettingsText::localized("Scanning clipboard history: %1 of %2").arg(scanned, total);
    }
    if (m_passwords.hasScannedHistory()) {
        return SettingsText::localized("History checked: %1 of %2").arg(scanned, total);
    }
    return std::nullopt;
}

bool PrivacyPaneModel::canChangeOTPSourceRemoval() const
{
    return m_preferences.passwordManagerEnabled();
}

bool PrivacyPaneModel::canEditClearDelay() const
{
    return m_preferences.sensitiveClipboardClearEnabled();
}

// 0 becomes 1 and 5000000 becomes 2147483. One second above that maximum would be 2147484000
// milliseconds, more than the 2147483647 a signed 32-bit count can hold.
void PrivacyPaneModel::setClearDelaySeconds(int64_t seconds)
{
    m_preferences.setSensitiveClipboardClearSeconds(
        std::clamp<int64_t>(seconds, 1, maximumClearDelaySeconds));
}

// Read from the preference at each call, so no copy of the mode can go stale.
ArchiveProtectionMode PrivacyPaneModel::currentMode() const
{
    return ArchiveProtectionModes::fromPreference(m_preferences.archiveProtectionModeID());
}

bool PrivacyPaneModel::isKeychainProtected() const
{
    return currentMode() == ArchiveProtectionMode::keychain;
}

// Turning on only raises a flag in the view model. The change starts in confirmKeychain, while
// cancelKeychain lowers the flag and leaves the protection as it was.
void PrivacyPaneModel::setKeychainProtection(bool on)
{
    if (on) {
        m_view.setConfirmKeychain(true);
    } else {
        changeProtection(ArchiveProtectionMode::localFile);
    }
}

void PrivacyPaneModel::confirmKeychain()
{
    // Lowered first, so the request for confirmation ends even if changeProtection then returns
    // without starting anything.
    m_view.setConfirmKeychain(false);
    changeProtection(ArchiveProtectionMode::keychain);
}

void PrivacyPaneModel::cancelKeychain()
{
    m_view.setConfirmKeychain(false);
}

// The view model's flag is needed beside the store's: follow raises it for the whole change, while
// the store reports only its own part.
bool PrivacyPaneModel::canChangeProtection() const
{
    return !m_store.isChangingProtection() && !m_store.isTransferringHistory() &&
           !m_view.isChangingProtection();
}

bool PrivacyPaneModel::showsReencrypting() const
{
    return m_store.isChangingProtection();
}

QString PrivacyPaneModel::protectionCaption() const
{
    if (isKeychainProtected()) {
        return SettingsText::localized("Stronger protection is enabled. Your keyring may ask for its "
                                       "password when Harnix accesses the key.");
    }
    return SettingsText::localized("Standard protection avoids password prompts and protects against casual "
                                   "inspection. Someone with access to "
                                   "your account files on this computer could recover its local key.");
}

void PrivacyPaneModel::changeProtection(ArchiveProtectionMode to)
{
    // A transfer or another change in flight would meet this one halfway.
    if (!canChangeProtection()) {
        return;
    }
    // Without a change object there is nothing to follow, and the view model's flag stays down.
    if (ArchiveProtectionChange* change =
            ArchiveProtectionChange::start(m_preferences, m_store, m_steps, to)) {
        follow(change);
    }
}

// Listens to the end of a change twice. The first connection belongs to this model and ends with
// it; it lowers the flag and shows a failure in the settings window. The second belongs to the
// store, so it still works after the window has closed mid-change, and it speaks only when the
// view model is gone, so a failure is not reported twice.
void PrivacyPaneModel::follow(ArchiveProtectionChange* change)
{
    m_view.setChangingProtection(true);
    QPointer<SettingsViewModel> view(&m_view);
    // A raw pointer is enough, because the store is also the context of the connection that uses
    // it: Qt drops that connection when the store is destroyed.
    ClipboardStore* store = &m_store;
    connect(change, &ArchiveProtectionChange::finished, this, [view](const std::optional<QString>& failure) {
        if (!view) {
            return;
        }
        view->setChangingProtection(false);
        if (failure) {
            view->setLaunchError(*failure);
        }
    });
    // Without a window to tell, a failure goes to the application's message line.
    connect(change, &ArchiveProtectionChange::finished, store,
            [store, view](const std::optional<QString>& failure) {
                if (failure && !view) {
                    store->setLastError(*failure);
                }
            });
    emit changed();
}

QString PrivacyPaneModel::exclusionCaption() const
{
    if (m_preferences.privacyExclusionsEnabled()) {
        return SettingsText::localized(
            "Active. Concealed clipboard values and one application identifier per line are skipped.");
    }
    return SettingsText::localized(
        "Inactive by default, so password-manager clipboard values remain available. The "
        "list is preserved for opt-in use.");
}

void PrivacyPaneModel::setExclusionNotice(std::optional<QString> notice)
{
    // An unchanged notice sends no signal, which spares the page a needless refresh.
    if (m_exclusionNotice == notice) {
        return;
    }
    m_exclusionNotice = std::move(notice);
    emit changed();
}

QString PrivacyPaneModel::x11OnlyExclusionNotice()
{
    return SettingsText::localized(
        "This desktop does not tell which Wayland window is in front: only X11 applications are "
        "excluded here, and copies made in Wayland applications are kept whatever this list says.");
}

bool PrivacyPaneModel::canEditExclusions() const
{
    return m_preferences.privacyExclusionsEnabled();
}

void PrivacyPaneModel::addExcludedApplication(const QString& id)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty() || m_preferences.excludedSet().contains(trimmed)) {
        return;
    }
    // The separator is added only where one is needed: "one" plus "two" gives two lines, a list
    // already ending in a newline gets no blank line, and an empty list becomes just "two".
    QString list = m_preferences.excludedBundleIDs();
    if (!list.isEmpty() && !list.endsWith(u'\n')) {
        list += u'\n';
    }
    m_preferences.setExcludedBundleIDs(list + trimmed);
}

void PrivacyPaneModel::loadInstalledApplications(
    std::function<void(std::vector<InstalledApplications::Application>)> done)
{
    // Created at the first request, so a model that never lists applications has no queue.
    if (!m_listQueue) {
        m_listQueue = std::make_unique<SerialQueue>("com.pelgrove.Tambrel.settings-applications");
    }
    // The destructor drains the queue before this object goes, so the receiver outlives the job.
    m_listQueue->async([this, done = std::move(done), folders = DesktopEntry::dataFolders()] {
        auto applications = InstalledApplications::list(folders);
        // `done` is copied, as captures of the outer lambda are const. This lambda is mutable so
        // that the list can be moved out to the callback.
        postToReceiver(this, [done, applications = std::move(applications)]() mutable {
            done(std::move(applications));
        });
    });
}

void PrivacyPaneModel::reviewPermissions()
{
    // Calling an empty std::function throws, so without a callback the request does nothing.
    if (m_reviewPermissions) {
        m_reviewPermissions();
    }
}

} // namespace tambrel
