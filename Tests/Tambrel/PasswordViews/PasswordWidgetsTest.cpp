/*
 * Drives the password list, its login cards, the login editor, the add-code sheet and the value
 * buttons as real widgets, and checks what they display, copy and do. A fixture supplies a fake
 * controller, in-memory preferences, a manual scheduler and a manual clock. Most tests put records
 * into the fake, build a view, let the event loop settle, find a control by its text or label and
 * click it, then read the widgets, the recorded copies or the fake's lists. The fake's lists are
 * plain members, so a test that changes them under an open view has to emit `changed()` and settle
 * before it looks again. Further helpers compare grabbed pictures pixel by pixel and send key
 * presses to whichever widget has focus.
 */
#include "PasswordViews/AddOTPSheetDialog.h"
#include "PasswordViews/CopyValueButton.h"
#include "PasswordViews/InlineOTPFieldWidget.h"
#include "PasswordViews/LoginCardWidget.h"
#include "PasswordViews/LoginEditorDialog.h"
#include "PasswordViews/OTPCodeWidget.h"
#include "PasswordViews/PasswordsView.h"
#include "PasswordViews/SecretLineEdit.h"
#include "PasswordViews/ValueTextLabel.h"

#include "Capture/MainThreadScheduler.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppearanceCoordinator.h"
#include "Style/BrelStyle.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <QAbstractButton>
#include <QImage>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Tests search for the whole value and for its first part alone, so a password that is shown only
// partly is caught as well.
const QString secret = QStringLiteral("hunter2-Secret!");

// Every text a widget tree shows or hands to tools: label and button texts, line-edit contents as
// displayed, tooltips, status tips, accessible names and descriptions.
std::vector<QString> exposedTexts(QWidget* root)
{
    // `findChildren` leaves out the root itself, so the root is put in front; otherwise its own
    // tooltip or window title would go unchecked.
    std::vector<QString> texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        texts.push_back(widget->toolTip());
        texts.push_back(widget->statusTip());
        texts.push_back(widget->whatsThis());
        texts.push_back(widget->accessibleName());
        texts.push_back(widget->accessibleDescription());
        texts.push_back(widget->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            texts.push_back(label->text());
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            texts.push_back(button->text());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // `displayText()` gives what the field draws, which is mask characters in password
            // mode. Reading `text()` instead would report each masked field as exposed.
            texts.push_back(edit->displayText());
        }
    }
    return texts;
}

// A substring match, so the text is also found inside a longer one, such as a tooltip or a
// confirmation that quotes it.
bool exposes(QWidget* root, const QString& text)
{
    for (const QString& shown : exposedTexts(root)) {
        if (shown.contains(text)) {
            return true;
        }
    }
    return false;
}

// Finds a value button by the label in its model, which stays the same whether the value is masked
// or revealed. Returns null when no button has that label, so callers check the result before
// using it.
CopyValueButton* valueButton(QWidget* root, const QString& label)
{
    for (CopyValueButton* button : root->findChildren<CopyValueButton*>()) {
        if (button->model().label() == label) {
            return button;
        }
    }
    return nullptr;
}

// The button showing `text`, or else the one whose tooltip it is.
QAbstractButton* button(QWidget* root, const QString& text)
{
    // The first match in child order wins. `root` must not be null: looking up an id that has no
    // card in `cards()` gives a null pointer, and searching below that would crash.
    for (QAbstractButton* candidate : root->findChildren<QAbstractButton*>()) {
        if (candidate->text() == text || candidate->toolTip() == text) {
            return candidate;
        }
    }
    return nullptr;
}

// Runs the event loop several times, because handling one event can post others: a change may
// queue a rebuild, which queues a layout, which queues a paint. A single pass could leave the
// widgets half updated.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

class PasswordWidgetsTest : public ::testing::Test
{
protected:
    // The password manager is switched on because the editor offers Save only while it is on.
    // `TheEditorFollowsEditAccessWhileOpen` turns it off again to see the difference.
    PasswordWidgetsTest() : preferences(std::make_unique<InMemorySettingsDomain>())
    {
        preferences.setPasswordManagerEnabled(true);
    }

    PasswordViewServices services()
    {
        // The lambda reads `clipboardImport` when it is called, not when the services are made, so
        // a test can replace the member at any time before the view asks for it.
        return PasswordViewServices{scheduler, clock, [this] { return clipboardImport; }, {}};
    }

    PasswordListModel::Actions actions()
    {
        PasswordListModel::Actions result;
        // Copies end up in `copies` instead of on the system clipboard, so tests can count them
        // and compare the exact text.
        result.onCopy = [this](const QString& text) { copies.push_back(text); };
        return result;
    }

    // The full list on the fake controller holding `records`, shown and drawn.
    std::unique_ptr<PasswordsView> showList(std::vector<PasswordRecord> records)
    {
        // Only the records are set here. A test that also wants suggestions must fill
        // `suggestionList` before this call, as the view is built right after.
        controller.recordList = std::move(records);
        auto view = std::make_unique<PasswordsView>(controller, preferences, actions(), services());
        view->resize(600, 500);
        view->show();
        settle();
        return view;
    }

    LoginCardContent content()
    {
        // The values are matched by position. `secret` has to stay in the password's place,
        // because the card tests expect the Password button to copy it.
        return LoginCardContent{QStringLiteral("Mail"),  QStringLiteral("https://mail.example"),
                                QStringLiteral("alice"), secret,
                                QStringLiteral("notes"), totp(),
                                QStringLiteral("Saved")};
    }

    ManualMainThreadScheduler scheduler;
    // Starts in the last second of a 30-second code period: 59 leaves 29 after division by 30, so
    // one second remains.
    ManualClock clock{unixDate(59)};
    AppPreferences preferences;
    FakePasswordListController controller;
    std::vector<QString> copies;
    // By default an import answers at once, before the call returns, and finds nothing. Tests that
    // need a result or a delayed answer assign their own operation.
    OTPImportOperation clipboardImport = [](OTPImportCompletion completion) {
        completion(OTPImportError::nothingFound);
    };
};

} // namespace

TEST_F(PasswordWidgetsTest, AMaskedCardNeverShowsThePassword)
{
    LoginCardWidget card(
        content(), true, true, [this](const QString& t) { copies.push_back(t); }, scheduler, clock);
    card.resize(480, 240);
    card.show();
    card.setOnScreen(true);
    EXPECT_FALSE(exposes(&card, secret));
    EXPECT_FALSE(exposes(&card, QStringLiteral("hunter2")));
    // Shows that the search does find text on this card. Without it, the two checks above would
    // also pass on a card that displays nothing.
    EXPECT_TRUE(exposes(&card, QStringLiteral("alice")));

    CopyValueButton* password = valueButton(&card, QStringLiteral("Password"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->accessibleDescription(), QStringLiteral("Hidden"));
    password->click();
    // The count is asserted before the element is read, since indexing an empty vector is
    // undefined. It also shows that one click makes one copy.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], secret) << "the real value is copied";
    EXPECT_FALSE(exposes(&card, secret)) << "not even in the copy confirmation";

    ASSERT_NE(card.revealButton(), nullptr);
    card.revealButton()->click();
    EXPECT_TRUE(exposes(&card, secret)) << "revealed on demand";
    // Masking is already on, so setting it to true alone would change nothing. Going through false
    // makes the second call a real change, which has to undo the reveal made by the button.
    card.setHidePasswords(false);
    card.setHidePasswords(true);
    EXPECT_FALSE(exposes(&card, secret)) << "a change of the preference conceals again";
}

namespace {

// The leftmost column of `area` of `image` holding a pixel that stands out (1.5:1) from the pixel at
// the area's top-left corner, which is background; -1 when none does.
int leftmostInk(const QImage& image, const QRect& area)
{
    // The corner pixel is taken as the background, so the caller must pass an area whose top-left
    // corner is free of text and ring. The result is a column of the whole image, not an offset
    // into `area`, which lets results from two areas of one picture be compared directly.
    const QColor background = image.pixelColor(area.topLeft());
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            // A threshold, rather than any difference at all, keeps the faintest smoothing pixels
            // at the edge of a letter from counting as its start.
            if (BrelStyle::contrastRatio(image.pixelColor(x, y), background) >= 1.5) {
                return x;
            }
        }
    }
    return -1;
}

} // namespace

// A copyable value wears the focus ring inside its edges: the ring stands clear of the value's
// text, and the captions above the values line up with the text, not with the ring.
TEST_F(PasswordWidgetsTest, AFocusedValuesRingStandsClearOfItsTextAndItsCaptionLinesUpWithTheText)
{
    // A failed `ASSERT` returns from the test body at once. Restoring the appearance in a
    // destructor makes sure it happens on that path too, so later tests don't run with the light
    // appearance forced here.
    struct SystemAfterwards
    {
        ~SystemAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
    } restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    QWidget window;
    auto* card = new LoginCardWidget(
        content(), false, true, [this](const QString& t) { copies.push_back(t); }, scheduler, clock, &window);
    // A second focusable widget gives the focus somewhere to go, so each value can be pictured
    // without focus first and then with it.
    auto* elsewhere = new QLineEdit(&window);
    card->resize(480, 260);
    elsewhere->move(0, 270);
    window.resize(480, 300);
    window.show();
    card->setOnScreen(true);
    settle();
    // A widget gets the application's focus only in the active window, and styles may hold back
    // the focus ring until the keyboard has been used. The window is therefore activated and
    // marked as operated by keyboard before anything is measured.
    QApplication::setActiveWindow(&window);
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    elsewhere->setFocus(Qt::TabFocusReason);
    settle();

    for (const QString& field : {QStringLiteral("User name"), QStringLiteral("Password")}) {
        CopyValueButton* value = valueButton(card, field);
        QLabel* caption = nullptr;
        for (QLabel* label : card->findChildren<QLabel*>()) {
            if (label->text() == field) {
                caption = label;
            }
        }
        ASSERT_TRUE(value && caption) << field.toStdString();
        // Both pictures are brought to the same pixel format, so that comparing raw pixel values
        // finds what focus changed and not a difference in format or alpha.
        const QImage before = value->grab().toImage().convertToFormat(QImage::Format_RGB32);
        value->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_TRUE(value->hasFocus()) << field.toStdString();
        const QImage after = value->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Focus goes back to the line edit so that the picture of the whole card further down has
        // no ring, and the next field starts unfocused too.
        value->clearFocus();
        elsewhere->setFocus(Qt::TabFocusReason);
        settle();

        // The ring's inner edge on the left: the last column, from the edge inward, that the focus
        // changed at mid-height.
        const int middle = before.height() / 2;
        int ringEdge = -1;
        // Stops at the first column that focus left unchanged, so only the band joined to the left
        // edge counts. If columns 0 and 1 change and column 2 does not, `ringEdge` is 1, and the
        // text may start at column 3 at the earliest.
        for (int x = 0; x < before.width() / 2 && before.pixel(x, middle) != after.pixel(x, middle); ++x) {
            ringEdge = x;
        }
        ASSERT_GE(ringEdge, 0) << field.toStdString() << ": no ring at the left edge";
        // Measured on the picture without focus; in the other one the ring itself would be found
        // as the leftmost ink.
        const int textLeft = leftmostInk(before, before.rect().adjusted(0, 2, -30, -2));
        ASSERT_GE(textLeft, 0) << field.toStdString();
        EXPECT_GE(textLeft - ringEdge, 2) << field.toStdString() << ": the ring touches the text";

        // Caption and value are measured in one picture of the card, so their columns share an
        // origin. `geometry()` is relative to the parent widget, so this relies on both being
        // placed directly in the card.
        const QImage shown = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int captionLeft = leftmostInk(shown, caption->geometry());
        const int valueLeft = leftmostInk(shown, value->geometry().adjusted(0, 2, -30, -2));
        EXPECT_NEAR(captionLeft, valueLeft, 1) << field.toStdString() << ": the caption and its value";
    }
}

TEST_F(PasswordWidgetsTest, AValueShowsAtMostThreeLinesAndCopiesWhole)
{
    // Forty words of four letters with 39 spaces make 199 characters with many places to wrap,
    // while the 300 letters below have none and can only be split inside the word.
    const QString words = QStringList(40, QStringLiteral("word")).join(u' ');
    const QString unbroken(300, u'x');
    const QString fiveLines = QStringLiteral("one\ntwo\nthree\nfour\nfive");
    struct Case
    {
        const char* name;
        QString value;
        int lines;
        // Whether the last line shown must end in an ellipsis. Exactly two lines fit within the
        // limit, so "two lines" is not cut; five lines are cut to three.
        bool cut;
    };
    const Case cases[] = {
        {"short", QStringLiteral("alice"), 1, false}, {"two lines", QStringLiteral("one\ntwo"), 2, false},
        {"many lines", fiveLines, 3, true},           {"one long line of words", words, 3, true},
        {"one long word", unbroken, 3, true},
    };
    for (const Case& c : cases) {
        std::vector<QString> copied;
        CopyValueButton value(
            c.value, QStringLiteral("Notes"), false, [&](const QString& text) { copied.push_back(text); },
            scheduler);
        // The button gets exactly the height it asks for at this width, as a layout would give it.
        value.resize(200, value.heightForWidth(200));
        value.show();
        settle();
        auto* text = value.findChild<ValueTextLabel*>();
        ASSERT_NE(text, nullptr) << c.name;
        // Works out the lines again from the label's own text, font and width, so the expectations
        // follow the font of the machine instead of fixed pixel sizes.
        const QStringList shown = ValueTextLabel::shownLines(text->text(), text->font(), text->width(), 3);
        EXPECT_EQ(shown.size(), c.lines) << c.name;
        EXPECT_EQ(!shown.isEmpty() && shown.back().endsWith(QChar(0x2026)), c.cut) << c.name;
        const QFontMetrics metrics(text->font());
        for (const QString& line : shown) {
            EXPECT_LE(metrics.horizontalAdvance(line), text->width()) << c.name;
        }
        // The button asks for no more than its lines, however long the value.
        EXPECT_LE(value.heightForWidth(200), 3 * metrics.lineSpacing() + 4 + 1) << c.name;
        value.click();
        // Comparing the whole vector checks two things: the click copied once, and the text is the
        // full value, not the shortened one on display.
        EXPECT_EQ(copied, std::vector<QString>{c.value}) << c.name;
    }
}

TEST_F(PasswordWidgetsTest, TheListShowsEachValueWhole)
{
    PasswordRecord record =
        sampleRecord(QStringLiteral("Example Git"), QStringLiteral("sample.user@example.com"),
                     QStringLiteral("sample-password-not-real"));
    record.website = QStringLiteral("https://git.example.com");
    record.otp = totp();
    const std::unique_ptr<PasswordsView> view = showList({record});
    ASSERT_EQ(view->cards().size(), 1u);
    const QList<CopyValueButton*> values = view->findChildren<CopyValueButton*>();
    // Guards the loop below, which would pass without checking anything if the card had no value
    // buttons.
    ASSERT_GE(values.size(), 4);
    for (CopyValueButton* value : values) {
        const QString name = value->model().label();
        for (QLabel* text : value->findChildren<QLabel*>()) {
            // Empty and hidden labels are skipped, as their geometry says nothing about what the
            // user sees.
            if (text->text().isEmpty() || !text->isVisible()) {
                continue;
            }
            // Every line of the value is inside its button, and no word of it is broken off.
            EXPECT_LE(text->heightForWidth(text->width()), text->height()) << name.toStdString();
            EXPECT_LE(text->geometry().bottom(), value->rect().bottom()) << name.toStdString();
            const QStringList words = text->text().split(u' ', Qt::SkipEmptyParts);
            for (const QString& word : words) {
                // A word wider than its label would have to be split or clipped. The website has
                // no spaces, so it counts as one word and must fit on a line in full.
                EXPECT_LE(text->fontMetrics().horizontalAdvance(word), text->width())
                    << name.toStdString() << ": " << word.toStdString();
            }
        }
    }
}

TEST_F(PasswordWidgetsTest, TheMaskedListNeverShowsThePassword)
{
    // Set before the view is made, so the cards are masked from the start and not only after a
    // change.
    preferences.setHidePasswords(true);
    PasswordRecord record = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), secret);
    record.previousPasswords = {SecretVersion(QUuid::createUuid(), QStringLiteral("older-Secret!"), 0)};
    record.otp = totp();
    controller.recordList = {record};
    PasswordsView view(controller, preferences, actions(), services());
    view.resize(600, 500);
    view.show();
    settle();
    ASSERT_EQ(view.cards().size(), 1u);
    EXPECT_FALSE(exposes(&view, secret));

    // The editor too: the password field is a secure field, earlier passwords are bullets, and
    // the one-time-code setup (which holds the secret) is masked.
    QAbstractButton* edit = button(view.cards().begin().value(), QStringLiteral("Edit"));
    ASSERT_NE(edit, nullptr);
    edit->click();
    settle();
    auto* editor = qobject_cast<LoginEditorDialog*>(view.openSheet());
    // The cast gives null both when no sheet is open and when a different one is, so one check
    // covers both.
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(exposes(editor, secret));
    EXPECT_FALSE(exposes(editor, QStringLiteral("older-Secret!")));
    EXPECT_FALSE(exposes(editor, QStringLiteral("GEZDGNBV")));
    SecretLineEdit* setup = editor->otpField()->textField();
    EXPECT_EQ(setup->lineEdit()->echoMode(), QLineEdit::Password);
    setup->revealButton()->click();
    EXPECT_EQ(setup->lineEdit()->echoMode(), QLineEdit::Normal) << "shown on demand";
    // The open editor has to see a real change, so the preference goes off and on again, with time
    // to react after each step. The reveal made by hand must not survive this.
    preferences.setHidePasswords(false);
    settle();
    preferences.setHidePasswords(true);
    settle();
    EXPECT_EQ(setup->lineEdit()->echoMode(), QLineEdit::Password)
        << "a change of the preference conceals again";
    EXPECT_EQ(editor->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
}

// Expects the seconds to run down to the end of a 30-second period. 1111111111 leaves 1 after
// division by 30, so 29 remain; 1234567890 leaves 0, which starts a new period and reads "30s",
// not "0s".
TEST_F(PasswordWidgetsTest, TheCodeDisplayFollowsTheInjectedClock)
{
    OTPCodeWidget code(
        totp(), [](const QString&) {}, scheduler, clock);
    const struct
    {
        double unixSeconds;
        const char* code;
        const char* seconds;
    } cases[] = {
        {59, "287082", "1s"},
        {1111111111, "050471", "29s"},
        {1234567890, "005924", "30s"},
    };
    for (const auto& c : cases) {
        clock.set(unixDate(c.unixSeconds));
        // Moving the manual clock does not redraw anything here, so the widget is told to read it
        // again.
        code.refresh();
        EXPECT_EQ(code.codeText(), QString::fromLatin1(c.code));
        EXPECT_EQ(code.secondsText(), QString::fromLatin1(c.seconds));
    }
    OTPConfiguration broken = totp();
    // With this period the widget gives no code but must still keep its seconds text, so code and
    // seconds are checked separately.
    broken.period = 45;
    code.setConfiguration(broken);
    EXPECT_EQ(code.codeText(), QString()) << "only the caption and the seconds";
    EXPECT_FALSE(code.secondsText().isEmpty());
}

TEST_F(PasswordWidgetsTest, ConfirmingFromACardAndDeletingThroughTheConfirmation)
{
    // The suggestion has no user name, so it cannot be saved straight from its card. Pressing Save
    // Login must then open the editor to have it completed.
    PasswordSuggestion incomplete = sampleSuggestion(
        PasswordSuggestionKind::newRecord(), QStringLiteral("Shop"), std::nullopt, QStringLiteral("pw"));
    controller.suggestionList = {incomplete};
    PasswordsView view(controller, preferences, actions(), services());
    view.resize(600, 500);
    view.show();
    settle();
    QAbstractButton* save = button(view.cards().value(incomplete.id), QStringLiteral("Save Login"));
    ASSERT_NE(save, nullptr);
    save->click();
    settle();
    EXPECT_NE(qobject_cast<LoginEditorDialog*>(view.openSheet()), nullptr)
        << "a refused confirmation opens the editor";
    // The sheet is closed first, so that the deletion below starts from a list with nothing open
    // over it.
    view.openSheet()->reject();
    settle();
    EXPECT_EQ(view.openSheet(), nullptr);

    const PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    controller.recordList = {record};
    // Assigning the fake's list tells nobody. The signal is what makes the view read it again and
    // build the card looked up next.
    emit controller.changed();
    settle();
    QAbstractButton* trash = button(view.cards().value(record.id), QStringLiteral("Delete login"));
    ASSERT_NE(trash, nullptr);
    trash->click();
    settle();
    ASSERT_NE(view.deleteConfirmation(), nullptr);
    QAbstractButton* remove = button(view.deleteConfirmation(), QStringLiteral("Delete"));
    ASSERT_NE(remove, nullptr);
    remove->click();
    settle();
    // The record is gone from the controller, not merely from the view: the confirmation carried
    // the deletion all the way through.
    EXPECT_TRUE(controller.recordList.empty());
    EXPECT_EQ(view.deleteConfirmation(), nullptr);
}

TEST_F(PasswordWidgetsTest, TheEditorFollowsEditAccessWhileOpen)
{
    const PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    auto list = showList({record});
    PasswordsView& view = *list;
    // Asks the model directly, so this test does not depend on the card's Edit button.
    view.model().perform(PasswordListModel::CardAction::edit, record.id);
    settle();
    auto* editor = qobject_cast<LoginEditorDialog*>(view.openSheet());
    ASSERT_NE(editor, nullptr);
    // `isVisibleTo` asks whether the button would show whenever its dialog does, so the answer
    // does not depend on the dialog itself being on screen.
    EXPECT_TRUE(editor->saveButton()->isVisibleTo(editor));
    EXPECT_FALSE(editor->copyDraftButton()->isVisibleTo(editor));
    preferences.setPasswordManagerEnabled(false);
    settle();
    EXPECT_FALSE(editor->saveButton()->isVisibleTo(editor));
    EXPECT_TRUE(editor->copyDraftButton()->isVisibleTo(editor));
    EXPECT_EQ(editor->dismissButton()->text(), QStringLiteral("Close"));
    EXPECT_FALSE(editor->otpField()->pasteButton()->isVisibleTo(editor));
    // When saving is no longer allowed, what was typed can still be taken along as text through
    // the same copy action that the cards use.
    editor->copyDraftButton()->click();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].startsWith(QStringLiteral("Mail\nurl: ")));
}

TEST_F(PasswordWidgetsTest, TheAddCodeSheetTakesInEachPasteResultAsItArrives)
{
    // Keeps the completions unanswered so the test can choose the order of the replies. It is
    // declared before the list, so it outlives the sheet whose clicks add to it.
    std::vector<OTPImportCompletion> held;
    clipboardImport = [&held](OTPImportCompletion completion) { held.push_back(std::move(completion)); };
    const PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    auto list = showList({record});
    PasswordsView& view = *list;
    view.addOTPButton()->click();
    settle();
    auto* sheet = qobject_cast<AddOTPSheetDialog*>(view.openSheet());
    ASSERT_NE(sheet, nullptr);
    sheet->clipboardButton()->click();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(sheet->model().working());
    // Typing while the first load is under way does not drop it.
    QList<QLineEdit*> fields = sheet->findChildren<QLineEdit*>();
    ASSERT_FALSE(fields.isEmpty());
    fields.front()->setText(QStringLiteral("Typed issuer"));
    sheet->clipboardButton()->click(); // a second load
    ASSERT_EQ(held.size(), 2u);
    // The second request is answered first. Its result is shown right away, though the sheet stays
    // busy because one request is still open.
    held[1](OTPImportResult(std::vector<OTPImportCandidate>{OTPImportCandidate(
        QUuid::createUuid(), totp(QStringLiteral("New")), std::nullopt, std::nullopt, std::nullopt)}));
    EXPECT_EQ(sheet->candidatePicker()->currentText(), QStringLiteral("New — alice"));
    EXPECT_TRUE(sheet->model().working()) << "the first load has not answered yet";
    held[0](OTPImportResult(std::vector<OTPImportCandidate>{OTPImportCandidate(
        QUuid::createUuid(), totp(QStringLiteral("Old")), std::nullopt, std::nullopt, std::nullopt)}));
    EXPECT_FALSE(sheet->model().working());
    // The later arrival replaced the earlier one and was not added to it. What counts is the order
    // in which answers arrive, not the order of the clicks: "Old" was asked for first but came
    // last, so it wins.
    ASSERT_EQ(sheet->model().candidates().size(), 1u);
    EXPECT_EQ(sheet->model().candidates()[0].configuration.issuer, QStringLiteral("Old"));
    EXPECT_EQ(sheet->candidatePicker()->currentText(), QStringLiteral("Old — alice"));

    sheet->findChildren<QComboBox*>().front()->setCurrentIndex(1); // the login
    ASSERT_TRUE(sheet->mainButton()->isEnabled());
    sheet->mainButton()->click();
    settle();
    // The sheet saves through the controller, and the code it hands over is the one from the last
    // answer.
    ASSERT_EQ(controller.attached.size(), 1u);
    EXPECT_EQ(controller.attached[0].first.issuer, QStringLiteral("Old"));
    EXPECT_EQ(view.openSheet(), nullptr) << "the list closes the sheet after saving";
}

TEST_F(PasswordWidgetsTest, AMigrationPasteInTheEditorShowsThePicker)
{
    clipboardImport = [](OTPImportCompletion completion) {
        // The completion runs inside the click on the paste button, so the picker can be checked
        // right after it without settling.
        auto parsed = OTPProvisioningParser::parse(migrationLink({{"A", "a"}, {"B", "b"}, {"C", "c"}}));
        completion(std::move(parsed).value());
    };
    auto list = showList({});
    PasswordsView& view = *list;
    view.addLoginButton()->click();
    settle();
    auto* editor = qobject_cast<LoginEditorDialog*>(view.openSheet());
    ASSERT_NE(editor, nullptr);
    editor->otpField()->pasteButton()->click();
    QComboBox* picker = editor->otpField()->picker();
    ASSERT_TRUE(picker->isVisibleTo(editor));
    // Three codes plus the prompt at index 0 make four entries. Index 2 is therefore the second
    // code, "b", and not the third.
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Choose a login"));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    picker->setCurrentIndex(2);
    EXPECT_FALSE(picker->isVisibleTo(editor));
    EXPECT_TRUE(editor->model().otpValid());
    EXPECT_EQ(editor->model().otp()->accountName, QStringLiteral("b"));
}

// A long list builds only the cards near the visible area; the others follow as they scroll into
// view, and a card the list is asked to show is built before it is scrolled to.
TEST_F(PasswordWidgetsTest, ALongListBuildsItsCardsAsTheyComeIntoView)
{
    std::vector<PasswordRecord> records;
    for (int i = 0; i < 300; ++i) {
        records.push_back(sampleRecord(QStringLiteral("Service %1").arg(i), QStringLiteral("user%1").arg(i),
                                       QStringLiteral("pw")));
    }
    // The records are passed by value, so `records` keeps its ids for the lookups below.
    auto list = showList(records);
    const qsizetype built = list->cards().size();
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 40) << "only cards near the view are built";
    // Each login is counted exactly once, as built or as still to be built, so none is lost in
    // between.
    EXPECT_EQ(built + list->unbuiltCardCount(), 300);

    auto* scroll = list->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Jumps to the end in one step. The cards in the middle never come near the view and should
    // stay unbuilt, which is why the total after the jump must remain far below 300.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    EXPECT_TRUE(list->cards().contains(records.back().id)) << "the last card, scrolled to";
    EXPECT_LT(list->cards().size(), 80);
    // Whatever is on screen is built: no empty room where a card belongs.
    const QRect view = scroll->viewport()->rect();
    for (LoginCardWidget* card : list->cards()) {
        if (QRect(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size()).intersects(view)) {
            EXPECT_TRUE(card->isVisible());
        }
    }

    // A login added while the list shows its end goes first; the list builds it and scrolls to it.
    list->model().addLogin();
    const PasswordRecord added =
        sampleRecord(QStringLiteral("Added"), QStringLiteral("new user"), QStringLiteral("pw"));
    list->model().saveRecord(added);
    settle();
    ASSERT_TRUE(list->cards().contains(added.id));
    LoginCardWidget* focused = list->cards().value(added.id);
    const QPoint at = focused->mapTo(scroll->viewport(), QPoint(0, 0));
    // Checks the top-left corner only; a card whose lower part runs past the view still counts as
    // scrolled to.
    EXPECT_TRUE(scroll->viewport()->rect().contains(at)) << at.y();
}

TEST_F(PasswordWidgetsTest, LiveCodesRunOnlyForCardsOnScreenAndNeverInEmbeddedRows)
{
    std::vector<PasswordRecord> records;
    for (int i = 0; i < 30; ++i) {
        PasswordRecord record =
            sampleRecord(QStringLiteral("Service %1").arg(i), QStringLiteral("user"), QStringLiteral("pw"));
        record.otp = totp();
        records.push_back(record);
    }
    auto list = showList(records);
    list->resize(600, 400);
    settle();
    // Every record has a code, so a count of 30 would mean that cards out of sight are running
    // theirs too.
    int running = 0;
    for (LoginCardWidget* card : list->cards()) {
        running += card->findChild<OTPCodeWidget*>() ? 1 : 0;
    }
    EXPECT_GT(running, 0);
    EXPECT_LT(running, 30) << "cards below the fold run no code";

    // The embedded view shows the search results it is given: one card here, although the
    // controller still holds 30 records. That record has a code, so the missing code widget comes
    // from the embedding and not from the data.
    PasswordsView embedded(controller, preferences, actions(), services(), true,
                           PasswordSearchResults({records[0]}, {}, QString(), false));
    embedded.show();
    settle();
    ASSERT_EQ(embedded.cards().size(), 1);
    EXPECT_EQ(embedded.cards().begin().value()->findChild<OTPCodeWidget*>(), nullptr);
    QAbstractButton* edit = button(embedded.cards().begin().value(), QStringLiteral("Edit"));
    ASSERT_NE(edit, nullptr);
    edit->click();
    settle();
    EXPECT_NE(qobject_cast<LoginEditorDialog*>(embedded.openSheet()), nullptr) << "the same login editor";
}

TEST_F(PasswordWidgetsTest, ACardFollowsItsLoginWhenACodeIsAddedOrRemoved)
{
    auto list =
        showList({sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"))});
    // Looks the card up anew on each call, because a change may replace the card and leave a kept
    // pointer dangling. Gives null unless exactly one card exists.
    const auto shownCode = [&list]() -> OTPCodeWidget* {
        return list->cards().size() == 1 ? list->cards().begin().value()->findChild<OTPCodeWidget*>()
                                         : nullptr;
    };
    ASSERT_EQ(list->cards().size(), 1);
    EXPECT_EQ(shownCode(), nullptr);

    // What "Add OTP" does: the controller attaches a code to the login and publishes the change.
    controller.recordList.front().otp = totp();
    emit controller.changed();
    settle();
    ASSERT_NE(shownCode(), nullptr) << "the card shows no code until the list is built again";
    EXPECT_TRUE(shownCode()->isVisible());

    // Goes the other way as well: a removed code must take its widget with it, not leave an old
    // code on the card.
    controller.recordList.front().otp.reset();
    emit controller.changed();
    settle();
    EXPECT_EQ(shownCode(), nullptr);
}

// Add Login opens at a size that shows every field of its form, the one-time-code field last
// among them, with nothing to scroll.
TEST_F(PasswordWidgetsTest, AddLoginOpensShowingEveryField)
{
    auto list = showList({});
    list->addLoginButton()->click();
    settle();
    auto* editor = qobject_cast<LoginEditorDialog*>(list->openSheet());
    ASSERT_NE(editor, nullptr);
    editor->show();
    settle();
    auto* scroll = editor->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A scroll bar whose maximum is 0 has nowhere to go, so the whole form fits. If it does not,
    // the message gives both heights.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0)
        << "the form is " << scroll->widget()->sizeHint().height() << " high in a view of "
        << scroll->viewport()->height();
    // The field's position is relative to the form. It can be compared with the height of the
    // viewport because the form is not scrolled.
    const QRect field = editor->otpField()->geometry();
    EXPECT_LE(field.bottom(), scroll->viewport()->height()) << "the one-time-code field is cut";
}

namespace {

// Presses `key` where the keyboard is, as the window system delivers it.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Asks for the focus anew on each press, since the press before may have moved it. A failed
    // assertion here leaves only this helper, and the calling test goes on.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    // Tab carries its character because a text editor inserts the text of the event, not its key
    // code; without it, the notes would stay empty when Tab is typed there.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, key == Qt::Key_Tab ? QStringLiteral("\t") : QString());
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
    settle();
}

// A window system may give focus some time after a window was activated, so this polls, for about
// two seconds at most (200 rounds of up to 10 ms). Focus on any widget inside `window` is enough.
bool waitForFocusIn(const QWidget* window)
{
    for (int round = 0; round < 200; ++round) {
        if (QApplication::focusWidget() && QApplication::focusWidget()->window() == window) {
            return true;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return false;
}

} // namespace

TEST_F(PasswordWidgetsTest, TabGoesDownTheListAsItReads)
{
    const PasswordRecord saved =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    const PasswordSuggestion detected =
        sampleSuggestion(PasswordSuggestionKind::newRecord(), QStringLiteral("Shop"), QStringLiteral("bob"),
                         QStringLiteral("pw2"));
    controller.suggestionList = {detected};
    auto list = showList({saved});
    PasswordsView& view = *list;
    view.activateWindow();
    ASSERT_TRUE(view.cards().contains(saved.id) && view.cards().contains(detected.id));
    // The saved login changes (a note added elsewhere): its card is made again, after the other.
    PasswordRecord noted = saved;
    // Changing the note is enough to have the card made anew. Qt's tab order follows creation by
    // default, so the saved card would now come after the detected one unless the list puts the
    // order right.
    noted.notes = QStringLiteral("a note");
    controller.recordList = {noted};
    emit controller.changed();
    settle();
    ASSERT_TRUE(view.cards().contains(saved.id));

    view.addLoginButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitForFocusIn(&view));
    // The card of each control Tab reaches, in turn: the saved card above, then the detected one.
    QStringList cards;
    for (int step = 0; step < 40; ++step) {
        pressKey(Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(qobject_cast<QScrollArea*>(focused), nullptr) << "the list's scroll area takes a stop";
        QString card = QStringLiteral("outside");
        if (view.cards().value(saved.id)->isAncestorOf(focused)) {
            card = QStringLiteral("saved");
        } else if (view.cards().value(detected.id)->isAncestorOf(focused)) {
            card = QStringLiteral("detected");
        }
        // Stops in a row on the same card are noted once. Saved, saved, detected, outside, outside
        // becomes three entries, while a jump back to an earlier card would add a fourth and fail
        // the comparison.
        if (cards.isEmpty() || cards.back() != card) {
            cards << card;
        }
        // Back at the starting button, the round is complete. The limit of 40 steps ends the loop
        // if focus never returns there.
        if (focused == view.addLoginButton()) {
            break;
        }
    }
    EXPECT_EQ(cards, (QStringList{"saved", "detected", "outside"}));
}

TEST_F(PasswordWidgetsTest, TheLoginSheetOpensOnItsFirstFieldAndCtrlTabLeavesTheNotes)
{
    auto list = showList({});
    PasswordsView& view = *list;
    view.activateWindow();
    view.addLoginButton()->click();
    settle();
    auto* editor = qobject_cast<LoginEditorDialog*>(view.openSheet());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitForFocusIn(editor));
    auto* service = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    EXPECT_TRUE(service && service->placeholderText() == QStringLiteral("Service"))
        << QApplication::focusWidget()->metaObject()->className();
    if (!service) { // go on from the first field, to see the rest
        for (QLineEdit* field : editor->findChildren<QLineEdit*>()) {
            if (field->placeholderText() == QStringLiteral("Service")) {
                field->setFocus(Qt::TabFocusReason);
            }
        }
    }

    // Service, website, user name, password: then the notes, where Tab types a tab.
    for (int step = 0; step < 8 && !qobject_cast<QPlainTextEdit*>(QApplication::focusWidget()); ++step) {
        EXPECT_EQ(qobject_cast<QScrollArea*>(QApplication::focusWidget()), nullptr);
        pressKey(Qt::Key_Tab);
    }
    auto* notes = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
    ASSERT_NE(notes, nullptr);
    pressKey(Qt::Key_Tab);
    // Plain Tab is typing here, so focus must stay. The single tab character it leaves is checked
    // again after each shortcut below, to show that those move focus without writing into the
    // notes.
    EXPECT_EQ(QApplication::focusWidget(), notes);
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("\t"));

    // Ctrl+Tab goes on to the one-time-code field, Ctrl+Shift+Tab back before the notes.
    pressKey(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(editor->otpField()->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->metaObject()->className();
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("\t"));
    // Shift+Tab from the code field returns to the notes. From there Ctrl has to be added to go
    // further back, for the same reason as going forward.
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), notes);
    pressKey(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), notes);
    // Together with the line before, this shows the direction: focus left the notes and did not go
    // forward into the code field.
    EXPECT_FALSE(editor->otpField()->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("\t"));

    // On past the field, its paste button and Cancel to Save.
    notes->setFocus(Qt::TabFocusReason);
    pressKey(Qt::Key_Tab, Qt::ControlModifier);
    QStringList reached;
    for (int step = 0; step < 10 && QApplication::focusWidget() != editor->saveButton(); ++step) {
        pressKey(Qt::Key_Tab);
        // Only buttons are noted, and the text fields on the way are passed over. The stop reached
        // by Ctrl+Tab before the loop is not in the list.
        if (auto* pushed = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
            reached << pushed->text();
        }
    }
    EXPECT_TRUE(reached.contains(QStringLiteral("Cancel"))) << reached.join(u',').toStdString();
}
