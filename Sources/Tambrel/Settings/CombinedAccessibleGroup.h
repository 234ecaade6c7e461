#pragma once

#include <QWidget>

namespace tambrel {

// A group of labels that assistive tools read as one element: its name is the texts of its
// visible labels, in order, joined by ", ", and it exposes no children of its own.
//
// Main thread only.
class CombinedAccessibleGroup final : public QWidget
{
    Q_OBJECT

public:
    explicit CombinedAccessibleGroup(QWidget* parent = nullptr);

    // The texts of the group's labels as one sentence.
    [[nodiscard]] QString combinedText() const;
};

} // namespace tambrel
