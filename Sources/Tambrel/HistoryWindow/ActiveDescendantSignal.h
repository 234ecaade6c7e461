#pragma once

class QAccessibleInterface;

namespace tambrel {

// Tells assistive tools on the desktop's accessibility bus (AT-SPI) that the active descendant of
// a container changed, as a screen reader follows a list whose rows take the accessible focus while
// the keyboard may stay in a search field. The toolkit's own bridge drops this event, so it is sent
// here on the bridge's connection, from the same bus name as the objects it names. Nothing is sent
// while no assistive tool listens or the bridge is not connected.
//
// Main thread only.
namespace ActiveDescendantSignal {

// `descendant` is the child of `container` at `index` that now holds the accessible focus.
void send(QAccessibleInterface* container, QAccessibleInterface* descendant, int index);

} // namespace ActiveDescendantSignal

} // namespace tambrel
