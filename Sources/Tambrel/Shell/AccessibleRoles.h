#pragma once

class QString;
class QWidget;

namespace tambrel {

// Roles for widgets that a screen reader would otherwise read as nameless fillers.
//
// Thread: main thread.
namespace AccessibleRoles {

// A window of its own that is not a QDialog (Edit Before Use, Permission readiness) reads as a
// dialog named by its title, announced as it opens. Call before it is first shown.
void giveDialog(QWidget* window);

// A page of controls (a settings pane) reads as a group named `name`, which a screen reader says as
// the keyboard comes into it from elsewhere (the pane keys move it from one pane into the next).
void giveGroup(QWidget* page, const QString& name);

} // namespace AccessibleRoles
} // namespace tambrel
