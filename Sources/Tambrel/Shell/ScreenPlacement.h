#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tambrel {

// Where the application's windows appear: on the screen the user works on, the one that holds the
// pointer, never on a fixed (primary) screen of several; fitted to that screen's available area.
// Pure rules over given screen areas, and their use with the screens of the running desktop.
// Main thread (the desktop's screens and pointer).
namespace ScreenPlacement {

// The available area of the screen the user works on, out of `screens` (their available areas in
// desktop coordinates): the one holding `pointer`, else the one nearest to it; an empty rectangle
// when there is no screen.
[[nodiscard]] QRect workArea(const QList<QRect>& screens, QPoint pointer);

// A frame of `size` centred in `area`, `lift` pixels above the middle, shrunk to the area when
// larger and moved so that it lies wholly inside it.
[[nodiscard]] QRect centred(QSize size, const QRect& area, int lift = 0);

// The work area of the running desktop: its screens' available areas and the pointer's place.
// Empty without a screen.
[[nodiscard]] QRect currentWorkArea();

// Moves (and, when larger than the area, shrinks) the top-level `window` to stand centred on the
// current work area, `lift` pixels above the middle; without a screen it is left to the window
// manager.
void centreOnWorkArea(QWidget& window, int lift = 0);

} // namespace ScreenPlacement
} // namespace tambrel
