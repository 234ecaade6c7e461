#pragma once

#include "Shell/AppearancePreference.h"
#include "Shell/HotKeyConfiguration.h"
#include "Shell/SettingsDomain.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tambrel {

// Keys of the settings domain. Three settings are stored under keys that differ from their
// property names: `shortcut` ("shortcutConfiguration"), `archiveProtectionModeID`
// ("archiveProtectionMode") and `selectedSettingsTabID` ("selectedSettingsTab").
namespace PreferenceKeys {
inline const QString captureEnabled = QStringLiteral("captureEnabled");
inline const QString showMenuBarIcon = QStringLiteral("showMenuBarIcon");
inline const QString historyLimit = QStringLiteral("historyLimit");
inline const QString retentionDays = QStringLiteral("retentionDays");
inline const QString instantPaste = QStringLiteral("instantPaste");
inline const QString launchAtLogin = QStringLiteral("launchAtLogin");
inline const QString excludedBundleIDs = QStringLiteral("excludedBundleIDs");
inline const QString privacyExclusionsEnabled = QStringLiteral("privacyExclusionsEnabled");
inline const QString shortcut = QStringLiteral("shortcutConfiguration");
inline const QString archiveProtectionModeID = QStringLiteral("archiveProtectionMode");
inline const QString previewLineCount = QStringLiteral("previewLineCount");
inline const QString previewFontSize = QStringLiteral("previewFontSize");
inline const QString inactivityCloseEnabled = QStringLiteral("inactivityCloseEnabled");
inline const QString inactivitySeconds = QStringLiteral("inactivitySeconds");
inline const QString showApplicationIdentifiers = QStringLiteral("showApplicationIdentifiers");
inline const QString appearance = QStringLiteral("appearance");
inline const QString selectedSettingsTabID = QStringLiteral("selectedSettingsTab");
inline const QString passwordManagerEnabled = QStringLiteral("passwordManagerEnabled");
inline const QString hidePasswords = QStringLiteral("hidePasswords");
inline const QString removeImportedOTPSource = QStringLiteral("removeImportedOTPSource");
inline const QString sensitiveClipboardClearSeconds = QStringLiteral("sensitiveClipboardClearSeconds");
inline const QString sensitiveClipboardClearEnabled = QStringLiteral("sensitiveClipboardClearEnabled");
// Bookkeeping keys, read and written directly in the domain.
inline const QString preferencesSchema = QStringLiteral("preferencesSchema");
inline const QString launchAtLoginUserSet = QStringLiteral("launchAtLoginUserSet");
inline const QString lastProvenShortcutConfiguration = QStringLiteral("lastProvenShortcutConfiguration");
inline const QString lastFiniteHistoryLimit = QStringLiteral("lastFiniteHistoryLimit");
inline const QString lastFiniteRetentionDays = QStringLiteral("lastFiniteRetentionDays");
inline const QString lastFinitePreviewLines = QStringLiteral("lastFinitePreviewLines");
inline const QString permissionRequirementSignature = QStringLiteral("permissionRequirementSignature");
inline const QString dismissedPermissionSignature = QStringLiteral("dismissedPermissionSignature");
} // namespace PreferenceKeys

// The application's settings: 22 published settings over one settings domain, loaded once at
// construction (registered defaults, migration by schema number, validation) and written through
// to the domain on every assignment.
//
// Notification order on assignment: objectWillChange(), then the setting's ...WillChange(new
// value), then the setting holds the value, then it is written to the domain. A receiver that
// reads the setting synchronously from either signal still sees the old value; receivers that
// need the stored value react on the next turn of the event loop (queued connection). Setters do
// no validation and signal on every assignment, also of an equal value.
//
// One instance for the life of the process, owned by the application; main thread only.
class AppPreferences final : public QObject
{
    Q_OBJECT

public:
    // The schema every load leaves behind.
    static constexpr int64_t currentSchema = 4;
    // The application's own identifier: its own copies are never captured.
    static const QString ownBundleIdentifier;
    // The identifiers excluded by default (in this order); joined by line feeds they are the
    // registered default of `excludedBundleIDs`.
    static const QStringList defaultExcludedBundleIDs;
    // Raw values of the settings panes.
    static const QStringList settingsPaneIDs;

    // Loads from `defaults`, which it owns from now on.
    explicit AppPreferences(std::unique_ptr<SettingsDomain> defaults, QObject* parent = nullptr);
    // `launchAtLoginByDefault`: what the login setting is before anything was stored (on for an
    // installed program; a program started from its build folder does not start at login unless
    // asked to).
    AppPreferences(std::unique_ptr<SettingsDomain> defaults, bool launchAtLoginByDefault,
                   QObject* parent = nullptr);
    ~AppPreferences() override;

    // The test-profile rule: with "--qa-profile" among `arguments` and a value after the first
    // "--qa-data-dir", the suite "com.pelgrove.Tambrel.qa.<stableDomainSuffix(value)>"; otherwise,
    // or when that suite cannot be opened, the standard domain "com.pelgrove.Tambrel". Domains are
    // files "<suite name>.json" in the folder `settingsFolder`. When even the standard domain
    // cannot be opened the settings live in memory for this run and problem() says so.
    [[nodiscard]] static std::unique_ptr<SettingsDomain> openDomain(const QStringList& arguments,
                                                                    const QString& settingsFolder);
    // "$XDG_CONFIG_HOME/com.pelgrove.Tambrel" ("~/.config/…" when the variable is unset or not an
    // absolute path).
    [[nodiscard]] static QString standardSettingsFolder();
    // The argument right after the first argument equal to `after`; nothing when there is none.
    [[nodiscard]] static std::optional<QString> argumentValue(const QStringList& arguments,
                                                              QStringView after);
    // 64-bit FNV-1a of the text's UTF-8 bytes, lower-case hexadecimal without leading zeros.
    [[nodiscard]] static QString stableDomainSuffix(QStringView text);

    SettingsDomain& defaults() { return *m_defaults; }
    const SettingsDomain& defaults() const { return *m_defaults; }

    // What went wrong with the settings' storage (a file that could not be read at start, a write
    // that failed), as the domain words it; nothing when all is well. Changes made by later writes
    // are announced by settingsProblemChanged.
    std::optional<QString> settingsProblem() const { return m_defaults->problem(); }
    // The problem the settings window has not shown yet, and the note that it was shown (so that
    // each problem is one alert, not one at every opening of the window).
    std::optional<QString> settingsProblemToShow() const;
    void settingsProblemShown();

    bool captureEnabled() const { return m_captureEnabled; }
    bool showMenuBarIcon() const { return m_showMenuBarIcon; }
    int64_t historyLimit() const { return m_historyLimit; }
    int64_t retentionDays() const { return m_retentionDays; }
    bool instantPaste() const { return m_instantPaste; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    const QString& excludedBundleIDs() const { return m_excludedBundleIDs; }
    bool privacyExclusionsEnabled() const { return m_privacyExclusionsEnabled; }
    // A copy: the setting can change while a caller still works with the value it read.
    HotKeyConfiguration shortcut() const { return m_shortcut; }
    const QString& archiveProtectionModeID() const { return m_archiveProtectionModeID; }
    int64_t previewLineCount() const { return m_previewLineCount; }
    double previewFontSize() const { return m_previewFontSize; }
    bool inactivityCloseEnabled() const { return m_inactivityCloseEnabled; }
    double inactivitySeconds() const { return m_inactivitySeconds; }
    bool showApplicationIdentifiers() const { return m_showApplicationIdentifiers; }
    AppearancePreference appearance() const { return m_appearance; }
    const QString& selectedSettingsTabID() const { return m_selectedSettingsTabID; }
    bool passwordManagerEnabled() const { return m_passwordManagerEnabled; }
    bool hidePasswords() const { return m_hidePasswords; }
    bool removeImportedOTPSource() const { return m_removeImportedOTPSource; }
    int64_t sensitiveClipboardClearSeconds() const { return m_sensitiveClipboardClearSeconds; }
    bool sensitiveClipboardClearEnabled() const { return m_sensitiveClipboardClearEnabled; }

    void setCaptureEnabled(bool value);
    void setShowMenuBarIcon(bool value);
    void setHistoryLimit(int64_t value);
    void setRetentionDays(int64_t value);
    void setInstantPaste(bool value);
    void setLaunchAtLogin(bool value);
    void setExcludedBundleIDs(const QString& value);
    void setPrivacyExclusionsEnabled(bool value);
    void setShortcut(const HotKeyConfiguration& value);
    void setArchiveProtectionModeID(const QString& value);
    void setPreviewLineCount(int64_t value);
    void setPreviewFontSize(double value);
    void setInactivityCloseEnabled(bool value);
    void setInactivitySeconds(double value);
    void setShowApplicationIdentifiers(bool value);
    void setAppearance(AppearancePreference value);
    void setSelectedSettingsTabID(const QString& value);
    void setPasswordManagerEnabled(bool value);
    void setHidePasswords(bool value);
    void setRemoveImportedOTPSource(bool value);
    void setSensitiveClipboardClearSeconds(int64_t value);
    void setSensitiveClipboardClearEnabled(bool value);

    // The last shortcut known to register: the stored one when it decodes; else the current
    // shortcut when it needs no Accessibility interception; else ⌥⇧W.
    HotKeyConfiguration lastProvenShortcut() const;
    void setLastProvenShortcut(const HotKeyConfiguration& shortcut);

    // Remembers the Accessibility requirement signature; a changed signature forgets which one the
    // user dismissed.
    void notePermissionRequirements(const std::optional<QString>& signature);

    // The identifiers of `excludedBundleIDs`: one per line, spaces and tabs around them ignored,
    // empty lines dropped.
    QSet<QString> excludedSet() const;
    // Whether copies from `bundleIdentifier` are not captured: always for the application itself,
    // otherwise only with exclusions on and the identifier in the list.
    bool shouldExclude(const std::optional<QString>& bundleIdentifier) const;

    // The toggles for unlimited history, keeping forever and showing all preview lines: turning
    // one on remembers the finite value and sets 0; turning it off restores the remembered value
    // (or the fallback 500, 30, 4) when the setting is still 0.
    void setUnlimitedHistory(bool on);
    void setForeverRetention(bool on);
    void setAllPreviewLines(bool on);

signals:
    // After the settings' storage failed or works again (settingsProblem changed).
    void settingsProblemChanged();
    // Before any setting changes.
    void objectWillChange();
    void captureEnabledWillChange(bool value);
    void showMenuBarIconWillChange(bool value);
    void historyLimitWillChange(int64_t value);
    void retentionDaysWillChange(int64_t value);
    void instantPasteWillChange(bool value);
    void launchAtLoginWillChange(bool value);
    void excludedBundleIDsWillChange(const QString& value);
    void privacyExclusionsEnabledWillChange(bool value);
    void shortcutWillChange(const HotKeyConfiguration& value);
    void archiveProtectionModeIDWillChange(const QString& value);
    void previewLineCountWillChange(int64_t value);
    void previewFontSizeWillChange(double value);
    void inactivityCloseEnabledWillChange(bool value);
    void inactivitySecondsWillChange(double value);
    void showApplicationIdentifiersWillChange(bool value);
    void appearanceWillChange(AppearancePreference value);
    void selectedSettingsTabIDWillChange(const QString& value);
    void passwordManagerEnabledWillChange(bool value);
    void hidePasswordsWillChange(bool value);
    void removeImportedOTPSourceWillChange(bool value);
    void sensitiveClipboardClearSecondsWillChange(int64_t value);
    void sensitiveClipboardClearEnabledWillChange(bool value);

private:
    void load();
    void writeShortcut(const QString& key, const HotKeyConfiguration& shortcut);
    std::optional<HotKeyConfiguration> readShortcut(const QString& key) const;
    void setRemembering(bool on, int64_t current, const QString& rememberKey, int64_t fallback,
                        void (AppPreferences::*setter)(int64_t));

    std::unique_ptr<SettingsDomain> m_defaults;
    std::optional<QString> m_settingsProblemShown;
    bool m_captureEnabled = false;
    bool m_showMenuBarIcon = false;
    int64_t m_historyLimit = 0;
    int64_t m_retentionDays = 0;
    bool m_instantPaste = false;
    bool m_launchAtLogin = false;
    bool m_launchAtLoginByDefault = true;
    QString m_excludedBundleIDs;
    bool m_privacyExclusionsEnabled = false;
    HotKeyConfiguration m_shortcut;
    QString m_archiveProtectionModeID;
    int64_t m_previewLineCount = 0;
    double m_previewFontSize = 0.0;
    bool m_inactivityCloseEnabled = false;
    double m_inactivitySeconds = 0.0;
    bool m_showApplicationIdentifiers = false;
    AppearancePreference m_appearance = AppearancePreference::system;
    QString m_selectedSettingsTabID;
    bool m_passwordManagerEnabled = false;
    bool m_hidePasswords = false;
    bool m_removeImportedOTPSource = false;
    int64_t m_sensitiveClipboardClearSeconds = 0;
    bool m_sensitiveClipboardClearEnabled = false;
};

} // namespace tambrel
