/*
 * Positions the window before showing it, so it need not appear elsewhere first and then jump.
 */
#include "App/WindowPlacement.h"

#include "Shell/ScreenPlacement.h"

#include <QWidget>

namespace tambrel::WindowPlacement {

void showCentred(QWidget& window, int lift)
{
    ScreenPlacement::centreOnWorkArea(window, lift);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace tambrel::WindowPlacement
