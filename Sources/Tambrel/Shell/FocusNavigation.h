#pragma once

#include <QList>

#include <cstddef>
#include <functional>
#include <optional>

class QScrollArea;
class QWidget;

namespace tambrel {

// How the keyboard moves between the controls of a window: Tab follows the screen, and a
// multi-line field, where Tab types a tab, lets Ctrl+Tab move on.
//
// Thread: main thread.
namespace FocusNavigation {

// The controls in `container` that Tab can reach (hidden ones included: they count once shown), in
// the order their layouts place them, nested layouts and widgets depth first. A control whose
// focus goes to a proxy stands for it. Widgets outside any layout come after, in creation order.
[[nodiscard]] QList<QWidget*> inLayoutOrder(QWidget* container);

// Makes Tab go through `widgets` one after the other, in this order; the first keeps its place in
// the window's chain, and whatever came after the last stays after it.
void chain(const QList<QWidget*>& widgets);

// `chain` over `inLayoutOrder(container)`.
void chainInLayoutOrder(QWidget* container);

// The first control of `container` that is shown and enabled, in layout order; null when none.
[[nodiscard]] QWidget* firstReachable(QWidget* container);

// Ctrl+Tab and Ctrl+Shift+Tab in `editor` move the focus on and back, as Tab and Shift+Tab do in
// a one-line field (Tab itself still types a tab character).
void moveOnWithControlTab(QWidget* editor);

// Where the selection or the keyboard goes once the entry at `removed` of a list of `count`
// entries was taken away, as list views do: the first entry after it that `stillListed` (given an
// index of the list before) says is still there, else the nearest one before it; nothing when
// neither is. Any thread.
[[nodiscard]] std::optional<size_t> neighbourAfterRemoval(size_t count, size_t removed,
                                                          const std::function<bool(size_t)>& stillListed);

// Turns `control` on or off as its own work starts and ends. Off while it has its window's keyboard,
// it leaves the keyboard with its window, where Space and Return act on nothing, rather than
// passing it on to the next control (which may clear or cancel); on again, it takes the keyboard
// back, unless the user has moved it meanwhile.
void setEnabledKeepingFocus(QWidget* control, bool enabled);

// Whenever the keyboard moves to a control inside `scroll`, from wherever (Shift+Tab from a toolbar
// round to the end of a page included), the area scrolls to show it.
void keepFocusInView(QScrollArea* scroll);

} // namespace FocusNavigation
} // namespace tambrel
