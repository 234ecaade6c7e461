/*
 * Checks the history panel's decisions as pure functions, without a window: what a key does,
 * whether typed text goes to the search, which state the panel shows, and what its messages and
 * footer say. Most tests are tables whose rows give the inputs and the expected answer, and each
 * failure prints the inputs of its row. Many rows exist to fix which input wins when several
 * apply, so a change in the order of the rules shows up here.
 */
#include "HistoryWindow/HistoryPanelRules.h"

#include "TestSupport/HistoryWindowTesting.h"

#include <gtest/gtest.h>

namespace tambrel {
namespace {

using Action = HistoryKeyAction;
using Content = HistoryContent;

// The answer depends on the key, its modifiers, the chosen filter and whether a sheet is open.
// "pass" leaves the key to whatever else handles it.
TEST(HistoryPanelRulesTest, KeyTable)
{
    constexpr auto none = Qt::NoModifier;
    constexpr auto shift = Qt::ShiftModifier;
    constexpr auto alt = Qt::AltModifier;
    constexpr auto ctrl = Qt::ControlModifier;
    constexpr auto super = Qt::MetaModifier;
    // Qt adds this flag to keys from the keypad, so the keypad's Enter has to act as Return does,
    // with and without Shift or Alt.
    constexpr auto keypad = Qt::KeypadModifier;
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        HistoryFilter filter;
        bool sheet;
        Action expected;
    };
    // Return takes no modifiers beyond the one listed: Alt+Shift+Return passes. Shift does not
    // matter to the arrows, but Ctrl does. Under the password filter only Escape and Alt+Return
    // still act, while Return and Down pass. With a sheet open even Escape passes, so that it
    // closes the sheet and not the panel.
    const Case cases[] = {
        {Qt::Key_Return, none, HistoryFilter::all, false, Action::use},
        {Qt::Key_Enter, keypad, HistoryFilter::all, false, Action::use},
        {Qt::Key_Return, shift, HistoryFilter::text, false, Action::usePlainText},
        {Qt::Key_Enter, shift | keypad, HistoryFilter::all, false, Action::usePlainText},
        {Qt::Key_Return, alt, HistoryFilter::images, false, Action::edit},
        {Qt::Key_Enter, alt | keypad, HistoryFilter::all, false, Action::edit},
        {Qt::Key_Return, alt, HistoryFilter::passwordManager, false, Action::edit},
        {Qt::Key_Return, alt | shift, HistoryFilter::all, false, Action::pass},
        {Qt::Key_Return, ctrl, HistoryFilter::all, false, Action::pass},
        {Qt::Key_Return, super, HistoryFilter::all, false, Action::pass},
        {Qt::Key_Down, none, HistoryFilter::all, false, Action::moveDown},
        {Qt::Key_Up, none, HistoryFilter::links, false, Action::moveUp},
        {Qt::Key_Up, shift, HistoryFilter::links, false, Action::moveUp},
        {Qt::Key_Down, ctrl, HistoryFilter::all, false, Action::pass},
        {Qt::Key_Escape, none, HistoryFilter::all, false, Action::dismiss},
        {Qt::Key_Escape, none, HistoryFilter::passwordManager, false, Action::dismiss},
        {Qt::Key_Return, none, HistoryFilter::passwordManager, false, Action::pass},
        {Qt::Key_Down, none, HistoryFilter::passwordManager, false, Action::pass},
        {Qt::Key_A, none, HistoryFilter::all, false, Action::pass},
        {Qt::Key_Escape, none, HistoryFilter::all, true, Action::pass},
        {Qt::Key_Return, alt, HistoryFilter::all, true, Action::pass},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryPanelRules::keyAction(c.key, c.modifiers, c.filter, c.sheet), c.expected)
            << "key " << std::hex << c.key << " modifiers " << c.modifiers.toInt() << " filter "
            << HistoryFilters::rawValue(c.filter).toStdString() << " sheet " << c.sheet;
    }
}

// Keys typed on the clip list that type text go to the search field; keys that act (with Ctrl, Alt
// or Meta), keys without visible text, a space alone and keys meant for a sheet do not.
TEST(HistoryPanelRulesTest, LettersTypedOnTheListTypeIntoTheSearch)
{
    struct Case
    {
        QString text;
        Qt::KeyboardModifiers modifiers;
        bool sheet;
        bool types;
    };
    // AltGr arrives as GroupSwitchModifier and is needed to type "€" on many keyboards, so it must
    // not be refused as Alt is. Return, Tab, Escape, Delete and Backspace carry a control
    // character as their text, so checking for empty text alone would send them to the search.
    const Case cases[] = {
        {QStringLiteral("m"), Qt::NoModifier, false, true},
        {QStringLiteral("M"), Qt::ShiftModifier, false, true},
        {QStringLiteral("7"), Qt::KeypadModifier, false, true},
        {QStringLiteral("é"), Qt::NoModifier, false, true},
        {QStringLiteral("€"), Qt::GroupSwitchModifier, false, true},
        {QStringLiteral("m"), Qt::ControlModifier, false, false},
        {QStringLiteral("m"), Qt::AltModifier, false, false},
        {QStringLiteral("m"), Qt::MetaModifier, false, false},
        {QStringLiteral("m"), Qt::NoModifier, true, false},
        {QStringLiteral(" "), Qt::NoModifier, false, false},
        {QString(), Qt::NoModifier, false, false},
        {QStringLiteral("\r"), Qt::NoModifier, false, false},
        {QStringLiteral("\t"), Qt::NoModifier, false, false},
        {QStringLiteral("\x1b"), Qt::NoModifier, false, false},
        {QStringLiteral("\x7f"), Qt::NoModifier, false, false},
        {QStringLiteral("\b"), Qt::NoModifier, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryPanelRules::typesIntoSearch(c.text, c.modifiers, c.sheet), c.types)
            << '"' << c.text.toStdString() << "\" modifiers " << std::hex << c.modifiers.toInt() << " sheet "
            << c.sheet;
    }
}

// While a search for the live inputs is on its way and nothing is listed, the panel claims no
// state of its own: it keeps the state it showed (typing on without matches does not flicker), or
// shows the list, empty, until the rows come (a panel opened over a full history never invites a
// first copy).
TEST(HistoryPanelRulesTest, WhileSearchingWithNothingListedThePanelKeepsWhatItShowed)
{
    struct Case
    {
        const char* name;
        HistoryFilter filter;
        bool capture;
        size_t clips;
        QString query;
        // The state on screen when the search started; given to content() as its last argument.
        Content shown;
        Content expected;
        bool locked = false;
    };
    // The shown state is kept only while it still fits the inputs. The password list cannot stay
    // once its filter is left, so the empty clip list takes its place; three clips replace "no
    // match" at once; and "paused" gives way when capture is on again, to "no match" if there is a
    // query and to the empty history if not. On a first opening even a locked history shows the
    // list until the search has answered.
    const Case cases[] = {
        {"first opening", HistoryFilter::all, true, 0, QString(), Content::clipList, Content::clipList},
        {"first opening, locked", HistoryFilter::all, true, 0, QString(), Content::clipList,
         Content::clipList, true},
        {"typing on without matches", HistoryFilter::all, true, 0, QStringLiteral("zzzz"), Content::noMatch,
         Content::noMatch},
        {"query cleared", HistoryFilter::all, true, 0, QString(), Content::noMatch, Content::noMatch},
        {"paused", HistoryFilter::text, false, 0, QStringLiteral("x"), Content::capturePaused,
         Content::capturePaused},
        // Capture switched while a search runs over nothing to list: the switch is shown at once.
        {"paused over an empty history", HistoryFilter::all, false, 0, QString(), Content::emptyHistory,
         Content::capturePaused},
        {"resumed over an empty history", HistoryFilter::all, true, 0, QString(), Content::capturePaused,
         Content::emptyHistory},
        {"resumed with a query", HistoryFilter::all, true, 0, QStringLiteral("x"), Content::capturePaused,
         Content::noMatch},
        {"leaving the password list", HistoryFilter::all, true, 0, QString(), Content::passwordList,
         Content::clipList},
        {"rows shown", HistoryFilter::all, true, 3, QStringLiteral("a"), Content::noMatch, Content::clipList},
        {"to the password list", HistoryFilter::passwordManager, true, 0, QString(), Content::clipList,
         Content::passwordList},
    };
    for (const Case& c : cases) {
        // The 0 is the number of matching logins, so these rows depend on clips alone. Passing the
        // shown state is what marks the search as still running; the state table below leaves it
        // out.
        EXPECT_EQ(HistoryPanelRules::content(c.filter, c.capture, c.clips, 0, c.query, c.locked, c.shown),
                  c.expected)
            << c.name;
    }
}

// The states once a search has finished. The password filter wins over everything, then any row to
// show gives the list, even when the history is locked or capture is paused. With no rows, a
// locked history without a query comes before a paused capture, and a paused capture comes before
// "no match".
TEST(HistoryPanelRulesTest, StateTable)
{
    struct Case
    {
        HistoryFilter filter;
        bool capture;
        size_t clips;
        // Logins found by the search. One is enough for the list to show without any clips, as in
        // the "git" row.
        size_t passwords;
        QString query;
        Content expected;
        bool locked = false; // the saved history waits for the keyring
    };
    // A query of two spaces with nothing listed gives "no match", not the empty history: here a
    // query counts as one as soon as it has any characters. Locked with the query "zzz" also gives
    // "no match", since the lock only replaces the state without a query.
    const Case cases[] = {
        {HistoryFilter::passwordManager, false, 0, 0, QString(), Content::passwordList},
        {HistoryFilter::passwordManager, true, 0, 0, QString(), Content::passwordList, true},
        {HistoryFilter::all, true, 0, 0, QString(), Content::historyLocked, true},
        {HistoryFilter::all, false, 0, 0, QString(), Content::historyLocked, true},
        {HistoryFilter::images, true, 0, 0, QString(), Content::historyLocked, true},
        {HistoryFilter::all, true, 2, 0, QString(), Content::clipList, true},
        {HistoryFilter::all, true, 0, 0, QStringLiteral("zzz"), Content::noMatch, true},
        {HistoryFilter::all, false, 0, 0, QString(), Content::capturePaused},
        {HistoryFilter::all, false, 0, 0, QStringLiteral("x"), Content::capturePaused},
        {HistoryFilter::all, false, 3, 0, QString(), Content::clipList},
        {HistoryFilter::all, true, 0, 1, QStringLiteral("git"), Content::clipList},
        {HistoryFilter::all, true, 0, 0, QString(), Content::emptyHistory},
        {HistoryFilter::text, true, 0, 0, QStringLiteral("zzz"), Content::noMatch},
        {HistoryFilter::all, true, 0, 0, QStringLiteral("  "), Content::noMatch},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryPanelRules::content(c.filter, c.capture, c.clips, c.passwords, c.query, c.locked),
                  c.expected)
            << HistoryFilters::rawValue(c.filter).toStdString() << " " << c.capture << " " << c.clips << " "
            << c.passwords << " '" << c.query.toStdString() << "' " << c.locked;
        // "Unlock…" stands beside the message line wherever it shows while the history is locked.
        EXPECT_EQ(HistoryPanelRules::showsUnlock(c.expected, c.locked),
                  c.locked && c.expected != Content::passwordList);
    }
    // A locked history is not an empty one.
    const HistoryStateMessage locked = HistoryPanelRules::stateMessage(Content::historyLocked);
    // The text has to point to unlocking and must not ask for a first copy, which would suggest
    // that the saved clips are gone.
    EXPECT_EQ(locked.title, QStringLiteral("Your saved history is locked"));
    EXPECT_EQ(locked.symbol, QStringLiteral("lock.doc"));
    EXPECT_TRUE(locked.message.contains(QStringLiteral("Unlock\u2026"))) << locked.message.toStdString();
    EXPECT_FALSE(locked.message.contains(QStringLiteral("Copy something"))) << locked.message.toStdString();
    EXPECT_EQ(HistoryPanelRules::stateMessage(Content::capturePaused).title,
              QStringLiteral("Clipboard capture is paused"));
    EXPECT_EQ(HistoryPanelRules::stateMessage(Content::emptyHistory).symbol,
              QStringLiteral("doc.on.clipboard"));
    EXPECT_EQ(HistoryPanelRules::stateMessage(Content::noMatch).message,
              QStringLiteral("Try a different word or content filter."));
    // Here, unlike in content(), a query of blanks counts as none. Logins join the clips only for
    // a real query under the "all" filter.
    EXPECT_FALSE(HistoryPanelRules::showsEmbeddedPasswords(HistoryFilter::all, QStringLiteral(" \n")));
    EXPECT_FALSE(HistoryPanelRules::showsEmbeddedPasswords(HistoryFilter::text, QStringLiteral("git")));
    EXPECT_TRUE(HistoryPanelRules::showsEmbeddedPasswords(HistoryFilter::all, QStringLiteral("git")));
}

// Return is labelled "Paste" only if instant paste is on and the keystroke can reach the window.
// The note on Ctrl+V appears only where instant paste is wanted but cannot be done; with instant
// paste off, copying is what the user chose and needs no explanation.
TEST(HistoryPanelRulesTest, ReturnCopiesAndSaysHowToPasteWhereNoKeystrokeCanReachTheWindow)
{
    struct Case
    {
        bool instantPaste;
        bool pasteReachable;
        const char* returnLabel;
        bool note;
    };
    for (const Case& c : {Case{true, true, "Paste", false}, Case{true, false, "Copy", true},
                          Case{false, true, "Copy", false}, Case{false, false, "Copy", false}}) {
        SCOPED_TRACE(::testing::Message() << c.instantPaste << c.pasteReachable);
        HistoryFooterInputs inputs;
        inputs.visibleClipCount = 2;
        inputs.selectedKind = ClipKind::text;
        inputs.instantPaste = c.instantPaste;
        inputs.pasteReachable = c.pasteReachable;
        const HistoryFooter footer = HistoryPanelRules::footer(inputs);
        // The label of Return is read from the second hint, after the one for the arrows, so the
        // size has to be checked first.
        ASSERT_GE(footer.hints.size(), 2u);
        EXPECT_EQ(footer.hints[1].label, QLatin1String(c.returnLabel));
        EXPECT_EQ(footer.pasteNote.has_value(), c.note);
        if (c.note) {
            EXPECT_EQ(*footer.pasteNote, QStringLiteral("Ready to paste with Ctrl+V"));
        }
        EXPECT_FALSE(footer.captureNotice);
    }

    // The notice does not depend on clips or pasting: with all other inputs at their defaults it
    // still reaches the footer unchanged.
    HistoryFooterInputs inputs;
    inputs.captureNotice = HistoryPanelRules::x11OnlyCaptureNotice();
    EXPECT_EQ(HistoryPanelRules::footer(inputs).captureNotice,
              QStringLiteral("Copies made in Wayland programs may be missed on this desktop."));
}

// One set of inputs is changed step by step, so each footer also depends on the values set
// earlier. Moving a block changes what it tests.
TEST(HistoryPanelRulesTest, FooterTexts)
{
    HistoryFooterInputs inputs;
    inputs.shortcut = HotKeyConfiguration::optionShiftW();
    inputs.visibleClipCount = 1;
    inputs.selectedKind = ClipKind::text;
    // A text clip offers all four hints. "Paste" shows that instant paste is on by default, with
    // the window taken as reachable.
    HistoryFooter footer = HistoryPanelRules::footer(inputs);
    EXPECT_EQ(footer.hints, (std::vector<KeyHint>{{QStringLiteral("↑↓"), QStringLiteral("Navigate")},
                                                  {QStringLiteral("Return"), QStringLiteral("Paste")},
                                                  {QStringLiteral("Shift+Return"), QStringLiteral("Plain text")},
                                                  {QStringLiteral("Alt+Return"), QStringLiteral("Edit")}}));
    EXPECT_EQ(footer.openShortcut, (KeyHint{QStringLiteral("Alt+Shift+W"), QStringLiteral("Open")}));
    EXPECT_EQ(footer.count, QStringLiteral("1 clip"));
    // Without counts of embedded logins the footer has no such text at all, rather than one with
    // zeros.
    EXPECT_FALSE(footer.passwordCounts);

    // An image has no plain text to paste and no Edit hint, so two hints remain, and Return now
    // reads "Copy".
    inputs.instantPaste = false;
    inputs.selectedKind = ClipKind::image;
    inputs.visibleClipCount = 1234;
    inputs.captureEnabled = false;
    footer = HistoryPanelRules::footer(inputs);
    EXPECT_EQ(footer.hints, (std::vector<KeyHint>{{QStringLiteral("↑↓"), QStringLiteral("Navigate")},
                                                  {QStringLiteral("Return"), QStringLiteral("Copy")}}));
    EXPECT_FALSE(footer.capturing);
    // The expected number is formatted with the default locale, as the footer does it, so the test
    // holds whatever grouping the machine uses.
    EXPECT_EQ(footer.count, QLocale().toString(1234) + QStringLiteral(" clips"));

    // Only logins matched: no hints, the results' counts, zero clips.
    inputs.visibleClipCount = 0;
    // The pair is saved, then detected: {1, 0} reads "1 saved · 0 detected". An image is still set
    // as the selected kind, but with no clips listed there is nothing for the hints to act on.
    inputs.embeddedPasswordCounts = std::pair<size_t, size_t>{1, 0};
    footer = HistoryPanelRules::footer(inputs);
    EXPECT_TRUE(footer.hints.empty());
    EXPECT_EQ(footer.passwordCounts, QStringLiteral("1 saved · 0 detected"));
    EXPECT_EQ(footer.count, QStringLiteral("0 clips"));

    // The password filter takes its count from vaultCounts, so {3, 2} replaces the number of
    // clips. The counts of embedded logins are still set from the step before and must not be used
    // here.
    inputs.filter = HistoryFilter::passwordManager;
    inputs.vaultCounts = {3, 2};
    footer = HistoryPanelRules::footer(inputs);
    EXPECT_TRUE(footer.showsVaultNote);
    EXPECT_TRUE(footer.hints.empty());
    EXPECT_EQ(footer.count, QStringLiteral("3 saved · 2 detected"));
}

} // namespace
} // namespace tambrel
