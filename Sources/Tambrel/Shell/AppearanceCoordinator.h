#pragma once

#include "Shell/AppearancePreference.h"

#include <QObject>

#include <functional>

namespace tambrel {

class AppPreferences;

// Applies the appearance setting to the whole application: now, and again for every later change,
// delivered on the next turn of the event loop. Destroying the coordinator ends the subscription.
// Does not own the preferences, which must outlive it. Main thread only.
class AppearanceCoordinator final : public QObject
{
    Q_OBJECT

public:
    using Applier = std::function<void(AppearancePreference)>;

    // `apply` defaults to applyToApplication.
    explicit AppearanceCoordinator(AppPreferences& preferences, Applier apply = {},
                                   QObject* parent = nullptr);

    // system: the platform's palette; light: the style's standard light palette; dark: a dark
    // palette. In each, a placeholder or selection colour that the toolkit draws text with and that
    // falls short of 4.5:1 is moved the least that makes it read; with the system appearance this
    // is done again whenever the desktop's palette changes. Needs a QApplication.
    static void applyToApplication(AppearancePreference appearance);

private:
    Applier m_apply;
};

} // namespace tambrel
