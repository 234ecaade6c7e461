#pragma once

class QWidget;

namespace tambrel::WindowPlacement {

// Centres `window` on the primary screen's available area, `lift` pixels above the middle, then
// shows it, raises it and asks for the keyboard focus. Without a screen the position is left to
// the window manager. Main thread.
void showCentred(QWidget& window, int lift = 0);

} // namespace tambrel::WindowPlacement
