/*
 * Checks the edit window in two parts: the pure rules for its character count, keys and line
 * wrapping, as tables, and the window itself, driven by Qt events sent straight to its widgets.
 * Each window test opens an editing through the manager, acts on the text, a button or the find
 * field, then reads the outcome from what the commit and cancel callbacks recorded and from the
 * widgets the manager exposes. An editing ends in one commit, one cancel, or silently when another
 * opening replaces it. Colouring and layout arrive through the event loop, so tests run it before
 * they look.
 */
#include "HistoryWindow/EditBeforeUseWindowManager.h"
#include "History/ContentClassifier.h"

#include "HistoryWindow/EditBeforeUseRules.h"
#include "Shell/AppearanceCoordinator.h"
#include "Style/BrelStyle.h"
#include "TestSupport/HistoryWindowTesting.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tambrel {
namespace {

// A character here is what a reader sees, not a UTF-16 unit: the flag is two code points in four
// units and counts as 1, while "e", its combining accent and "x" are three units and count as 2.
// Only a count of 1 takes the singular.
TEST(EditBeforeUseRulesTest, CountsUserPerceivedCharactersWithGrouping)
{
    // The locale is named outright, so the expected "," does not depend on the settings of the
    // machine that runs the test.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case
    {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("0 characters")},
        {QStringLiteral("a"), QStringLiteral("1 character")},
        {QStringLiteral("\U0001F1E9\U0001F1EA"), QStringLiteral("1 character")},
        {QStringLiteral("e\u0301x"), QStringLiteral("2 characters")},
        {QString(1234, u'x'), QStringLiteral("1,234 characters")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditBeforeUseRules::countText(c.text, english), c.expected) << c.text.size();
    }
    // Only the digit grouping follows the locale; the noun stays English.
    EXPECT_EQ(EditBeforeUseRules::countText(QString(1234, u'x'), QLocale(QLocale::German)),
              QStringLiteral("1.234 characters"));
}

// Modifiers have to match exactly: Ctrl+Return commits, but Ctrl+Shift+Return is left to the text
// field, as are Return alone and Escape with Shift, Alt or Ctrl. The keypad flag is the exception,
// since Qt sets it for the keypad's Enter without the user holding anything.
TEST(EditBeforeUseRulesTest, KeyTable)
{
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        EditorKeyAction expected;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::ControlModifier, EditorKeyAction::commit},
        {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, EditorKeyAction::commit},
        {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, EditorKeyAction::pass},
        {Qt::Key_Return, Qt::NoModifier, EditorKeyAction::pass},
        {Qt::Key_F, Qt::ControlModifier, EditorKeyAction::showFind},
        {Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, EditorKeyAction::pass},
        {Qt::Key_Escape, Qt::NoModifier, EditorKeyAction::cancel},
        // Ctrl+W closes the window as it does other windows, which cancels the editing.
        {Qt::Key_W, Qt::ControlModifier, EditorKeyAction::cancel},
        {Qt::Key_W, Qt::NoModifier, EditorKeyAction::pass},
        {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, EditorKeyAction::pass},
        {Qt::Key_Escape, Qt::ShiftModifier, EditorKeyAction::pass},
        {Qt::Key_Escape, Qt::AltModifier, EditorKeyAction::pass},
        {Qt::Key_Escape, Qt::ControlModifier, EditorKeyAction::pass},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditBeforeUseRules::keyAction(c.key, c.modifiers), c.expected) << std::hex << c.key;
    }
    // Prose wraps at the window's edge; JSON keeps its lines whole, which the window takes over as
    // NoWrap.
    EXPECT_TRUE(EditBeforeUseRules::wrapsLines(TextContentFormat::markdown));
    EXPECT_FALSE(EditBeforeUseRules::wrapsLines(TextContentFormat::json));
}

// Records what the callbacks deliver. Tests that open several editings share these recorders, so
// the counts add up over a whole test and a stray callback from an earlier editing shows up in
// them.
class EditBeforeUseWindowTest : public ::testing::Test
{
protected:
    // The events posted by showing the window are handled before this returns, so a test can look
    // at the widgets at once.
    void open(const QString& text, TextContentFormat format = TextContentFormat::plain)
    {
        manager.show(
            text, QStringLiteral("A clip"), format,
            [this](const QString& edited) { commits.push_back(edited); }, [this] { ++cancels; });
        QCoreApplication::processEvents();
    }

    // Delivers the key synchronously to the text field, whatever has the focus. An editing must be
    // open, because textEdit() is null after one has ended.
    void press(int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(manager.textEdit(), &event);
    }

    EditBeforeUseWindowManager manager;
    std::vector<QString> commits;
    int cancels = 0;
};

TEST_F(EditBeforeUseWindowTest, CtrlReturnCommitsTheEditedTextOnceAndHidesFirst)
{
    open(QStringLiteral("hello"));
    ASSERT_TRUE(manager.isVisible());
    EXPECT_EQ(manager.countLabel()->text(), QStringLiteral("5 characters"));
    EXPECT_EQ(manager.formatBadge()->text(), QStringLiteral("PLAIN TEXT"));
    // A new editing starts with the cursor at position 0, so without this move the "!" would land
    // before "hello".
    manager.textEdit()->moveCursor(QTextCursor::End);
    manager.textEdit()->insertPlainText(QStringLiteral("!"));
    EXPECT_EQ(manager.countLabel()->text(), QStringLiteral("6 characters"));
    // The pointer is taken before the first key, because textEdit() is null once the editing has
    // ended and the repeated key still needs its target. The old widget therefore has to outlive
    // the handling of the key that ends the editing.
    QPlainTextEdit* edit = manager.textEdit();
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(edit, &event);
    QApplication::sendEvent(edit, &event); // a repeat reaches an editing that has ended
    // Comparing the whole vector checks both the text and that the second key added no further
    // commit.
    EXPECT_EQ(commits, std::vector<QString>{QStringLiteral("hello!")});
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(manager.isVisible());
    EXPECT_EQ(manager.textEdit(), nullptr);
}

TEST_F(EditBeforeUseWindowTest, EscapeAndTheCloseButtonCancelOnce)
{
    open(QStringLiteral("x"));
    QPlainTextEdit* edit = manager.textEdit();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(edit, &escape);
    QApplication::sendEvent(edit, &escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(commits.empty());
    EXPECT_FALSE(manager.isVisible());

    // The window object stays after an editing ends, only hidden, so its address can be compared
    // with that of the next opening.
    QWidget* window = manager.window();
    open(QStringLiteral("y"));
    EXPECT_EQ(manager.window(), window); // one window, reused
    // Sent directly, this stands for the close button of the window's frame, which a test cannot
    // click.
    QCloseEvent close;
    QApplication::sendEvent(manager.window(), &close);
    EXPECT_EQ(cancels, 2);
    EXPECT_FALSE(manager.isVisible());

    open(QStringLiteral("z"));
    manager.cancelButton()->click();
    EXPECT_EQ(cancels, 3);
    open(QStringLiteral("w"));
    manager.copyButton()->click();
    // The whole list is compared, so this also shows that none of the three cancelled editings
    // committed its text.
    EXPECT_EQ(commits, std::vector<QString>{QStringLiteral("w")});
}

// The open editor follows a change of appearance: its surface and its secondary texts; its format
// badge, in blue, reads on the surface in each.
TEST_F(EditBeforeUseWindowTest, SwitchingTheAppearanceRecoloursTheOpenEditor)
{
    // The appearance belongs to the whole application. Restoring it in a destructor also covers an
    // early return from the ASSERT below, which would otherwise leave later tests in light or
    // dark.
    struct SystemAfterwards
    {
        ~SystemAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
    } restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    open(QStringLiteral("{\"a\": 1}"), TextContentFormat::json);
    // The editor opens in light, so dark comes first: each step is then a real change, one in each
    // direction.
    for (const AppearancePreference next : {AppearancePreference::dark, AppearancePreference::light}) {
        AppearanceCoordinator::applyToApplication(next);
        QCoreApplication::processEvents();
        // Built anew in each round from the palette just applied, so the expected colours belong
        // to the new appearance and not to the one the window opened in.
        const BrelAppearance now{QApplication::palette(), false};
        const QImage shown = manager.window()->grab().toImage();
        // The point lies 4 pixels from the left edge at half height, where the window's own
        // surface shows. Comparing rgb() values leaves out differences in how two QColor objects
        // store the same colour.
        EXPECT_EQ(shown.pixelColor(4, shown.height() / 2).rgb(), BrelStyle::surface(now).rgb()) << int(next);
        EXPECT_EQ(manager.countLabel()->palette().color(QPalette::WindowText).rgb(),
                  BrelStyle::secondaryText(now).rgb())
            << int(next);
        QLabel* badge = nullptr;
        for (QLabel* label : manager.window()->findChildren<QLabel*>()) {
            if (label->text().compare(QStringLiteral("JSON"), Qt::CaseInsensitive) == 0) {
                badge = label;
            }
        }
        ASSERT_NE(badge, nullptr);
        const QColor blue = badge->palette().color(QPalette::WindowText);
        // Channels run from 0 to 1, so blue has to lead red by more than a fifth of the range.
        // This keeps the contrast check below from being met by a plain grey or black; 4.5 is the
        // WCAG AA minimum for normal text.
        EXPECT_GT(blue.blueF(), blue.redF() + 0.2) << "still a blue";
        EXPECT_GE(BrelStyle::contrastRatio(blue, BrelStyle::surface(now)), 4.5)
            << int(next) << ": " << blue.name().toStdString() << " on "
            << BrelStyle::surface(now).name().toStdString();
    }
}

// Escape, Ctrl+Return and Ctrl+F work wherever the focus is in the window, not only in the text.
TEST_F(EditBeforeUseWindowTest, TheWindowsKeysWorkFromTheFindFieldAndTheButtons)
{
    // Unlike press(), this takes the target, so a key can start at a widget other than the text
    // field.
    const auto send = [](QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
    };
    // Looked up again at each use, so that no pointer is carried over from one opening to the
    // next.
    const auto findField = [this] { return manager.window()->findChild<QLineEdit*>(); };

    open(QStringLiteral("find me"));
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_NE(findField(), nullptr);
    // isVisibleTo asks whether the field would show if the window does, so the answer does not
    // depend on the platform having put the window on screen.
    EXPECT_TRUE(findField()->isVisibleTo(manager.window()));
    send(findField(), Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(manager.isVisible());

    open(QStringLiteral("typed in the find field"));
    press(Qt::Key_F, Qt::ControlModifier);
    send(findField(), Qt::Key_Return, Qt::ControlModifier);
    // What is committed is the editor's text, although the key was pressed in the find field.
    EXPECT_EQ(commits, std::vector<QString>{QStringLiteral("typed in the find field")});

    open(QStringLiteral("from a button"));
    // Ctrl+Enter commits even on the Cancel button: the key belongs to the window and does not
    // press the button that has the focus. The next step is the reverse, Escape on the copy
    // button.
    send(manager.cancelButton(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(commits.size(), 2u);
    open(QStringLiteral("escape on the copy button"));
    send(manager.copyButton(), Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(commits.size(), 2u);
}

// The clip's title under the heading is secondary text, cut at the tail to the room it has.
TEST_F(EditBeforeUseWindowTest, TheSubtitleIsSecondaryAndElidedToItsWidth)
{
    // The title has 18 x 20 = 360 characters, too many for even the wider window below. It is
    // passed as the text too, so an ellipsis can only come from the lack of room, not from the
    // title being shorter than the text.
    const QString title = QStringLiteral("A long clip title ").repeated(20);
    manager.show(
        title, title, TextContentFormat::plain, [](const QString&) {}, [] {});
    QCoreApplication::processEvents();
    auto* subtitle = manager.window()->findChild<QLabel*>(QStringLiteral("editBeforeUseSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    // The parent's palette gives the ordinary text colour to differ from; the count label gives
    // the secondary one to match.
    EXPECT_NE(subtitle->palette().color(QPalette::WindowText),
              manager.countLabel()->parentWidget()->palette().color(QPalette::WindowText));
    EXPECT_EQ(subtitle->palette().color(QPalette::WindowText),
              manager.countLabel()->palette().color(QPalette::WindowText));
    // Two widths in one opening make sure the title is cut again on a resize and not just when the
    // window is shown.
    for (const int width : {420, 900}) {
        manager.window()->resize(width, 500);
        QCoreApplication::processEvents();
        EXPECT_TRUE(subtitle->text().endsWith(QChar(0x2026))) << width;
        EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(subtitle->text()), subtitle->width()) << width;
        // Together with the check above, this bounds the cut from both sides: a label 400 pixels
        // wide must hold text wider than 340 and at most 400 pixels, so no more is cut off than
        // needed.
        EXPECT_GT(subtitle->fontMetrics().horizontalAdvance(subtitle->text()), subtitle->width() - 60)
            << width;
    }
    manager.cancelButton()->click();
}

// A title cut from the clip's longer text says so with "…", also where the whole title fits.
TEST_F(EditBeforeUseWindowTest, ATitleCutFromTheTextEndsInAnEllipsisWhereItFits)
{
    // The text has 91 characters, so its title stops at 80 and leaves a remainder for the ellipsis
    // to stand for.
    const QString text = QStringLiteral("Meeting notes: ship the release candidate on Thursday, then freeze "
                                        "the docs at example.org.");
    const QString title = ContentClassifier::title(text, ClipKind::text);
    ASSERT_EQ(title.size(), 80);
    // Both rounds show the same 80-character title, once over the longer text and once over a text
    // equal to it. The ellipsis must thus come from comparing title and text, not from the title's
    // length.
    for (const auto& [shownText, expected] :
         {std::pair{text, title + QChar(0x2026)}, std::pair{title, title}}) {
        manager.show(
            shownText, title, TextContentFormat::plain, [](const QString&) {}, [] {});
        // Wide enough for the whole title, so lack of room adds no ellipsis of its own.
        manager.window()->resize(1200, 500);
        QCoreApplication::processEvents();
        // processEvents() called from a test does not carry out deleteLater(). Without this line,
        // a label left from the previous round could still be found by its name and compared
        // instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* subtitle = manager.window()->findChild<QLabel*>(QStringLiteral("editBeforeUseSubtitle"));
        ASSERT_NE(subtitle, nullptr);
        EXPECT_EQ(subtitle->text(), expected);
        manager.cancelButton()->click();
    }
}

// Both openings report to the same recorders, so a commit or cancel of the replaced editing would
// show here. The final Ctrl+Return then delivers the second text alone.
TEST_F(EditBeforeUseWindowTest, ASecondOpeningReplacesTheFirstWithoutCallbacks)
{
    open(QStringLiteral("first"));
    open(QStringLiteral("{\"a\": 1}"), TextContentFormat::json);
    EXPECT_EQ(manager.textEdit()->toPlainText(), QStringLiteral("{\"a\": 1}"));
    EXPECT_EQ(manager.formatBadge()->text(), QStringLiteral("JSON"));
    EXPECT_EQ(manager.textEdit()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(manager.textEdit()->textCursor().position(), 0);
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(cancels, 0);
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(commits, std::vector<QString>{QStringLiteral("{\"a\": 1}")});
}

TEST_F(EditBeforeUseWindowTest, ColouringArrivesAfterAPauseAndLeavesUndoAlone)
{
    open(QStringLiteral("{\"n\": 42}"), TextContentFormat::json);
    // Taken before the colouring runs, as the number it has to leave unchanged.
    const int undoSteps = manager.textEdit()->document()->availableUndoSteps();
    QElapsedTimer timer;
    timer.start();
    // Handles events in slices of up to 5 ms until the colouring is done. After 5 seconds the loop
    // gives up, so a colouring that never arrives fails the checks below instead of hanging the
    // run.
    while (manager.isHighlighting() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const QTextBlock block = manager.textEdit()->document()->firstBlock();
    // These are the layout's additional formats, which lie over the text without being part of the
    // document, and so take no undo step.
    const auto formats = block.layout()->formats();
    EXPECT_FALSE(formats.isEmpty());
    EXPECT_EQ(manager.textEdit()->document()->availableUndoSteps(), undoSteps);

    // An edit colours again after the pause; undo then restores the text alone.
    manager.textEdit()->moveCursor(QTextCursor::End);
    manager.textEdit()->insertPlainText(QStringLiteral(" true"));
    // True already during the pause, before any colouring starts. Were it false until then, the
    // wait below would end at once and the undo would be tested without a second colouring.
    EXPECT_TRUE(manager.isHighlighting());
    timer.restart();
    while (manager.isHighlighting() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // A single undo has to take back " true". If colouring were a step of its own, this would
    // remove only the colours and leave the edit in place.
    manager.textEdit()->undo();
    EXPECT_EQ(manager.textEdit()->toPlainText(), QStringLiteral("{\"n\": 42}"));
}

// A screen reader meets the edit window as a dialog named by its title, and its text field by name.
TEST_F(EditBeforeUseWindowTest, ReadsAsADialogWithANamedTextField)
{
    open(QStringLiteral("hello"));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(manager.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    // The name is the window's own title, not the "A clip" that open() passes as the clip's title.
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Edit Before Use"));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(manager.textEdit());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Text to use"));
}

} // namespace
} // namespace tambrel
