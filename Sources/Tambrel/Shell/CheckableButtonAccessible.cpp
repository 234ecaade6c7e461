#include "Shell/CheckableButtonAccessible.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QKeySequence>
#include <QPushButton>
#include <QToolButton>

namespace tambrel::CheckableButtonAccessible {

namespace {

// "&Save" as it reads: the mnemonic marks dropped, "&&" kept as one "&".
QString withoutMnemonics(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += text.at(i);
    }
    return out;
}

// The key of a mnemonic ("&Save" → "Alt+S"); empty without one.
QString mnemonicKey(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (text.at(i + 1) == u'&') {
                ++i;
                continue;
            }
            return QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(text.at(i + 1).toUpper().unicode())))
                .toString(QKeySequence::NativeText);
        }
    }
    return {};
}

bool hasMenu(const QAbstractButton* button)
{
    if (const auto* push = qobject_cast<const QPushButton*>(button)) {
        return push->menu() != nullptr;
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(button)) {
        return tool->menu() != nullptr;
    }
    return false;
}

// Read as Qt reads a button, with one change: Toggle goes through the click. Whether the button
// holds a checked state is read each time, as it may become checkable after it was made.
class ClickingButton final : public QAccessibleWidget
{
public:
    explicit ClickingButton(QAbstractButton* button) : QAccessibleWidget(button) {}

    QAccessible::Role role() const override
    {
        if (!button()->isCheckable()) {
            return QAccessible::Button;
        }
        if (qobject_cast<const QToolButton*>(button()) == nullptr && button()->autoExclusive()) {
            return QAccessible::RadioButton;
        }
        return QAccessible::CheckBox;
    }

    QString text(QAccessible::Text kind) const override
    {
        QString text;
        if (kind == QAccessible::Name) {
            text = widget()->accessibleName();
            if (text.isEmpty()) {
                text = withoutMnemonics(button()->text());
            }
        } else if (kind == QAccessible::Accelerator) {
            const auto* push = qobject_cast<const QPushButton*>(button());
            text = push && push->isDefault() ? QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)
                                             : mnemonicKey(button()->text());
        }
        return text.isEmpty() ? QAccessibleWidget::text(kind) : text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        if (const auto* push = qobject_cast<const QPushButton*>(button())) {
            state.defaultButton = push->isDefault();
        }
        if (const auto* tool = qobject_cast<const QToolButton*>(button())) {
            state.hotTracked = tool->autoRaise();
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled()) {
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action != toggleAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!widget()->isEnabled()) {
            return;
        }
        // Through the click, as Space does: whatever the button does on a click happens, and its
        // mark follows from that.
        if (button()->isCheckable() || qobject_cast<const QToolButton*>(button()) != nullptr) {
            button()->click();
        } else {
            button()->animateClick();
        }
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* makeClicking(const QString&, QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    // A button with a menu keeps Qt's own menu actions and children.
    if (button == nullptr || hasMenu(button)) {
        return nullptr;
    }
    return new ClickingButton(button);
}

} // namespace

void install()
{
    QAccessible::installFactory(makeClicking);
}

} // namespace tambrel::CheckableButtonAccessible
