/*
 * Holds the decisions of the editor window that need no widget: the wording of the character
 * count, the meaning of a key press and whether lines wrap.
 */
#include "HistoryWindow/EditBeforeUseRules.h"

#include "Foundation/UnicodeText.h"

namespace tambrel::EditBeforeUseRules {

QString countText(const QString& text, const QLocale& locale)
{
    const qsizetype count = UnicodeText::characterCount(text);
    QLocale grouping = locale;
    // Turns grouping on even if the locale passed in omits it, so 1234 reads "1,234 characters" in
    // US English.
    grouping.setNumberOptions(grouping.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouping.toString(qlonglong(count)) +
           (count == 1 ? QStringLiteral(" character") : QStringLiteral(" characters"));
}

EditorKeyAction keyAction(int key, Qt::KeyboardModifiers modifiers)
{
    // Leaves out other modifiers such as the keypad's, which would keep Ctrl+keypad Enter from
    // matching. Shift stays in, so Ctrl+Shift+F is passed on.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && held == Qt::ControlModifier) {
        return EditorKeyAction::commit;
    }
    if (key == Qt::Key_F && held == Qt::ControlModifier) {
        return EditorKeyAction::showFind;
    }
    // Escape, and Ctrl+W that closes a window on Linux desktops: closing cancels the editing.
    if ((key == Qt::Key_Escape && held == Qt::NoModifier) ||
        (key == Qt::Key_W && held == Qt::ControlModifier)) {
        return EditorKeyAction::cancel;
    }
    return EditorKeyAction::pass;
}

bool wrapsLines(TextContentFormat format)
{
    return !TextContentFormats::isCodeLike(format);
}

} // namespace tambrel::EditBeforeUseRules
