/*
 * A dynamic property on the viewport carries the mark from keepOnField to the accessibility
 * factory, which Qt later calls with only a class name and the object.
 */
#include "Shell/TextAreaFocus.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QVariant>

namespace tambrel::TextAreaFocus {

namespace {

const char* const inner = "tambrelTextAreaViewport";

class InnerArea final : public QAccessibleWidget
{
public:
    explicit InnerArea(QWidget* viewport) : QAccessibleWidget(viewport, QAccessible::Client) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false;
        state.focusable = false;
        return state;
    }
};

QAccessibleInterface* makeInner(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->property(inner).toBool()) {
        return new InnerArea(widget);
    }
    // Null leaves an unmarked object to Qt's other factories.
    return nullptr;
}

} // namespace

void keepOnField(QAbstractScrollArea* field)
{
    // Factories are process-wide, so only the first call installs this one.
    static const bool installed = [] {
        QAccessible::installFactory(makeInner);
        return true;
    }();
    (void)installed;
    // Qt caches interfaces, so a viewport queried before this keeps its ordinary one.
    field->viewport()->setProperty(inner, true);
}

} // namespace tambrel::TextAreaFocus
