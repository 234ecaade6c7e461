/*
 * Orders and moves the keyboard focus of a window's controls. Layouts are walked recursively into
 * a flat list of Tab stops, which then either becomes the window's Tab chain or is searched for
 * its first usable control. The remaining functions act on focus as it changes: scrolling to it,
 * holding it while a control is disabled, leaving an editor by Control+Tab, and choosing the list
 * entry to go to after a removal.
 */
#include "Shell/FocusNavigation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollArea>
#include <QSet>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace tambrel::FocusNavigation {

namespace {

// The policies are bit sets: a strong focus policy contains the Tab bit and passes, a click-only
// policy does not.
bool reachableByTab(const QWidget* widget)
{
    return !widget->isWindow() && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

void collect(QWidget* widget, QList<QWidget*>& order, QSet<QWidget*>& seen);

// Items that hold neither a widget nor a layout, such as spacers, are skipped.
void collectLayout(QLayout* layout, QList<QWidget*>& order, QSet<QWidget*>& seen)
{
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem* item = layout->itemAt(index);
        if (QWidget* widget = item->widget()) {
            collect(widget, order, seen);
        } else if (QLayout* inner = item->layout()) {
            collectLayout(inner, order, seen);
        }
    }
}

void collect(QWidget* widget, QList<QWidget*>& order, QSet<QWidget*>& seen)
{
    // A widget is met both through its layout and as a child of its parent, so the set keeps it to
    // its first place. Windows of their own have their own Tab chain and are left out with all
    // they contain.
    if (seen.contains(widget) || widget->isWindow()) {
        return;
    }
    seen.insert(widget);
    // A widget with a focus proxy is represented by the proxy. Since the proxy can also be met by
    // itself, the list is checked as well as the set.
    QWidget* target = widget->focusProxy() ? widget->focusProxy() : widget;
    if (reachableByTab(target) && !order.contains(target)) {
        order.append(target);
    }
    // The layout goes first, to give the visual order; the pass over the children then adds only
    // widgets that no layout holds, in child order.
    if (QLayout* layout = widget->layout()) {
        collectLayout(layout, order, seen);
    }
    for (QObject* child : widget->children()) {
        if (auto* childWidget = qobject_cast<QWidget*>(child)) {
            collect(childWidget, order, seen);
        }
    }
}

class ControlTabFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // Shift is left out of the mask because it only chooses the direction; Control together
        // with Alt or Meta is left to others.
        const Qt::KeyboardModifiers held =
            key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (!tab || held != Qt::ControlModifier) {
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // the key is this field's, not a window shortcut's
            return true;
        }
        // Going back can arrive as Backtab or as Tab with Shift held, so both are taken.
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        auto* editor = static_cast<QWidget*>(watched);
        QWidget* next = editor;
        // The next control that can take the keyboard now, in the window's chain.
        do {
            // The focus chain is a ring, so the search ends at the editor itself when no other
            // control qualifies, and the focus then stays put.
            next = back ? next->previousInFocusChain() : next->nextInFocusChain();
        } while (next != editor && !(reachableByTab(next) && next->isVisible() && next->isEnabled() &&
                                     next->window() == editor->window()));
        if (next != editor) {
            next->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        }
        // The key is consumed even when the focus did not move, so the editor never handles it as
        // text input.
        return true;
    }
};

} // namespace

QList<QWidget*> inLayoutOrder(QWidget* container)
{
    QList<QWidget*> order;
    QSet<QWidget*> seen;
    if (QLayout* layout = container->layout()) {
        collectLayout(layout, order, seen);
    }
    for (QObject* child : container->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            collect(widget, order, seen);
        }
    }
    return order;
}

// The pairs must be set from front to back, as each call places the second widget after the first:
// A, B, C gives A to B, then B to C. Fewer than two widgets change nothing.
void chain(const QList<QWidget*>& widgets)
{
    for (qsizetype index = 1; index < widgets.size(); ++index) {
        QWidget::setTabOrder(widgets[index - 1], widgets[index]);
    }
}

void chainInLayoutOrder(QWidget* container)
{
    chain(inLayoutOrder(container));
}

QWidget* firstReachable(QWidget* container)
{
    for (QWidget* widget : inLayoutOrder(container)) {
        // Of a set of exclusive choices, Tab stops at the chosen one only.
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        const bool otherChoice = button && button->group() && button->group()->exclusive() && !button->isChecked();
        // Visibility and enabling are asked relative to the window, so the answer is also right
        // before the window is shown.
        if (!otherChoice && widget->isVisibleTo(container->window()) && widget->isEnabledTo(container->window())) {
            return widget;
        }
    }
    return nullptr;
}

void keepFocusInView(QScrollArea* scroll)
{
    // The scroll area is the connection's context, so the connection ends with it. The application
    // object must exist by the time of this call.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        if (now && scroll->widget() && scroll->widget()->isAncestorOf(now)) {
            scroll->ensureWidgetVisible(now);
        }
    });
}

void setEnabledKeepingFocus(QWidget* control, bool enabled)
{
    // Set while the window holds the keyboard for the control.
    static const char* const waiting = "tambrelKeyboardWaits";
    QWidget* window = control->window();
    if (!enabled) {
        // The focus goes to the window before the control is disabled, as Qt would otherwise pass
        // it on to the next control. A repeated disabling finds the control already disabled and
        // leaves the mark as it is.
        if (control->isEnabled() && window != control && window->focusWidget() == control) {
            window->setFocus(Qt::OtherFocusReason);
            control->setProperty(waiting, true);
        }
        control->setEnabled(false);
        return;
    }
    const bool waited = control->property(waiting).toBool();
    // The mark is cleared in either case, so one disabling returns the focus at most once.
    control->setProperty(waiting, QVariant());
    control->setEnabled(true);
    QWidget* holder = window->focusWidget();
    // The focus returns only if nothing else has taken it meanwhile. The control is asked again
    // whether it is enabled, since a disabled parent keeps it disabled.
    if (waited && control->isEnabled() && control->isVisibleTo(window) && (holder == window || holder == nullptr)) {
        control->setFocus(Qt::OtherFocusReason);
    }
}

void moveOnWithControlTab(QWidget* editor)
{
    // The editor owns the filter, which therefore lives as long as it does.
    editor->installEventFilter(new ControlTabFilter(editor));
}

std::optional<size_t> neighbourAfterRemoval(size_t count, size_t removed,
                                            const std::function<bool(size_t)>& stillListed)
{
    // Later entries are preferred to earlier ones: with 5 entries and number 2 removed, the order
    // tried is 3, 4, 1, 0.
    for (size_t index = removed + 1; index < count; ++index) {
        if (stillListed(index)) {
            return index;
        }
    }
    // The index runs one above the entry tested, so the unsigned count stops at 0 without
    // wrapping. The minimum keeps a removed position beyond the end within the list: 3 entries and
    // position 7 start at entry 2.
    for (size_t index = std::min(removed, count); index > 0; --index) {
        if (stillListed(index - 1)) {
            return index - 1;
        }
    }
    return std::nullopt;
}

} // namespace tambrel::FocusNavigation
