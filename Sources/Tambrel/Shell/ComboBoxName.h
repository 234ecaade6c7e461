#pragma once

class QComboBox;
class QString;

namespace tambrel {

// A combo box named by its caption for screen readers. Qt names a combo box by its current text on
// this desktop, whatever its accessible name, so a reader says "Alpha Mail, combo box" and never
// which choice it is; named here, it reads "Login, combo box" and gives the current text as its
// value, with its list and its Press and Show menu actions as before.
//
// Thread: main thread.
namespace ComboBoxName {

// Names `box` `caption` for screen readers; call before it is first shown.
void set(QComboBox* box, const QString& caption);

} // namespace ComboBoxName
} // namespace tambrel
