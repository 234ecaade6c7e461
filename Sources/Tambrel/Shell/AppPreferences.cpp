#include "Shell/AppPreferences.h"

#include "Shell/AppBrand.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Shell/JsonFileSettingsDomain.h"

#include <QDir>
#include <QLoggingCategory>

namespace tambrel {
namespace {

Q_LOGGING_CATEGORY(lcPreferences, "tambrel.preferences")

const QString kDomainName = QStringLiteral("com.pelgrove.Tambrel");
const QString kTestSuitePrefix = QStringLiteral("com.pelgrove.Tambrel.qa.");

// Covers line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
// paragraph separators, so a pasted list splits whichever of them it uses.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Spaces (general category Zs) and tabs, not line breaks.
bool isSpaceOrTab(QChar c)
{
    // A tab is a control character, not category Zs, so it needs its own test. The category also
    // takes in the no-break space.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

const QString AppPreferences::ownBundleIdentifier = AppBrand::legacyBundleIdentifier.toString();

// The password managers and keyring prompts of Linux desktops: their desktop-file (or Flatpak)
// ids, and the window classes they are known by when started without one. A list the user stored
// is kept as it stands, whatever it names.
const QStringList AppPreferences::defaultExcludedBundleIDs = {
    QStringLiteral("org.keepassxc.KeePassXC"),
    QStringLiteral("KeePassXC"),
    QStringLiteral("org.gnome.World.Secrets"),
    QStringLiteral("keepass2"),
    QStringLiteral("1password"),
    QStringLiteral("1Password"),
    QStringLiteral("com.bitwarden.desktop"),
    QStringLiteral("bitwarden"),
    QStringLiteral("Bitwarden"),
    QStringLiteral("org.gnome.seahorse.Application"),
    QStringLiteral("Seahorse"),
    QStringLiteral("org.kde.kwalletmanager5"),
    QStringLiteral("org.kde.kwalletmanager"),
    QStringLiteral("kwalletd5"),
    QStringLiteral("kwalletd6"),
    QStringLiteral("gcr-prompter"),
    QStringLiteral("Gcr-prompter"),
};

// load() accepts only these ids for the selected tab, so a new pane has to be added here or its
// stored selection falls back to "general".
const QStringList AppPreferences::settingsPaneIDs = {QStringLiteral("general"), QStringLiteral("history"),
                                                     QStringLiteral("privacy"), QStringLiteral("shortcuts")};

AppPreferences::AppPreferences(std::unique_ptr<SettingsDomain> defaults, QObject* parent)
    : AppPreferences(std::move(defaults), true, parent)
{
}

AppPreferences::AppPreferences(std::unique_ptr<SettingsDomain> defaults, bool launchAtLoginByDefault,
                               QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_launchAtLoginByDefault(launchAtLoginByDefault)
{
    load();
    // Set after load(), so a problem met while loading sends no signal; it is found by asking
    // settingsProblem() or settingsProblemToShow().
    m_defaults->setProblemObserver([this] { emit settingsProblemChanged(); });
}

std::optional<QString> AppPreferences::settingsProblemToShow() const
{
    std::optional<QString> problem = m_defaults->problem();
    // Compares with the text last noted as shown: a first problem is returned, the same text is
    // then held back, and a different text is returned again. With no problem the result is empty
    // either way.
    return problem == m_settingsProblemShown ? std::nullopt : problem;
}

void AppPreferences::settingsProblemShown()
{
    m_settingsProblemShown = m_defaults->problem();
}

AppPreferences::~AppPreferences() = default;

// The order of the steps matters: the login choice is read before its default is registered,
// migration writes to the domain before the members are read from it, and the new schema number is
// stored only at the end. Values are assigned to the members directly, so loading emits no setting
// signals.
void AppPreferences::load()
{
    namespace K = PreferenceKeys;
    SettingsDomain& d = *m_defaults;

    // 1. The login choice as stored, before defaults can answer for it.
    std::optional<bool> storedChoice;
    // A stored value that is not a boolean counts as no choice at all.
    if (const std::optional<Json> stored = d.storedValue(K::launchAtLogin); stored && stored->is_boolean()) {
        storedChoice = stored->get<bool>();
    }

    // 2. Registered defaults of every setting but the shortcut.
    d.registerDefault(K::captureEnabled, true);
    d.registerDefault(K::showMenuBarIcon, true);
    // 0 means unlimited here and forever for the retention below.
    d.registerDefault(K::historyLimit, 0);
    d.registerDefault(K::retentionDays, 0);
    d.registerDefault(K::instantPaste, false);
    d.registerDefault(K::launchAtLogin, m_launchAtLoginByDefault);
    // One identifier per line, the form that excludedSet() splits again.
    d.registerDefault(K::excludedBundleIDs, JsonWrite::string(defaultExcludedBundleIDs.join(u'\n')));
    d.registerDefault(K::privacyExclusionsEnabled, false);
    d.registerDefault(K::archiveProtectionModeID, "localFile");
    d.registerDefault(K::previewLineCount, 4);
    d.registerDefault(K::previewFontSize, 12.0);
    d.registerDefault(K::inactivityCloseEnabled, true);
    d.registerDefault(K::inactivitySeconds, 300.0);
    d.registerDefault(K::showApplicationIdentifiers, false);
    d.registerDefault(K::appearance, "system");
    d.registerDefault(K::selectedSettingsTabID, "general");
    d.registerDefault(K::passwordManagerEnabled, false);
    d.registerDefault(K::hidePasswords, false);
    d.registerDefault(K::removeImportedOTPSource, true);
    d.registerDefault(K::sensitiveClipboardClearSeconds, 30);
    d.registerDefault(K::sensitiveClipboardClearEnabled, false);

    // 3. The schema the stored values were written with.
    const int64_t schema = d.integerValue(K::preferencesSchema);
    if (schema > currentSchema) {
        // Written by a newer release: this one reads what it knows and leaves its own schema
        // behind, so keep the newer file for the user first.
        qCWarning(lcPreferences) << "settings come from a newer schema" << schema << "; a copy is kept";
        // Has to come before the first write below, since the final steps store this release's
        // schema number. A file of schema 5, for example, is kept under the label "schema-5".
        d.keepCopyAside(QStringLiteral("schema-") + QString::number(schema));
    }

    // 4. Schema 0 and 1 kept a limit, a retention and exclusions the user never chose.
    if (schema <= 1) {
        // Reset in the domain rather than in the members, so that step 5 reads the new values and
        // they are stored as well. Schemas 2 and 3 keep what they hold.
        d.setInteger(K::historyLimit, 0);
        d.setInteger(K::retentionDays, 0);
        d.setBool(K::privacyExclusionsEnabled, false);
    }

    // 5.
    m_captureEnabled = d.boolValue(K::captureEnabled);
    m_showMenuBarIcon = d.boolValue(K::showMenuBarIcon);
    m_historyLimit = d.integerValue(K::historyLimit);
    m_retentionDays = d.integerValue(K::retentionDays);
    m_instantPaste = d.boolValue(K::instantPaste);

    // 6. Login rule: off only when the user stored off and either the schema is current or the
    // user set it in the settings.
    const bool userSet = d.boolValue(K::launchAtLoginUserSet);
    // With nothing stored the constructor's default decides, on or off. Otherwise, a stored "off"
    // from schema 3 without the user-set mark turns into on; with the mark, or from schema 4, it
    // stays off. A stored "on" stays on in each case.
    m_launchAtLogin =
        !storedChoice ? m_launchAtLoginByDefault : (schema < currentSchema && !userSet) || *storedChoice;

    // 7.
    m_excludedBundleIDs = d.stringValue(K::excludedBundleIDs).value_or(QString());
    m_privacyExclusionsEnabled = d.boolValue(K::privacyExclusionsEnabled);

    // 8. Shortcut rule.
    m_shortcut = readShortcut(K::shortcut).value_or(HotKeyConfiguration::optionShiftW());
    // Before schema 3, ⇧⌘V and shortcuts that need interception are replaced by ⌥⇧W. From schema 3
    // on such a shortcut is taken as the user's and kept.
    if (schema < 3 && (m_shortcut == HotKeyConfiguration::shiftCommandV() ||
                       m_shortcut.requiresAccessibilityInterception())) {
        m_shortcut = HotKeyConfiguration::optionShiftW();
    }

    // 9.
    m_archiveProtectionModeID =
        d.stringValue(K::archiveProtectionModeID).value_or(QStringLiteral("localFile"));
    m_previewLineCount = d.integerValue(K::previewLineCount);
    const double fontSize = d.doubleValue(K::previewFontSize);
    // Sizes from 6 to 72 are kept, both ends included; 5.5 or 80 becomes 12, and so does a NaN,
    // which fails both comparisons. The correction stays in the member; the stored number is not
    // rewritten here.
    m_previewFontSize = (fontSize >= 6.0 && fontSize <= 72.0) ? fontSize : 12.0;
    m_inactivityCloseEnabled = d.boolValue(K::inactivityCloseEnabled);
    m_inactivitySeconds = d.doubleValue(K::inactivitySeconds);
    m_showApplicationIdentifiers = d.boolValue(K::showApplicationIdentifiers);
    m_appearance = AppearancePreferences::fromStoredValue(d.stringValue(K::appearance));
    const std::optional<QString> tab = d.stringValue(K::selectedSettingsTabID);
    // An id that is not in settingsPaneIDs, perhaps of a pane this release lacks, opens the
    // general pane.
    m_selectedSettingsTabID = tab && settingsPaneIDs.contains(*tab) ? *tab : QStringLiteral("general");
    m_passwordManagerEnabled = d.boolValue(K::passwordManagerEnabled);
    m_hidePasswords = d.boolValue(K::hidePasswords);
    m_removeImportedOTPSource = d.boolValue(K::removeImportedOTPSource);
    const int64_t clearSeconds = d.integerValue(K::sensitiveClipboardClearSeconds);
    // 5 and 600 are still accepted; 3 or 601 gives 30 seconds.
    m_sensitiveClipboardClearSeconds = (clearSeconds >= 5 && clearSeconds <= 600) ? clearSeconds : 30;
    m_sensitiveClipboardClearEnabled = d.boolValue(K::sensitiveClipboardClearEnabled);

    // 10 to 12.
    d.setInteger(K::preferencesSchema, currentSchema);
    // Stores the outcome of the login rule, so the next load finds a stored choice and the
    // constructor's default no longer decides.
    d.setBool(K::launchAtLogin, m_launchAtLogin);
    // Also replaces an unreadable or migrated shortcut in storage by the one now in use.
    writeShortcut(K::shortcut, m_shortcut);
}

// Tries the test suite's file if asked for, then the standard file, then memory. Only
// folderUnavailable leads on to the next candidate; other errors end the search with an in-memory
// domain. The caller gets a domain in each case and learns of trouble through its problem().
std::unique_ptr<SettingsDomain> AppPreferences::openDomain(const QStringList& arguments,
                                                           const QString& settingsFolder)
{
    // A file that exists but cannot be read or moved aside stays as it is, and the run says so
    // with default settings held in memory; only a folder that cannot be used at all sends a test
    // profile on to the standard domain.
    const auto unusableFile = [](const QString& path) {
        auto memory = std::make_unique<InMemorySettingsDomain>();
        memory->setProblem(QStringLiteral("Harnix's settings could not be read and were reset to the "
                                          "defaults. The file “%1” was left as it is; changes are kept "
                                          "only until Harnix quits.")
                               .arg(JsonFileSettingsDomain::shownPath(path)));
        return memory;
    };
    if (arguments.contains(QStringLiteral("--qa-profile"))) {
        // The profile flag without a data folder value has no effect, and the standard domain is
        // used.
        if (const std::optional<QString> dataDir = argumentValue(arguments, u"--qa-data-dir")) {
            // Hashing turns a folder path, with its slashes, into at most 16 hexadecimal digits
            // that fit in a file name. The same path text leads to the same settings file on every
            // run.
            const QString suite = kTestSuitePrefix + stableDomainSuffix(*dataDir);
            const QString path = settingsFolder + u'/' + suite + QStringLiteral(".json");
            auto opened = JsonFileSettingsDomain::open(path);
            if (opened.ok()) {
                return std::move(opened).value();
            }
            // A test run whose own file is unreadable stops here with memory, so it does not go on
            // to the user's standard settings.
            if (opened.error() != SettingsFileError::folderUnavailable) {
                return unusableFile(path);
            }
        }
    }
    const QString path = settingsFolder + u'/' + kDomainName + QStringLiteral(".json");
    auto standard = JsonFileSettingsDomain::open(path);
    if (standard.ok()) {
        return std::move(standard).value();
    }
    if (standard.error() != SettingsFileError::folderUnavailable) {
        return unusableFile(path);
    }
    // Reached only when the folder itself is unusable, which is why this message names the folder
    // and not a file.
    auto memory = std::make_unique<InMemorySettingsDomain>();
    memory->setProblem(QStringLiteral("Harnix cannot read or store its settings in “") +
                       JsonFileSettingsDomain::shownPath(settingsFolder) +
                       QStringLiteral("”; changes are kept only until Harnix quits."));
    return memory;
}

QString AppPreferences::standardSettingsFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is treated like an unset one, so the folder does not depend on the
    // directory the program was started from.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + u'/' + kDomainName;
}

std::optional<QString> AppPreferences::argumentValue(const QStringList& arguments, QStringView after)
{
    const qsizetype index = arguments.indexOf(after.toString());
    // Covers both a missing name and a name that is the last argument, with nothing after it.
    if (index < 0 || index + 1 >= arguments.size()) {
        return std::nullopt;
    }
    return arguments.at(index + 1);
}

// The result is part of a settings file's name, so a change to the constants, the encoding or the
// order of the steps would make existing test profiles start with a new file. Empty text runs no
// round and gives "cbf29ce484222325".
QString AppPreferences::stableDomainSuffix(QStringView text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char byte : text.toUtf8()) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed: 0xC3
        // would otherwise flip the upper 56 bits of the hash too. The multiplication that follows
        // wraps modulo 2^64, which is well defined for unsigned numbers.
        hash ^= static_cast<uint8_t>(byte);
        hash *= 0x100000001b3ull;
    }
    return QString::number(hash, 16);
}

// Missing and undecodable both come back as nothing, and each caller picks its own fallback. Only
// the undecodable case is logged, as a missing shortcut is normal on a first run.
std::optional<HotKeyConfiguration> AppPreferences::readShortcut(const QString& key) const
{
    const std::optional<Json> stored = m_defaults->storedValue(key);
    if (!stored) {
        return std::nullopt;
    }
    auto decoded = decodeJsonValue<HotKeyConfiguration>(*stored, &HotKeyConfiguration::fromJson);
    if (!decoded.ok()) {
        qCWarning(lcPreferences) << "stored shortcut unreadable:" << decoded.error().message.c_str();
        return std::nullopt;
    }
    return decoded.value();
}

void AppPreferences::writeShortcut(const QString& key, const HotKeyConfiguration& shortcut)
{
    m_defaults->setValue(key, shortcut.toJson());
}

// The setters below follow this same pattern. As signals go out before the assignment, a directly
// connected receiver that sets the same setting again is overruled: if it answers
// setHistoryLimit(100) with setHistoryLimit(50), the inner call stores 50 first and the outer one
// then stores 100.
void AppPreferences::setCaptureEnabled(bool value)
{
    emit objectWillChange();
    emit captureEnabledWillChange(value);
    m_captureEnabled = value;
    m_defaults->setBool(PreferenceKeys::captureEnabled, value);
}

void AppPreferences::setShowMenuBarIcon(bool value)
{
    emit objectWillChange();
    emit showMenuBarIconWillChange(value);
    m_showMenuBarIcon = value;
    m_defaults->setBool(PreferenceKeys::showMenuBarIcon, value);
}

void AppPreferences::setHistoryLimit(int64_t value)
{
    emit objectWillChange();
    emit historyLimitWillChange(value);
    m_historyLimit = value;
    m_defaults->setInteger(PreferenceKeys::historyLimit, value);
}

void AppPreferences::setRetentionDays(int64_t value)
{
    emit objectWillChange();
    emit retentionDaysWillChange(value);
    m_retentionDays = value;
    m_defaults->setInteger(PreferenceKeys::retentionDays, value);
}

void AppPreferences::setInstantPaste(bool value)
{
    emit objectWillChange();
    emit instantPasteWillChange(value);
    m_instantPaste = value;
    m_defaults->setBool(PreferenceKeys::instantPaste, value);
}

void AppPreferences::setLaunchAtLogin(bool value)
{
    emit objectWillChange();
    emit launchAtLoginWillChange(value);
    m_launchAtLogin = value;
    m_defaults->setBool(PreferenceKeys::launchAtLogin, value);
}

// The text is kept as typed, with its blank lines and spaces; excludedSet() cleans it up on
// reading.
void AppPreferences::setExcludedBundleIDs(const QString& value)
{
    emit objectWillChange();
    emit excludedBundleIDsWillChange(value);
    m_excludedBundleIDs = value;
    m_defaults->setString(PreferenceKeys::excludedBundleIDs, value);
}

void AppPreferences::setPrivacyExclusionsEnabled(bool value)
{
    emit objectWillChange();
    emit privacyExclusionsEnabledWillChange(value);
    m_privacyExclusionsEnabled = value;
    m_defaults->setBool(PreferenceKeys::privacyExclusionsEnabled, value);
}

// The reference is read again after the signals, so the caller's object must stay alive and
// unchanged while receivers run.
void AppPreferences::setShortcut(const HotKeyConfiguration& value)
{
    emit objectWillChange();
    emit shortcutWillChange(value);
    m_shortcut = value;
    writeShortcut(PreferenceKeys::shortcut, value);
}

void AppPreferences::setArchiveProtectionModeID(const QString& value)
{
    emit objectWillChange();
    emit archiveProtectionModeIDWillChange(value);
    m_archiveProtectionModeID = value;
    m_defaults->setString(PreferenceKeys::archiveProtectionModeID, value);
}

void AppPreferences::setPreviewLineCount(int64_t value)
{
    emit objectWillChange();
    emit previewLineCountWillChange(value);
    m_previewLineCount = value;
    m_defaults->setInteger(PreferenceKeys::previewLineCount, value);
}

// load() accepts only 6 to 72, so a size of 80 holds for this run and comes back as 12 after the
// next start.
void AppPreferences::setPreviewFontSize(double value)
{
    emit objectWillChange();
    emit previewFontSizeWillChange(value);
    m_previewFontSize = value;
    m_defaults->setDouble(PreferenceKeys::previewFontSize, value);
}

void AppPreferences::setInactivityCloseEnabled(bool value)
{
    emit objectWillChange();
    emit inactivityCloseEnabledWillChange(value);
    m_inactivityCloseEnabled = value;
    m_defaults->setBool(PreferenceKeys::inactivityCloseEnabled, value);
}

void AppPreferences::setInactivitySeconds(double value)
{
    emit objectWillChange();
    emit inactivitySecondsWillChange(value);
    m_inactivitySeconds = value;
    m_defaults->setDouble(PreferenceKeys::inactivitySeconds, value);
}

void AppPreferences::setShowApplicationIdentifiers(bool value)
{
    emit objectWillChange();
    emit showApplicationIdentifiersWillChange(value);
    m_showApplicationIdentifiers = value;
    m_defaults->setBool(PreferenceKeys::showApplicationIdentifiers, value);
}

void AppPreferences::setAppearance(AppearancePreference value)
{
    emit objectWillChange();
    emit appearanceWillChange(value);
    m_appearance = value;
    // Stored as the raw text that fromStoredValue() turns back into the enum in load().
    m_defaults->setString(PreferenceKeys::appearance, AppearancePreferences::rawValue(value));
}

void AppPreferences::setSelectedSettingsTabID(const QString& value)
{
    emit objectWillChange();
    emit selectedSettingsTabIDWillChange(value);
    m_selectedSettingsTabID = value;
    m_defaults->setString(PreferenceKeys::selectedSettingsTabID, value);
}

void AppPreferences::setPasswordManagerEnabled(bool value)
{
    emit objectWillChange();
    emit passwordManagerEnabledWillChange(value);
    m_passwordManagerEnabled = value;
    m_defaults->setBool(PreferenceKeys::passwordManagerEnabled, value);
}

void AppPreferences::setHidePasswords(bool value)
{
    emit objectWillChange();
    emit hidePasswordsWillChange(value);
    m_hidePasswords = value;
    m_defaults->setBool(PreferenceKeys::hidePasswords, value);
}

void AppPreferences::setRemoveImportedOTPSource(bool value)
{
    emit objectWillChange();
    emit removeImportedOTPSourceWillChange(value);
    m_removeImportedOTPSource = value;
    m_defaults->setBool(PreferenceKeys::removeImportedOTPSource, value);
}

// Values outside 5 to 600 last only until the next load, which replaces them with 30.
void AppPreferences::setSensitiveClipboardClearSeconds(int64_t value)
{
    emit objectWillChange();
    emit sensitiveClipboardClearSecondsWillChange(value);
    m_sensitiveClipboardClearSeconds = value;
    m_defaults->setInteger(PreferenceKeys::sensitiveClipboardClearSeconds, value);
}

void AppPreferences::setSensitiveClipboardClearEnabled(bool value)
{
    emit objectWillChange();
    emit sensitiveClipboardClearEnabledWillChange(value);
    m_sensitiveClipboardClearEnabled = value;
    m_defaults->setBool(PreferenceKeys::sensitiveClipboardClearEnabled, value);
}

// Reads the domain on each call, with no member to keep in step. A stored entry that cannot be
// decoded is treated like a missing one.
HotKeyConfiguration AppPreferences::lastProvenShortcut() const
{
    if (const std::optional<HotKeyConfiguration> proven =
            readShortcut(PreferenceKeys::lastProvenShortcutConfiguration)) {
        return *proven;
    }
    return m_shortcut.requiresAccessibilityInterception() ? HotKeyConfiguration::optionShiftW() : m_shortcut;
}

// Nothing here checks that the shortcut registered, so call it only once that is known. No signal
// is sent.
void AppPreferences::setLastProvenShortcut(const HotKeyConfiguration& shortcut)
{
    writeShortcut(PreferenceKeys::lastProvenShortcutConfiguration, shortcut);
}

void AppPreferences::notePermissionRequirements(const std::optional<QString>& signature)
{
    const std::optional<QString> stored =
        m_defaults->stringValue(PreferenceKeys::permissionRequirementSignature);
    // An unchanged signature must leave early, otherwise each call would forget the user's
    // dismissal. Two missing values count as equal too.
    if (stored == signature) {
        return;
    }
    if (signature) {
        m_defaults->setString(PreferenceKeys::permissionRequirementSignature, *signature);
    } else {
        m_defaults->removeValue(PreferenceKeys::permissionRequirementSignature);
    }
    // Reached only on a change: going from "a" to "b", or from "a" to none, drops the dismissal,
    // so it cannot carry over to different requirements.
    m_defaults->removeValue(PreferenceKeys::dismissedPermissionSignature);
}

// Walks the text once, closing a line at each break. For " a \r\n\tb" the carriage return closes
// "a", the line feed closes an empty line that is dropped, and the end of the text closes "b".
// Duplicates merge in the set.
QSet<QString> AppPreferences::excludedSet() const
{
    QSet<QString> result;
    const QString& text = m_excludedBundleIDs;
    qsizetype start = 0;
    // Runs one step past the last character, so that a final line without a break is closed as
    // well. The size test below has to come first, as there is no character at that index.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i))) {
            continue;
        }
        qsizetype begin = start, end = i;
        while (begin < end && isSpaceOrTab(text.at(begin))) {
            ++begin;
        }
        // Stopping at begin keeps a line of blanks only from running backwards; it ends up empty
        // and is skipped.
        while (end > begin && isSpaceOrTab(text.at(end - 1))) {
            --end;
        }
        if (end > begin) {
            result.insert(text.mid(begin, end - begin));
        }
        start = i + 1;
    }
    return result;
}

// Identifiers are compared exactly, including case, which is why the default list names some
// programs in two spellings.
bool AppPreferences::shouldExclude(const std::optional<QString>& bundleIdentifier) const
{
    // A copy of unknown origin is not excluded, even with exclusions on.
    if (!bundleIdentifier) {
        return false;
    }
    // Tested before the switch, so the application's own copies stay out even with exclusions off.
    if (*bundleIdentifier == ownBundleIdentifier) {
        return true;
    }
    if (!m_privacyExclusionsEnabled) {
        return false;
    }
    return excludedSet().contains(*bundleIdentifier);
}

// Shared by the three toggles below. With a limit of 200, turning on stores 200 under rememberKey
// and sets 0; turning off reads 200 back. Both changes go through the given setter, so they are
// signalled and stored like direct ones.
void AppPreferences::setRemembering(bool on, int64_t current, const QString& rememberKey, int64_t fallback,
                                    void (AppPreferences::*setter)(int64_t))
{
    if (on) {
        // A current 0 is not remembered, so turning the toggle on twice does not overwrite the 200
        // saved the first time.
        if (current >= 1) {
            m_defaults->setInteger(rememberKey, current);
        }
        (this->*setter)(0);
        return;
    }
    // A finite value is already in force, so turning off neither changes it nor signals.
    if (current != 0) {
        return;
    }
    // Nothing usable remembered, or a number below 1, gives the fallback; restoring 0 would leave
    // the toggle on.
    const int64_t remembered = m_defaults->integerValue(rememberKey);
    (this->*setter)(remembered >= 1 ? remembered : fallback);
}

void AppPreferences::setUnlimitedHistory(bool on)
{
    // The registered limit is 0, so a new profile starts unlimited with nothing remembered, and
    // its first turn-off gives 500.
    setRemembering(on, m_historyLimit, PreferenceKeys::lastFiniteHistoryLimit, 500,
                   &AppPreferences::setHistoryLimit);
}

void AppPreferences::setForeverRetention(bool on)
{
    setRemembering(on, m_retentionDays, PreferenceKeys::lastFiniteRetentionDays, 30,
                   &AppPreferences::setRetentionDays);
}

void AppPreferences::setAllPreviewLines(bool on)
{
    // The fallback of 4 matches the registered default line count, so change the two together.
    setRemembering(on, m_previewLineCount, PreferenceKeys::lastFinitePreviewLines, 4,
                   &AppPreferences::setPreviewLineCount);
}

} // namespace tambrel
