#pragma once

#include "History/TextContentFormat.h"

#include <QLocale>
#include <QString>
#include <Qt>

namespace tambrel {

// What a key press in the edit-before-use editor does.
enum class EditorKeyAction
{
    commit,   // Ctrl+Return or Ctrl+keypad Enter
    showFind, // Ctrl+F (also with Caps Lock)
    cancel,   // Escape without modifiers, or Ctrl+W
    pass,     // the text editor's own handling
};

// The rules of the edit-before-use window. Pure functions.
namespace EditBeforeUseRules {

// "1 character", "0 characters", "1,234 characters": user-perceived characters, grouped as the
// locale groups whole numbers.
[[nodiscard]] QString countText(const QString& text, const QLocale& locale = QLocale());
[[nodiscard]] EditorKeyAction keyAction(int key, Qt::KeyboardModifiers modifiers);
// Plain text and Markdown wrap at the window's width; code-like formats scroll sideways.
[[nodiscard]] bool wrapsLines(TextContentFormat format);

} // namespace EditBeforeUseRules
} // namespace tambrel
