#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Settings/InstalledApplications.h"
#include "Settings/ProtectionChangeSteps.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

class AppPreferences;
class ArchiveProtectionChange;
class ClipboardStore;
class PasswordManagerStore;
class SerialQueue;
class SettingsViewModel;

// The rules of the Privacy settings pane: the password-manager switches and history scan, the
// delay before copied secrets are cleared, the switch between the key file and the Secret Service
// keyring (through ArchiveProtectionChange, with a confirmation before moving to the keyring), the
// excluded applications and their picker, and the way to the permission window.
//
// Main thread only. The preferences, the stores and the view model must outlive it.
class PrivacyPaneModel final : public QObject
{
    Q_OBJECT

public:
    // The longest clearing delay kept, in seconds: its milliseconds still fit a timer's 32-bit
    // count.
    static constexpr int64_t maximumClearDelaySeconds = 2147483;

    PrivacyPaneModel(AppPreferences& preferences, ClipboardStore& store, PasswordManagerStore& passwords,
                     SettingsViewModel& view, std::function<void()> reviewPermissions,
                     ProtectionChangeSteps steps, QObject* parent = nullptr);
    ~PrivacyPaneModel() override;

    // Password manager.
    bool isScanningHistory() const;
    bool canScanHistory() const;
    void scanHistory();
    // The scan line: a running count while scanning, the last count after a scan, else none.
    std::optional<QString> scanStatusText() const;
    bool canChangeOTPSourceRemoval() const;
    bool canEditClearDelay() const;
    // Kept within 1 and the maximum.
    void setClearDelaySeconds(int64_t seconds);

    // Archive protection: the mode the setting names ("keychain", anything else the key file).
    ArchiveProtectionMode currentMode() const;
    bool isKeychainProtected() const;
    // On asks for confirmation first; off changes back to the key file at once.
    void setKeychainProtection(bool on);
    void confirmKeychain();
    void cancelKeychain();
    // The switch is off limits while a transfer or a change runs.
    bool canChangeProtection() const;
    // The history is being re-encrypted (the store's own step of a change).
    bool showsReencrypting() const;
    QString protectionCaption() const;
    void changeProtection(ArchiveProtectionMode to);

    // Exclusions.
    QString exclusionCaption() const;
    // What the pane says under the caption when this desktop keeps some applications from being
    // recognized (a Wayland desktop that does not tell which window is in front); none to say nothing.
    const std::optional<QString>& exclusionNotice() const { return m_exclusionNotice; }
    void setExclusionNotice(std::optional<QString> notice);
    // The notice of a Wayland desktop that names no active window (GNOME, for one).
    static QString x11OnlyExclusionNotice();
    bool canEditExclusions() const;
    // Adds the identifier as a line of its own unless the list has it already.
    void addExcludedApplication(const QString& id);
    // Lists the installed applications off the main thread; `done` gets them on the main thread
    // unless this model is gone by then.
    void loadInstalledApplications(std::function<void(std::vector<InstalledApplications::Application>)> done);

    void reviewPermissions();

signals:
    // Something the pane shows may have changed.
    void changed();

private:
    void follow(ArchiveProtectionChange* change);

    AppPreferences& m_preferences;
    ClipboardStore& m_store;
    PasswordManagerStore& m_passwords;
    SettingsViewModel& m_view;
    std::function<void()> m_reviewPermissions;
    ProtectionChangeSteps m_steps;
    std::unique_ptr<SerialQueue> m_listQueue;
    std::optional<QString> m_exclusionNotice;
};

} // namespace tambrel
