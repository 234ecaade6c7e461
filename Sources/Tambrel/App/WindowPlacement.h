#pragma once

class QWidget;

namespace tambrel::WindowPlacement {

// Centres `window` on the available area of the screen the user works on (the pointer's), `lift`
// pixels above the middle and fitted to it, then shows it, raises it and asks for the keyboard
// focus. Without a screen the position is left to the window manager. Main thread.
void showCentred(QWidget& window, int lift = 0);

} // namespace tambrel::WindowPlacement
