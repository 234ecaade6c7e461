/*
 * Turns the access requirements, the last known grant and the review flag into the readiness
 * window's texts, and presses and checks into an Action for the owner to carry out. It neither
 * asks for the access nor looks it up: the caller passes the current grant to appear() and tick().
 * Both of these and pressRight() can change what the texts say, so they have to be read again
 * afterwards.
 */
#include "App/PermissionReadinessModel.h"

#include <QCoreApplication>

namespace tambrel {
namespace {

// The model is no QObject and so has no tr() of its own; its texts are looked up under the context
// "Harnix".
QString tr(const char* text)
{
    return QCoreApplication::translate("Harnix", text);
}

} // namespace

PermissionReadinessModel::PermissionReadinessModel(PermissionReadinessRequirements requirements,
                                                   bool reviewing)
    : m_requirements(std::move(requirements)), m_reviewing(reviewing)
{
}

QString PermissionReadinessModel::windowTitle()
{
    return tr("Finish setting up Harnix");
}

QString PermissionReadinessModel::subtitle()
{
    return tr("One capability of your X11 session is needed for your current settings.");
}

QString PermissionReadinessModel::heading() const
{
    return m_reviewing ? tr("Permission readiness") : windowTitle();
}

QString PermissionReadinessModel::finding() const
{
    if (m_requirements.requiresAccessibility()) {
        return m_granted ? tr("Your current settings need input access, and this X11 session offers it. "
                              "Nothing is missing.")
                         : tr("Your current settings need input access, which this session does not offer.");
    }
    return m_granted ? tr("Your current settings need no extra access. This X11 session offers input access, "
                          "which instant paste and one-modifier shortcuts use.")
                     : tr("Your current settings need no extra access. This session offers no input access, "
                          "which instant paste and one-modifier shortcuts would need.");
}

QString PermissionReadinessModel::permissionLabel()
{
    return tr("Input access (XTEST)");
}

QStringList PermissionReadinessModel::reasonLines() const
{
    QStringList lines;
    // The switch has no default, so a compiler that warns about unhandled enum values can point
    // here when a purpose is added.
    for (const AccessibilityPurpose purpose : m_requirements.accessibilityPurposes) {
        switch (purpose) {
        case AccessibilityPurpose::singleModifierShortcut:
            lines << QStringLiteral("• ") + tr("Recognize your one-modifier global shortcut in every app.");
            break;
        case AccessibilityPurpose::instantPaste:
            lines << QStringLiteral("• ") + tr("Paste a selected clip into the app you were using.");
            break;
        }
    }
    return lines;
}

QString PermissionReadinessModel::note()
{
    return tr("Harnix uses this access only for the features above. Clipboard capture, local encryption, "
              "the tray icon, and ordinary multi-modifier shortcuts do not need it.");
}

QString PermissionReadinessModel::hint()
{
    return tr("This access comes from the XTEST extension of an X11 session. Log in to an X11 session "
              "that offers it, then return to Harnix. This window checks again automatically.");
}

QString PermissionReadinessModel::leftButtonTitle() const
{
    if (m_reviewing) {
        return {};
    }
    const auto& purposes = m_requirements.accessibilityPurposes;
    // The shortcut decides wherever it stands in the list: instant paste followed by a
    // one-modifier shortcut gives "Use Previous Shortcut", instant paste alone gives "Not Now".
    const bool shortcut = std::find(purposes.begin(), purposes.end(),
                                    AccessibilityPurpose::singleModifierShortcut) != purposes.end();
    return shortcut ? tr("Use Previous Shortcut") : tr("Not Now");
}

QString PermissionReadinessModel::rightButtonTitle() const
{
    if (m_reviewing) {
        return tr("Done");
    }
    return m_granted ? tr("Continue") : tr("Check Again");
}

PermissionReadinessModel::Action PermissionReadinessModel::pressRight()
{
    if (m_reviewing) {
        return Action::close;
    }
    if (m_granted) {
        return Action::permissionGranted;
    }
    // From here on showsHint() is true for as long as the access is missing. The flag is never
    // reset, so the hint returns if a granted access is lost again.
    m_requestSent = true;
    return Action::requestAccessibility;
}

PermissionReadinessModel::Action PermissionReadinessModel::tick(bool granted)
{
    // A review takes over the new state but never returns permissionGranted, so its window stays
    // open until the user closes it.
    if (m_reviewing) {
        m_granted = granted; // the report follows; nothing to continue
        return Action::none;
    }
    // Only the change from missing to granted counts. Checks of false, true, true give none,
    // permissionGranted, none; if appear() already saw the access, the first check gives none and
    // the user goes on with "Continue".
    if (granted && !m_granted) {
        m_granted = true;
        return Action::permissionGranted;
    }
    m_granted = granted;
    return Action::none;
}

} // namespace tambrel
