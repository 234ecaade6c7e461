#include "Shell/AppearanceCoordinator.h"

#include "Shell/AppPreferences.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace tambrel {
namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor disabledText(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5a, 0x9b, 0xf0));
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

} // namespace

AppearanceCoordinator::AppearanceCoordinator(AppPreferences& preferences, Applier apply, QObject* parent)
    : QObject(parent), m_apply(apply ? std::move(apply) : Applier(&AppearanceCoordinator::applyToApplication))
{
    m_apply(preferences.appearance());
    // The setting announces its new value before it holds it; applying on the next turn keeps the
    // application's look in step with the stored value.
    connect(
        &preferences, &AppPreferences::appearanceWillChange, this,
        [this](AppearancePreference appearance) { m_apply(appearance); }, Qt::QueuedConnection);
}

void AppearanceCoordinator::applyToApplication(AppearancePreference appearance)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    switch (appearance) {
    case AppearancePreference::system:
        QApplication::setPalette(QPalette());
        break;
    case AppearancePreference::light:
        QApplication::setPalette(QApplication::style()->standardPalette());
        break;
    case AppearancePreference::dark:
        QApplication::setPalette(darkPalette());
        break;
    }
}

} // namespace tambrel
