#pragma once

class QAbstractScrollArea;

namespace tambrel {

// A multi-line text field that screen readers see focused as one named field. Qt publishes the
// area inside the field (its viewport) as a child that follows the field's focus, unnamed, so a
// tool asking what has the keyboard may find an unnamed "filler" instead of "Notes, text". Marked
// here, the inner area still shows and scrolls as before but never reads as focused or focusable.
//
// Thread: main thread.
namespace TextAreaFocus {

// Keeps the keyboard focus of `field`, as assistive tools read it, on the field itself; call
// before it is first shown.
void keepOnField(QAbstractScrollArea* field);

} // namespace TextAreaFocus
} // namespace tambrel
