/*
 * Turns the panel's state into one content value, and that value into a state message, a message
 * line and the choice of an unlock button. A second group of functions maps key presses to
 * actions, and footer() builds the bottom line with the count helpers. Nothing is remembered
 * between calls, so the caller passes in everything, even the content shown before a running
 * search. In content() and keyAction() the order of the tests is the priority of the answers: an
 * earlier one hides those after it.
 */
#include "HistoryWindow/HistoryPanelRules.h"

#include "HistoryWindow/HistoryTexts.h"

#include <algorithm>

namespace tambrel::HistoryPanelRules {

using HistoryTexts::localized;
using HistoryTexts::localizedFormat;
using HistoryTexts::number;

bool showsEmbeddedPasswords(HistoryFilter filter, const QString& query)
{
    return filter == HistoryFilter::all && !query.trimmed().isEmpty();
}

// The first test that holds decides: password filter, running search, locked history, paused
// capture, rows to list, then the two empty states. The tests between the filter and the rows
// require both counts to be zero, so a single matching login gives clipList even with capture off
// or the history locked.
HistoryContent content(HistoryFilter filter, bool captureEnabled, size_t visibleClipCount,
                       size_t embeddedPasswordCount, const QString& query, bool historyLocked,
                       std::optional<HistoryContent> searchingFrom)
{
    if (filter == HistoryFilter::passwordManager) {
        return HistoryContent::passwordList;
    }
    // With either count above zero this block is skipped, so rows already there stay listed while
    // the new search runs.
    if (searchingFrom && visibleClipCount == 0 && embeddedPasswordCount == 0) {
        // Empty outputs on their way to new ones say nothing about the history: a panel just
        // opened over a full one must not invite a first copy, nor typing on flicker its state.
        switch (*searchingFrom) {
        // The password filter was answered above, so it has just been left here; an empty list
        // bridges the time until the rows come.
        case HistoryContent::passwordList:
            return HistoryContent::clipList;
        case HistoryContent::emptyHistory:
        case HistoryContent::capturePaused:
            // Shown with nothing to list: the capture switch, flipped meanwhile, still decides
            // which of the two it is.
            if (!captureEnabled) {
                return HistoryContent::capturePaused;
            }
            // Typing over an empty history turns to noMatch at once, without waiting for the
            // search; capture switched on again with no query turns capturePaused into
            // emptyHistory.
            return query.isEmpty() ? HistoryContent::emptyHistory : HistoryContent::noMatch;
        default:
            return *searchingFrom;
        }
    }
    // Stands before the capture test, so a locked history with capture off is reported as locked.
    // A typed query skips it and ends in capturePaused or noMatch.
    if (historyLocked && visibleClipCount == 0 && embeddedPasswordCount == 0 && query.isEmpty()) {
        return HistoryContent::historyLocked;
    }
    if (!captureEnabled && visibleClipCount == 0 && embeddedPasswordCount == 0) {
        return HistoryContent::capturePaused;
    }
    if (visibleClipCount > 0 || embeddedPasswordCount > 0) {
        return HistoryContent::clipList;
    }
    return query.isEmpty() ? HistoryContent::emptyHistory : HistoryContent::noMatch;
}

HistoryStateMessage stateMessage(HistoryContent content)
{
    // There is no default label, so a compiler can warn when a new HistoryContent value has no
    // case here.
    switch (content) {
    case HistoryContent::capturePaused:
        return {QStringLiteral("pause.circle.fill"), localized("Clipboard capture is paused"),
                localized("Resume from the tray menu when you’re ready.")};
    case HistoryContent::emptyHistory:
        return {QStringLiteral("doc.on.clipboard"), localized("Copy something to begin"),
                localized("Text, links, images, files, and credentials will appear here—encrypted on this "
                          "computer.")};
    case HistoryContent::noMatch:
        return {QStringLiteral("magnifyingglass"), localized("No matching clips"),
                localized("Try a different word or content filter.")};
    case HistoryContent::historyLocked:
        return {QStringLiteral("lock.doc"), localized("Your saved history is locked"),
                localized("Its key is in your keyring, which has not been unlocked. Choose Unlock… above "
                          "to open it; what you copy meanwhile shows here.")};
    case HistoryContent::passwordList:
    case HistoryContent::clipList:
        break;
    }
    return {};
}

std::optional<QString> messageLine(HistoryContent content, const std::optional<QString>& storeMessage)
{
    // An empty stored message counts as none, so a caller that gets a value has text to show.
    if (content == HistoryContent::passwordList || !storeMessage || storeMessage->isEmpty()) {
        return std::nullopt;
    }
    return storeMessage;
}

bool showsUnlock(HistoryContent content, bool historyLocked)
{
    return historyLocked && content != HistoryContent::passwordList;
}

HistoryKeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, HistoryFilter filter, bool sheetAttached)
{
    if (sheetAttached) {
        return HistoryKeyAction::pass;
    }
    // Without the mask, Alt with the keypad's Enter would also carry the keypad flag and fail the
    // comparison with Alt below.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Has to come before the next test, which passes on whatever is pressed with Alt. The equality
    // admits Alt alone: Alt+Shift+Return is passed on.
    if (isReturn && held == Qt::AltModifier) {
        return HistoryKeyAction::edit;
    }
    if (held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return HistoryKeyAction::pass;
    }
    // Return and the arrows go on unhandled under this filter; Escape still closes, with or
    // without Shift.
    if (filter == HistoryFilter::passwordManager) {
        return key == Qt::Key_Escape ? HistoryKeyAction::dismiss : HistoryKeyAction::pass;
    }
    // Shift is the one modifier of the mask that can still be held here. It changes what Return
    // does but makes no difference to the arrows and Escape.
    if (isReturn) {
        return (held & Qt::ShiftModifier) ? HistoryKeyAction::usePlainText : HistoryKeyAction::use;
    }
    switch (key) {
    case Qt::Key_Down:
        return HistoryKeyAction::moveDown;
    case Qt::Key_Up:
        return HistoryKeyAction::moveUp;
    case Qt::Key_Escape:
        return HistoryKeyAction::dismiss;
    default:
        return HistoryKeyAction::pass;
    }
}

HistoryKeyAction listKeyAction(int key, Qt::KeyboardModifiers modifiers, bool sheetAttached)
{
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Compares the whole set of modifiers, so Ctrl+Home gets through while Ctrl+Shift+Home passes.
    if (sheetAttached || (held != Qt::NoModifier && held != Qt::ControlModifier)) {
        return HistoryKeyAction::pass;
    }
    switch (key) {
    case Qt::Key_Home:
        return HistoryKeyAction::moveToFirst;
    case Qt::Key_End:
        return HistoryKeyAction::moveToLast;
    case Qt::Key_PageDown:
        // Ctrl was let in above for Home and End; with it the page keys pass.
        return held == Qt::NoModifier ? HistoryKeyAction::movePageDown : HistoryKeyAction::pass;
    case Qt::Key_PageUp:
        return held == Qt::NoModifier ? HistoryKeyAction::movePageUp : HistoryKeyAction::pass;
    default:
        return HistoryKeyAction::pass;
    }
}

bool opensRowMenu(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return (key == Qt::Key_Menu && held == Qt::NoModifier) ||
           (key == Qt::Key_F10 && held == Qt::ShiftModifier);
}

bool typesIntoSearch(const QString& text, Qt::KeyboardModifiers modifiers, bool sheetAttached)
{
    // Shift is left out of the test so that capitals can be typed. Trimming rejects Tab and
    // Return, whose text is white space, and keys without text such as the arrows.
    if (sheetAttached || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
        text.trimmed().isEmpty()) {
        return false;
    }
    // Backspace and Escape can bring control characters that trimming leaves in place; isPrint()
    // turns them away.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

QString clipCount(size_t count)
{
    return localizedFormat(count == 1 ? "%ld clip" : "%ld clips", {number(int64_t(count))});
}

QString savedAndDetected(size_t records, size_t suggestions)
{
    return localizedFormat("%ld saved · %ld detected",
                           {number(int64_t(records)), number(int64_t(suggestions))});
}

QString x11OnlyCaptureNotice()
{
    return localized("Copies made in Wayland programs may be missed on this desktop.");
}

QString captureStoppedNotice()
{
    return localized("The desktop ended clipboard access: copies are no longer captured until Harnix is restarted.");
}

HistoryFooter footer(const HistoryFooterInputs& inputs)
{
    HistoryFooter result;
    // Under the password filter, or with no clips, the hints stay empty; the fields set after this
    // block are filled in either way.
    if (inputs.filter == HistoryFilter::passwordManager) {
        result.showsVaultNote = true;
    } else if (inputs.visibleClipCount > 0) {
        result.hints.push_back({QStringLiteral("↑↓"), localized("Navigate")});
        const bool pastes = inputs.instantPaste && inputs.pasteReachable;
        result.hints.push_back({HotKeyConfiguration::desktopText(HotKeyConfiguration::returnKeyCode, 0),
                                pastes ? localized("Paste") : localized("Copy")});
        // The note appears when a paste was wanted but cannot reach the window. With instantPaste
        // off, Return is labelled as a copy and needs no explanation.
        if (inputs.instantPaste && !pastes) {
            result.pasteNote = localized("Ready to paste with Ctrl+V");
        }
        const auto kind = inputs.selectedKind;
        // With no selection, or a clip of another kind, only the first two hints are shown.
        if (kind && (*kind == ClipKind::text || *kind == ClipKind::richText || *kind == ClipKind::link ||
                     *kind == ClipKind::color)) {
            result.hints.push_back(
                {HotKeyConfiguration::desktopText(HotKeyConfiguration::returnKeyCode, HotKeyConfiguration::shiftMask),
                 localized("Plain text")});
            result.hints.push_back(
                {HotKeyConfiguration::desktopText(HotKeyConfiguration::returnKeyCode, HotKeyConfiguration::optionMask),
                 localized("Edit")});
        }
    }
    result.openShortcut = {inputs.shortcut.desktopText(), localized("Open")};
    result.captureNotice = inputs.captureNotice;
    result.capturing = inputs.captureEnabled;
    // Counts of 0 and 0 leave passwordCounts unset, just like no counts at all; 2 and 0 are shown.
    if (inputs.embeddedPasswordCounts &&
        inputs.embeddedPasswordCounts->first + inputs.embeddedPasswordCounts->second > 0) {
        result.passwordCounts =
            savedAndDetected(inputs.embeddedPasswordCounts->first, inputs.embeddedPasswordCounts->second);
    }
    result.count = inputs.filter == HistoryFilter::passwordManager
                       ? savedAndDetected(inputs.vaultCounts.first, inputs.vaultCounts.second)
                       : clipCount(inputs.visibleClipCount);
    return result;
}

} // namespace tambrel::HistoryPanelRules
