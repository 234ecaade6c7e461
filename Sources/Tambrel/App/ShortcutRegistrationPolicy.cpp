/*
 * Registers the wanted global shortcut and, when that fails, finds another one and reports it on
 * the store's status line. Start-up enters through configureInitialShortcut(); after subscribe(),
 * each delivered change of the setting enters through shortcutWillChange(). Both hand over to
 * registerHotKey() when the shortcut needs no Accessibility access or the access is there, and
 * otherwise keep or look for a substitute and offer the readiness window. m_active holds the last
 * shortcut that registered, and m_delivering marks a setting change in progress, so that
 * writeShortcutSetting() knows to wait.
 */
#include "App/ShortcutRegistrationPolicy.h"

#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Keyboard/GlobalHotKey.h"
#include "Shell/AppPreferences.h"
#include "Store/ClipboardStore.h"

#include <QTimer>

namespace tambrel {
namespace {

// registerHotKey() looks for this word in the status line to recognise a permission message, so
// needsAccessibilityMessage() must go on containing it.
const QString kAccessibility = QStringLiteral("Accessibility");

// Adds `shortcut` unless an equal one is already listed.
void addDistinct(std::vector<HotKeyConfiguration>& list, const HotKeyConfiguration& shortcut)
{
    if (std::find(list.begin(), list.end(), shortcut) == list.end()) {
        list.push_back(shortcut);
    }
}

} // namespace

// Registers nothing yet: m_active stays empty until one of the registering methods succeeds.
ShortcutRegistrationPolicy::ShortcutRegistrationPolicy(AppPreferences& preferences, ClipboardActions& actions,
                                                       ClipboardStore& store, GlobalHotKey& hotKey,
                                                       bool isBackgroundLaunch, Readiness readiness,
                                                       QObject* parent)
    : QObject(parent), m_preferences(preferences), m_actions(actions), m_store(store), m_hotKey(hotKey),
      m_isBackgroundLaunch(isBackgroundLaunch), m_readiness(std::move(readiness))
{
}

std::vector<HotKeyConfiguration> ShortcutRegistrationPolicy::builtInShortcuts()
{
    return {HotKeyConfiguration::optionShiftW(), HotKeyConfiguration::shiftCommandV()};
}

QString ShortcutRegistrationPolicy::needsAccessibilityMessage(const HotKeyConfiguration& wanted,
                                                              const HotKeyConfiguration& kept)
{
    return wanted.desktopText() +
           QStringLiteral(" needs Accessibility access. Allow it to use this shortcut, or keep ") +
           kept.desktopText() + QStringLiteral(".");
}

QString ShortcutRegistrationPolicy::usedElsewhereMessage(const HotKeyConfiguration& wanted)
{
    return wanted.desktopText() +
           QStringLiteral(" is already used by another application. The previous working "
                          "shortcut remains active; record another in Settings.");
}

QString ShortcutRegistrationPolicy::defaultReplacedMessage(const HotKeyConfiguration& refused,
                                                           const HotKeyConfiguration& fallback)
{
    return refused.desktopText() +
           QStringLiteral(" is already used by another application, so Harnix is using ") +
           fallback.desktopText() + QStringLiteral(".");
}

QString ShortcutRegistrationPolicy::nothingRegisteredMessage(const HotKeyConfiguration& refused)
{
    return QStringLiteral("Harnix could not register ") + refused.desktopText() +
           QStringLiteral(" or either built-in shortcut. Choose another shortcut in Settings.");
}

// For the paths where the wanted shortcut was held back for lack of access, so no refused shortcut
// is named.
QString ShortcutRegistrationPolicy::noBuiltInMessage()
{
    return QStringLiteral(
        "Harnix could not register either built-in shortcut. Choose another shortcut in Settings.");
}

void ShortcutRegistrationPolicy::setMessage(std::optional<QString> message)
{
    m_store.setLastError(std::move(message));
}

// The job runs from the event loop, after the current handlers have returned. With this object as
// the timer's context, it is dropped if the policy is destroyed first.
void ShortcutRegistrationPolicy::later(std::function<void()> job)
{
    QTimer::singleShot(0, this, std::move(job));
}

void ShortcutRegistrationPolicy::registerHotKey(HotKeyConfiguration wanted)
{
    if (m_hotKey.registerShortcut(wanted)) {
        m_active = wanted;
        m_preferences.setLastProvenShortcut(wanted);
        // A success clears only a message about Accessibility; any other error in the store stays.
        if (m_store.lastError() && m_store.lastError()->contains(kAccessibility)) {
            setMessage(std::nullopt);
        }
        return;
    }
    if (wanted.requiresAccessibilityInterception() && !m_actions.refreshAccessibility()) {
        // A replacement is needed when nothing is in force, or when the shortcut in force is the
        // very one that has just failed. Any other active shortcut simply stays.
        if (!m_active || *m_active == wanted) {
            activateBuiltInFallback(wanted);
        }
        // Name the shortcut that is actually kept; when nothing could be kept the fallback's
        // message stands.
        if (m_active && !(*m_active == wanted)) {
            setMessage(needsAccessibilityMessage(wanted, *m_active));
        }
        return;
    }
    // Set before the fallback, which may put a more exact message in its place.
    setMessage(usedElsewhereMessage(wanted));
    if (!m_active) {
        activateBuiltInFallback(wanted);
    } else if (!(*m_active == wanted)) {
        // Puts the setting back to the shortcut that still works, so that the two agree.
        writeShortcutSetting(*m_active);
    }
}

void ShortcutRegistrationPolicy::activateBuiltInFallback(HotKeyConfiguration rejected)
{
    for (const HotKeyConfiguration& candidate : builtInShortcuts()) {
        if (candidate == rejected) {
            continue;
        }
        if (!m_hotKey.registerShortcut(candidate)) {
            continue;
        }
        // Set before the setting is written: once subscribed, that write can come back through
        // shortcutWillChange(), which reads m_active.
        m_active = candidate;
        writeShortcutSetting(candidate);
        // If optionShiftW() was refused and shiftCommandV() registered, the message names both.
        // For any other refused shortcut the caller's message stands.
        if (rejected == HotKeyConfiguration::optionShiftW()) {
            setMessage(defaultReplacedMessage(rejected, candidate));
        }
        return;
    }
    setMessage(nothingRegisteredMessage(rejected));
}

std::optional<HotKeyConfiguration>
ShortcutRegistrationPolicy::registerFirst(const std::vector<HotKeyConfiguration>& candidates)
{
    for (const HotKeyConfiguration& candidate : candidates) {
        if (m_hotKey.registerShortcut(candidate)) {
            m_active = candidate;
            return candidate;
        }
    }
    return std::nullopt;
}

void ShortcutRegistrationPolicy::configureInitialShortcut()
{
    const HotKeyConfiguration stored = m_preferences.shortcut();
    if (!stored.requiresAccessibilityInterception() || m_actions.refreshAccessibility()) {
        registerHotKey(stored);
        return;
    }
    // The last proven shortcut goes first, then the built-in ones. If the proven one is
    // optionShiftW(), the list has two entries, not three.
    std::vector<HotKeyConfiguration> candidates;
    addDistinct(candidates, m_preferences.lastProvenShortcut());
    for (const HotKeyConfiguration& builtIn : builtInShortcuts()) {
        addDistinct(candidates, builtIn);
    }
    const std::optional<HotKeyConfiguration> kept = registerFirst(candidates);
    if (!kept) {
        setMessage(noBuiltInMessage());
        return;
    }
    // The setting still holds the stored shortcut; only the hot key carries the substitute.
    setMessage(needsAccessibilityMessage(stored, *kept));
    // After a background launch the status line alone tells the user, and no window opens.
    if (!m_isBackgroundLaunch) {
        later([this] {
            if (m_readiness.showForced) {
                m_readiness.showForced();
            }
        });
    }
}

void ShortcutRegistrationPolicy::subscribe()
{
    connect(&m_preferences, &AppPreferences::shortcutWillChange, this,
            &ShortcutRegistrationPolicy::shortcutWillChange);
}

void ShortcutRegistrationPolicy::shortcutWillChange(const HotKeyConfiguration& value)
{
    // Changes can nest. Putting the outer value back at the end keeps the outer delivery marked,
    // so its writes still wait.
    const std::optional<HotKeyConfiguration> outer = m_delivering;
    m_delivering = value;
    if (!value.requiresAccessibilityInterception() || m_actions.refreshAccessibility()) {
        registerHotKey(value);
        later([this] {
            if (m_readiness.configurationDidChange) {
                m_readiness.configurationDidChange();
            }
        });
    } else {
        if (!m_active) {
            // Nothing works yet: keep a shortcut that needs no permission, leaving the setting to
            // the user's grant or decline.
            std::vector<HotKeyConfiguration> candidates;
            addDistinct(candidates, m_preferences.lastProvenShortcut());
            for (const HotKeyConfiguration& builtIn : builtInShortcuts()) {
                addDistinct(candidates, builtIn);
            }
            // Drops candidates that need the missing access themselves, such as a proven shortcut
            // of that kind.
            candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                            [](const HotKeyConfiguration& c) {
                                                return c.requiresAccessibilityInterception();
                                            }),
                             candidates.end());
            registerFirst(candidates);
        }
        // registerFirst() has set m_active if a candidate was taken, so this covers both the old
        // shortcut and a new substitute.
        setMessage(m_active ? needsAccessibilityMessage(value, *m_active) : noBuiltInMessage());
        later([this] {
            if (m_readiness.showForced) {
                m_readiness.showForced();
            }
        });
    }
    m_delivering = outer;
}

void ShortcutRegistrationPolicy::writeShortcutSetting(const HotKeyConfiguration& value)
{
    if (!m_delivering) {
        m_preferences.setShortcut(value);
        return;
    }
    // The setting is being changed to *m_delivering right now and stores that value after this
    // handler returns: write once it has.
    const HotKeyConfiguration replaced = *m_delivering;
    later([this, value, replaced] {
        if (m_preferences.shortcut() == replaced) {
            m_preferences.setShortcut(value);
        }
    });
}

void ShortcutRegistrationPolicy::revertPermissionDependentChoices()
{
    const HotKeyConfiguration current = m_preferences.shortcut();
    if (current.requiresAccessibilityInterception()) {
        // Tried in order: the proven shortcut, then the active one, each only if it needs no
        // access, and this built-in one when neither will do.
        HotKeyConfiguration target = HotKeyConfiguration::optionShiftW();
        const HotKeyConfiguration proven = m_preferences.lastProvenShortcut();
        if (!proven.requiresAccessibilityInterception()) {
            target = proven;
        } else if (m_active && !m_active->requiresAccessibilityInterception()) {
            target = *m_active;
        }
        if (m_hotKey.registerShortcut(target)) {
            m_active = target;
            writeShortcutSetting(target);
            setMessage(std::nullopt);
        } else {
            // The refused setting is passed as the rejected one, so the fallback skips it and
            // tries the built-in shortcuts.
            activateBuiltInFallback(m_preferences.shortcut());
        }
    }
    // Runs even when the shortcut needed no change, so the readiness window re-evaluates after
    // every call.
    if (m_readiness.configurationDidChange) {
        m_readiness.configurationDidChange();
    }
}

} // namespace tambrel
