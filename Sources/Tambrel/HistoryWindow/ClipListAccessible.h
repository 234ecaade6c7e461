#pragma once

class QListView;

namespace tambrel {

// What assistive tools read of the clip list. The rows are painted by a delegate, so the list
// gets an accessible tree of its own: the list, named "Clipboard history", one item per row named
// by the row's spoken description (selected while it is the panel's selected row, with the actions
// Press, Favorite — Remove favorite for a favourite — and Delete of a clip) and, in an image row
// whose text has been recognized, one child named "Recognized text" whose value is that text; a row
// of a saved login or suggestion has its card, with the card's buttons, as its child. Selection and
// name changes of rows are announced. The selected row is the accessible focus (a focus event on
// it, the list's active descendant, the focused state) while the keyboard is on the list and when
// the keyboard moves the selection from elsewhere in the panel (the search field).
//
// Main thread only.
namespace ClipListAccessible {

// Gives `list` this tree. Its model must be a HistoryListModel and its delegate a ClipRowDelegate.
void install(QListView* list);

// The keyboard moved the list's selection from wherever it is in the list's window (or the panel
// opened with a row selected): the selected row becomes the accessible focus, the keyboard staying
// where it is. A row that is the accessible focus already is told again only when `again` (the
// keyboard came back to it, from the row's menu).
void followSelection(QListView* list, bool again = false);

} // namespace ClipListAccessible

} // namespace tambrel
