#include "Shell/AppearanceCoordinator.h"

#include "Shell/AppPreferences.h"
#include "Shell/AppearanceStyle.h"
#include "Style/BrelStyle.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QStyle>

namespace tambrel {
namespace {

// Every role the styles draw with, so no selected, pressed or disabled state, frame or divider
// keeps a light colour: the button a step lighter than the window (a control stands apart from the
// window it sits on), the bevel roles around it.
//
// Made to be read: text stands at 4.5:1 or more against every surface it is drawn on (the window,
// the text background, buttons, and rows and cards with their hover and selection tints, which
// are lighter than the button). Hence the secondary text (PlaceholderText) a light grey and the
// link colour the accent lightened for text, symbols and selections on dark surfaces. Dividers and
// outlines are drawn halfway between window and text (AppearanceStyle), not in a shade role.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor button(0x33, 0x33, 0x33);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor disabledText(0x80, 0x80, 0x80);
    const QColor highlight(0x2f, 0x6f, 0xd6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xc0, 0xc0, 0xc0));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::Shadow, QColor(0x0d, 0x0d, 0x0d));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0xa8, 0xc7, 0xfa));
    p.setColor(QPalette::LinkVisited, QColor(0x9a, 0x7b, 0xe0));
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                           QPalette::PlaceholderText, QPalette::HighlightedText}) {
        p.setColor(QPalette::Disabled, role, disabledText);
    }
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Disabled, QPalette::Light, window);
    return p;
}

// The roles of `source` that the toolkit draws text with and that fall short of 4.5:1, moved the
// least toward what makes them read and set (for the active and inactive windows) in `target`; the
// roles that read are left as `target` has them. Whether any was set. The desktop's light palettes
// draw the placeholder (the text of an empty field) at half the text's opacity, about 4:1 on
// white, and often put white selected text on a mid accent.
bool setReadableRoles(const QPalette& source, QPalette& target)
{
    bool changed = false;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor placeholder = source.color(group, QPalette::PlaceholderText);
        const QColor readablePlaceholder = BrelStyle::withContrast(
            placeholder, source.color(group, QPalette::Text),
            {source.color(group, QPalette::Base), source.color(group, QPalette::Window)}, 4.5);
        if (readablePlaceholder != placeholder) {
            target.setColor(group, QPalette::PlaceholderText, readablePlaceholder);
            changed = true;
        }
        // Selected text keeps its colour; the selection behind it moves away from it.
        const QColor selectedText = source.color(group, QPalette::HighlightedText);
        const QColor highlight = source.color(group, QPalette::Highlight);
        const QColor readableHighlight = BrelStyle::withContrast(
            highlight, selectedText.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white),
            {selectedText}, 4.5);
        if (readableHighlight != highlight) {
            target.setColor(group, QPalette::Highlight, readableHighlight);
            changed = true;
        }
    }
    return changed;
}

QPalette withReadableRoles(QPalette palette)
{
    setReadableRoles(QPalette(palette), palette);
    return palette;
}

// While the system appearance is applied, a change of the desktop's palette (a theme switched while
// Harnix runs) is mended again from the desktop's new colours.
class DesktopPaletteMender final : public QObject
{
public:
    static DesktopPaletteMender& instance()
    {
        static QPointer<DesktopPaletteMender> mender;
        if (!mender) {
            mender = new DesktopPaletteMender;
            mender->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(mender);
        }
        return *mender;
    }

    void apply(AppearancePreference appearance)
    {
        m_following = appearance == AppearancePreference::system;
        m_applying = true;
        switch (appearance) {
        case AppearancePreference::system: {
            // The desktop's palette as it is, then only the roles that need it set over it, so
            // every other role still follows the desktop.
            QApplication::setPalette(QPalette());
            QPalette mended;
            mended.setResolveMask(0);
            if (setReadableRoles(QApplication::palette(), mended)) {
                QApplication::setPalette(mended);
            }
            break;
        }
        case AppearancePreference::light:
            QApplication::setPalette(withReadableRoles(QApplication::style()->standardPalette()));
            break;
        case AppearancePreference::dark:
            QApplication::setPalette(withReadableRoles(darkPalette()));
            break;
        }
        m_applying = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance() &&
            m_following && !m_applying) {
            apply(AppearancePreference::system);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_following = false;
    bool m_applying = false;
};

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
    if (!dynamic_cast<AppearanceStyle*>(QApplication::style())) {
        QApplication::setStyle(new AppearanceStyle);
    }
    DesktopPaletteMender::instance().apply(appearance);
}

} // namespace tambrel
