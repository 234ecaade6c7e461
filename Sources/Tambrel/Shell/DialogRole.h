#pragma once

class QWidget;

namespace tambrel {

// How a window of its own that is not a QDialog (Edit Before Use, Permission readiness) reads to a
// screen reader: as a dialog named by its title, announced as it opens, rather than as a nameless
// filler.
//
// Thread: main thread.
namespace DialogRole {

// Gives `window` the dialog role; call before it is first shown.
void give(QWidget* window);

} // namespace DialogRole
} // namespace tambrel
