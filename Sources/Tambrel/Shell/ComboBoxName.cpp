/*
 * Gives marked combo boxes an accessible interface of their own, which reports the current text as
 * the value and leaves the name to the accessible name. `set` installs the factory on its first
 * call and marks the box; when Qt later asks for an interface, the factory answers for marked
 * boxes only.
 */
#include "Shell/ComboBoxName.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QString>
#include <QVariant>

namespace tambrel::ComboBoxName {

namespace {

// The dynamic property through which `set` tells the factory which boxes to take.
const char* const named = "tambrelNamedComboBox";

class NamedComboBox final : public QAccessibleWidget
{
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            return box()->currentText();
        }
        return QAccessibleWidget::text(kind);
    }

    // The list of choices, as a combo box shows it.
    int childCount() const override { return box()->view() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        // The view is the single child, at index 0; childCount and indexOfChild must keep to the
        // same rule.
        return index == 0 && box()->view() ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && box()->view() && child->object() == box()->view() ? 0 : -1;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        const bool open = box()->view() && box()->view()->isVisible();
        // Expanded and collapsed are kept opposite, both taken from whether the list is visible at
        // this moment.
        state.expanded = open;
        state.collapsed = !open;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction()) {
            box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* makeNamed(const QString&, QObject* object)
{
    auto* box = qobject_cast<QComboBox*>(object);
    if (box && box->property(named).toBool()) {
        return new NamedComboBox(box);
    }
    // Null passes the object on, so unmarked combo boxes keep Qt's own interface.
    return nullptr;
}

} // namespace

void set(QComboBox* box, const QString& caption)
{
    static const bool installed = [] {
        QAccessible::installFactory(makeNamed);
        return true;
    }();
    (void)installed;
    // The mark goes first: changing the accessible name can make Qt create and keep the interface,
    // which would then be the ordinary one.
    box->setProperty(named, true);
    box->setAccessibleName(caption);
}

} // namespace tambrel::ComboBoxName
