#pragma once

namespace tambrel::HistoryWindowDismissalPolicy {

// Whether the history panel closes when it stops being the key window: only when the user has
// nothing in progress there (no search text, no edit-before-use window, no sheet, no settings
// window on screen). Pure; any thread.
[[nodiscard]] constexpr bool shouldDismissOnResign(bool hasSearchText, bool editorVisible, bool sheetVisible,
                                                   bool settingsVisible)
{
    return !hasSearchText && !editorVisible && !sheetVisible && !settingsVisible;
}

} // namespace tambrel::HistoryWindowDismissalPolicy
