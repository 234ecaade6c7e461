#pragma once

#include <QWidget>

namespace tambrel {

// A row of controls that assistive tools read as one named group, as a segmented choice is (the
// history's content filter, the appearance in Settings): a panel with `name`, holding its controls.
// A plain widget would be a nameless filler that screen readers pass over.
//
// Main thread only.
class NamedGroup final : public QWidget
{
    Q_OBJECT

public:
    explicit NamedGroup(const QString& name, QWidget* parent = nullptr);
};

} // namespace tambrel
