#pragma once

#include "HistoryWindow/HistoryFilter.h"
#include "Shell/HotKeyConfiguration.h"

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

// What the panel's content area shows.
enum class HistoryContent
{
    passwordList,  // the Password Manager filter: the full password list
    capturePaused, // capture off and nothing to list
    clipList,      // clips and/or matching logins
    emptyHistory,  // nothing copied yet
    noMatch,       // a query that matches nothing
    historyLocked, // the saved history waits for the keyring's key and nothing else is listed
};

// A state message of the content area.
struct HistoryStateMessage
{
    QString symbol;
    QString title;
    QString message;
};

// What a key press in the panel does.
enum class HistoryKeyAction
{
    pass,         // the key goes on (typing reaches the search field)
    use,          // use the selected clip
    usePlainText, // use the selected clip as plain text
    edit,         // open the selected clip in the edit-before-use window
    moveDown,
    moveUp,
    moveToFirst,  // the first clip of the list
    moveToLast,   // the last clip of the list
    movePageDown, // a page of rows further down
    movePageUp,   // a page of rows further up
    dismiss,      // close the panel
};

// One keyboard hint of the footer: a key cap and its label.
struct KeyHint
{
    QString keyCap;
    QString label;

    bool operator==(const KeyHint&) const = default;
};

// What the footer shows, left to right.
struct HistoryFooter
{
    std::vector<KeyHint> hints;            // the list's keys, or none
    bool showsVaultNote = false;           // "Local encrypted password vault" (Password Manager filter)
    KeyHint openShortcut;                  // the global shortcut and "Open"
    bool capturing = true;                 // green "Capturing" or orange "Paused"
    std::optional<QString> passwordCounts; // "%ld saved · %ld detected" of the embedded results
    QString count;                         // clips, or the vault's counts under Password Manager
    std::optional<QString> pasteNote{};    // Return copies where a paste was asked for: how to paste
    std::optional<QString> captureNotice{}; // the copies this desktop cannot capture
};

// The inputs of the footer.
struct HistoryFooterInputs
{
    HistoryFilter filter = HistoryFilter::all;
    size_t visibleClipCount = 0;
    std::optional<ClipKind> selectedKind; // of the clip Return would act on
    bool instantPaste = true;
    bool pasteReachable = true; // the paste keystroke can reach the window the panel returns to
    std::optional<QString> captureNotice{};
    bool captureEnabled = true;
    HotKeyConfiguration shortcut;
    std::optional<std::pair<size_t, size_t>> embeddedPasswordCounts; // records, suggestions
    std::pair<size_t, size_t> vaultCounts;                           // records, suggestions
};

// The rules of the history panel's content: which state it shows, what each key does and what the
// footer says. Pure functions; texts are translated.
namespace HistoryPanelRules {

// Logins and suggestions join the clip list only under All and for a query with more than white
// space.
[[nodiscard]] bool showsEmbeddedPasswords(HistoryFilter filter, const QString& query);

// `historyLocked`: the saved history's files wait for the keyring's key; with nothing to list and
// no query the panel says so instead of inviting a first copy.
// `searchingFrom`: given while the counts are not yet those of the live query, filter and history
// (a search is on its way), the content shown until now. With nothing to list the panel then
// claims no new state: it keeps a state it showed, or shows the list, empty, until the rows come.
[[nodiscard]] HistoryContent content(HistoryFilter filter, bool captureEnabled, size_t visibleClipCount,
                                     size_t embeddedPasswordCount, const QString& query,
                                     bool historyLocked = false,
                                     std::optional<HistoryContent> searchingFrom = std::nullopt);
// The message of the state views; for other contents an empty message.
[[nodiscard]] HistoryStateMessage stateMessage(HistoryContent content);
// The history's message line (the store's lastError), shown above the list or the state view; the
// password list shows the password manager's own line instead.
[[nodiscard]] std::optional<QString> messageLine(HistoryContent content, const std::optional<QString>& storeMessage);
// Whether "Unlock…" stands beside the message line: while the saved history waits for the
// keyring, which is not asked again on its own after it refused, wherever the line shows.
[[nodiscard]] bool showsUnlock(HistoryContent content, bool historyLocked);

// The action of a key press in the panel. `key` and `modifiers` as Qt reports them (the keypad
// flag is ignored); `sheetAttached`: a sheet (a dialog of the panel) has the keys.
[[nodiscard]] HistoryKeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, HistoryFilter filter,
                                         bool sheetAttached);
// The action of a key press while the clip list itself has the keyboard, before keyAction():
// Home and End (with or without Ctrl) choose the first and the last clip, Page Up and Page Down
// move a page; they move the selection, which Return uses, as the arrows do. Other keys pass.
[[nodiscard]] HistoryKeyAction listKeyAction(int key, Qt::KeyboardModifiers modifiers, bool sheetAttached);
// Whether a key press in the clip list opens the selected clip's menu: the Menu key, or Shift+F10,
// as on both Linux desktops.
[[nodiscard]] bool opensRowMenu(int key, Qt::KeyboardModifiers modifiers);
// Whether a key press in the clip list types into the search field: it types visible characters
// (`text` as Qt reports it; a space alone does not), with no Ctrl, Alt or Meta held and no sheet
// up. The list has no search of its own that would name one row while the keys act on another.
[[nodiscard]] bool typesIntoSearch(const QString& text, Qt::KeyboardModifiers modifiers, bool sheetAttached);

[[nodiscard]] HistoryFooter footer(const HistoryFooterInputs& inputs);

// What the program and the footer say when a Wayland desktop offers no clipboard-manager access.
[[nodiscard]] QString x11OnlyCaptureNotice();
// What they say when the desktop ends the clipboard-manager access while the program runs.
[[nodiscard]] QString captureStoppedNotice();
// "1 clip", "0 clips", "1,234 clips".
[[nodiscard]] QString clipCount(size_t count);
// "2 saved · 1 detected".
[[nodiscard]] QString savedAndDetected(size_t records, size_t suggestions);

} // namespace HistoryPanelRules
} // namespace tambrel
