#pragma once

namespace tambrel {

// What a screen reader's Toggle does to a check box, a filter, a toolbar pane or any other button
// that holds a checked state: the same as a click, Space or Return on it. Qt's own Toggle flips the
// mark without the click, so a control that acts on its click (a filter, a setting with a question
// first) would read "checked" while nothing happened. Buttons are otherwise read as Qt reads them
// (name, role, states, Press); one with a menu is left to Qt whole.
//
// Thread: main thread.
namespace CheckableButtonAccessible {

// Puts this rule in place for every button made from now on (a button may become checkable after
// it is made, so all are covered); call once, after the application object is made and before
// any window is built.
void install();

} // namespace CheckableButtonAccessible
} // namespace tambrel
