#pragma once

#include "Style/BrelStyle.h"

#include <QObject>

#include <functional>

class QWidget;

namespace tambrel {

// Keeps colours and symbols that a widget sets once (fills, tinted pixmaps, icons, style sheets)
// in step with the application's appearance: calls `apply` at once with the appearance the widget
// is drawn in, and again whenever the application's palette changes. The appearance is read from
// the application's palette for the widget, never from the widget's own palette: the callback may
// have set its roles, and a widget with a style sheet holds every role itself and is not told of a
// new application palette at all.
//
// Ownership: the follower is a child of the widget and ends with it. Main thread.
class AppearanceFollower final : public QObject
{
public:
    using Apply = std::function<void(const BrelAppearance&)>;

    static void follow(QWidget* widget, Apply apply);

    // The appearance `widget` is drawn in: the application's palette for it.
    [[nodiscard]] static BrelAppearance appearanceOf(const QWidget* widget);

private:
    AppearanceFollower(QWidget* widget, Apply apply);
    // Applies the application's palette for the widget when it differs from the one last applied.
    void update();

    QWidget* m_widget;
    Apply m_apply;
    QPalette m_applied;
};

} // namespace tambrel
