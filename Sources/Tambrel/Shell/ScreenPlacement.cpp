#include "Shell/ScreenPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace tambrel::ScreenPlacement {

namespace {

// The squared distance from `point` to the nearest point of `area`.
qint64 distanceSquared(const QRect& area, QPoint point)
{
    const qint64 dx = point.x() < area.left()    ? area.left() - point.x()
                      : point.x() > area.right() ? point.x() - area.right()
                                                 : 0;
    const qint64 dy = point.y() < area.top()      ? area.top() - point.y()
                      : point.y() > area.bottom() ? point.y() - area.bottom()
                                                  : 0;
    return dx * dx + dy * dy;
}

} // namespace

QRect workArea(const QList<QRect>& screens, QPoint pointer)
{
    QRect best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QRect& screen : screens) {
        if (screen.isEmpty()) {
            continue;
        }
        const qint64 distance = distanceSquared(screen, pointer);
        if (distance < bestDistance) {
            best = screen;
            bestDistance = distance;
        }
    }
    return best;
}

QRect centred(QSize size, const QRect& area, int lift)
{
    const QSize fitted = size.boundedTo(area.size());
    QRect frame(QPoint(0, 0), fitted);
    frame.moveCenter(area.center() - QPoint(0, lift));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - fitted.width()));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - fitted.height()));
    return frame;
}

QRect currentWorkArea()
{
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens << screen->availableGeometry();
    }
    return workArea(screens, QCursor::pos());
}

void centreOnWorkArea(QWidget& window, int lift)
{
    const QRect area = currentWorkArea();
    if (area.isEmpty()) {
        return; // the window manager places it
    }
    // A window not shown yet and never given a size takes the size of its layout only when shown:
    // it takes it now, so that it is centred at the size it will have.
    if (!window.isVisible() && !window.testAttribute(Qt::WA_Resized)) {
        window.adjustSize();
    }
    // The frame the window manager adds around the client area, as far as it is known.
    const QRect client = window.geometry();
    const QRect outer = window.frameGeometry();
    const QSize decoration = outer.size() - client.size();
    const QRect frame = centred(outer.size(), area, lift);
    if (frame.size() != outer.size()) {
        window.resize((frame.size() - decoration).expandedTo(window.minimumSize()));
    }
    window.move(frame.topLeft());
}

} // namespace tambrel::ScreenPlacement
