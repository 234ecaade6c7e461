/*
 * Answers Qt's accessibility queries for the group widget with a childless static-text element,
 * whose name is gathered from the labels anew on each request.
 */
#include "Settings/CombinedAccessibleGroup.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace tambrel {
namespace {

class CombinedAccessible final : public QAccessibleWidget
{
public:
    explicit CombinedAccessible(CombinedAccessibleGroup* group)
        : QAccessibleWidget(group, QAccessible::StaticText), m_group(group)
    {
    }
    // These three overrides must agree: a child reported by one of them would let a label be read
    // a second time.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            return m_group->combinedText();
        }
        return QAccessibleWidget::text(kind);
    }

private:
    CombinedAccessibleGroup* m_group;
};

QAccessibleInterface* makeCombined(const QString& className, QObject* object)
{
    if (className == QLatin1String("tambrel::CombinedAccessibleGroup")) {
        if (auto* group = qobject_cast<CombinedAccessibleGroup*>(object)) {
            return new CombinedAccessible(group);
        }
    }
    // Null lets Qt go on to its other factories, so other widgets keep their usual interface.
    return nullptr;
}

} // namespace

CombinedAccessibleGroup::CombinedAccessibleGroup(QWidget* parent) : QWidget(parent)
{
    // The factory serves the whole process, so the static installs it once, with the first group.
    static const bool installed = [] {
        QAccessible::installFactory(makeCombined);
        return true;
    }();
    (void)installed;
}

QString CombinedAccessibleGroup::combinedText() const
{
    QStringList texts;
    // Nested labels are found too. A label in a window not yet shown is not isHidden(), so it
    // counts: "Clips", an empty label and "12" give "Clips, 12".
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (!label->isHidden() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts.join(QStringLiteral(", "));
}

} // namespace tambrel
