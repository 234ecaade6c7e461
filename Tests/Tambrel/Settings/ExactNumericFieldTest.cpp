/*
 * Exercises number fields that apply text while it is typed but tidy it only on commit. Most tests
 * drive the field's model without a widget: an edited text goes through the setter into a bound
 * value, which reports back to the model before the edit returns, as a preference would. The model
 * then has to decide whether to keep the typed text or rewrite it. The last test repeats the main
 * path with real key events and focus in a shown window.
 */
#include "Settings/ExactFontSizeField.h"
#include "Settings/ExactPositiveIntegerField.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tambrel;

namespace {

// A bound value as a preference holds it: every assignment is reported back to the field, and the
// setter may keep a different value than it was given (a clamp).
template <class Value> struct Bound
{
    Value value{};
    // Counts setter calls, which reveals a needless write that leaves the value unchanged.
    int writes = 0;
    std::function<Value(Value)> keep = [](Value v) { return v; };
    // Null until the model has been made, so a write before then is not reported back. It does not
    // own the model.
    ExactNumericFieldModel<Value>* model = nullptr;

    std::function<Value()> getter()
    {
        // The callbacks hold this, so a Bound must not be moved or copied once its model exists
        // and has to outlive it. Declaring it before the model ensures the latter.
        return [this] { return value; };
    }
    std::function<void(Value)> setter()
    {
        return [this](Value v) {
            ++writes;
            value = keep(v);
            if (model) {
                // Reports the value that was kept, not the one passed in. This happens inside
                // textEdited(), so the model is re-entered while it is still handling the edit.
                model->valueChanged(value);
            }
        };
    }
};

std::unique_ptr<ExactPositiveIntegerField::Model> integerModel(Bound<int64_t>& bound)
{
    auto model = ExactPositiveIntegerField::makeModel(bound.getter(), bound.setter());
    // The pointer stays valid when the unique_ptr is returned, because moving it does not move the
    // model.
    bound.model = model.get();
    return model;
}

std::unique_ptr<ExactFontSizeField::Model> fontModel(Bound<double>& bound)
{
    auto model = ExactFontSizeField::makeModel(bound.getter(), bound.setter());
    bound.model = model.get();
    return model;
}

struct IntegerCase
{
    const char* text;
    std::optional<int64_t> applied; // none: refused, the value stays 5
    // Not the same as refused: an empty text applies nothing but is not marked, so clearing the
    // field to type anew shows no error.
    bool invalid;
    const char* afterCommit;
};

} // namespace

TEST(ExactPositiveIntegerFieldTest, EachTextIsAppliedOrRefusedAndCommitTidiesIt)
{
    // Surrounding white space and leading zeros are accepted; signs, fractions and zero are not.
    // The largest 64-bit value passes and the next number is refused rather than wrapped. Blanks
    // alone are invalid, unlike an empty text.
    const std::vector<IntegerCase> cases = {
        {"12", 12, false, "12"},
        {" 15 ", 15, false, "15"},
        {"007", 7, false, "7"},
        {"\n42\n", 42, false, "42"},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), false, "9223372036854775807"},
        {"0", std::nullopt, true, "5"},
        {"-3", std::nullopt, true, "5"},
        {"+4", std::nullopt, true, "5"},
        {"1.5", std::nullopt, true, "5"},
        {"abc", std::nullopt, true, "5"},
        {"   ", std::nullopt, true, "5"},
        {"9223372036854775808", std::nullopt, true, "5"},
        {"\u0661\u0662", std::nullopt, true, "5"}, // digits of another script
        {"", std::nullopt, false, "5"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.text);
        Bound<int64_t> bound;
        bound.value = 5;
        auto model = integerModel(bound);
        model->textEdited(QString::fromUtf8(c.text));
        EXPECT_EQ(model->isInvalid(), c.invalid);
        EXPECT_EQ(bound.value, c.applied.value_or(5));
        // The text stays as typed until commit.
        EXPECT_EQ(model->draft(), QString::fromUtf8(c.text));
        EXPECT_EQ(model->helpText(), c.invalid ? QStringLiteral("Enter a positive whole number.")
                                               : QStringLiteral("Enter any positive whole number."));
        // Commit rewrites the text from the value and clears the mark. For "007" that gives "7";
        // for "abc" it brings back "5". The value itself does not change.
        model->commit();
        EXPECT_EQ(model->draft(), QString::fromUtf8(c.afterCommit));
        EXPECT_FALSE(model->isInvalid());
        EXPECT_EQ(bound.value, c.applied.value_or(5));
    }
}

// Typing "12" writes 1 and then 12, so the setter sees intermediate numbers. "012" reads as 12
// again and causes no third write.
TEST(ExactPositiveIntegerFieldTest, EveryKeystrokeThatParsesReachesTheValue)
{
    Bound<int64_t> bound;
    bound.value = 5;
    auto model = integerModel(bound);
    model->textEdited(QStringLiteral("1"));
    EXPECT_EQ(bound.value, 1);
    model->textEdited(QStringLiteral("12"));
    EXPECT_EQ(bound.value, 12);
    EXPECT_EQ(bound.writes, 2);
    // A text that reads as the value already is not written again.
    model->textEdited(QStringLiteral("012"));
    EXPECT_EQ(bound.writes, 2);
    EXPECT_EQ(model->draft(), QStringLiteral("012"));
}

TEST(ExactPositiveIntegerFieldTest, AChangeFromElsewhereRewritesTheTextUnlessItAlreadyReadsAsTheValue)
{
    Bound<int64_t> bound;
    bound.value = 30;
    auto model = integerModel(bound);
    model->textEdited(QStringLiteral(" 30"));
    // The text " 30" already reads as 30, so it is left alone. Rewriting it would disturb someone
    // who is still typing.
    model->valueChanged(30);
    EXPECT_EQ(model->draft(), QStringLiteral(" 30"));
    bound.value = 500;
    model->valueChanged(500);
    EXPECT_EQ(model->draft(), QStringLiteral("500"));
    // An invalid text is replaced too, and the mark goes with it.
    model->textEdited(QStringLiteral("x"));
    EXPECT_TRUE(model->isInvalid());
    // The bound value is still 500 here, so the new text comes from the argument and not from the
    // getter.
    model->valueChanged(250);
    EXPECT_EQ(model->draft(), QStringLiteral("250"));
    EXPECT_FALSE(model->isInvalid());
}

TEST(ExactPositiveIntegerFieldTest, AValueTheSetterBringsIntoRangeIsShownAtOnce)
{
    Bound<int64_t> bound;
    bound.value = 5;
    bound.keep = [](int64_t v) { return std::min<int64_t>(v, 100); };
    auto model = integerModel(bound);
    // The setter keeps min(99999, 100) = 100 and reports it back. The text reads as 99999, which
    // differs, so it is rewritten without waiting for commit.
    model->textEdited(QStringLiteral("99999"));
    EXPECT_EQ(bound.value, 100);
    EXPECT_EQ(model->draft(), QStringLiteral("100"));
    EXPECT_FALSE(model->isInvalid());
}

TEST(ExactPositiveIntegerFieldTest, AppearingShowsTheCurrentValue)
{
    Bound<int64_t> bound;
    bound.value = 5;
    auto model = integerModel(bound);
    bound.value = 77; // changed while no one listened
    // The value was changed without a call to valueChanged(), so appear() has to ask the getter
    // again.
    model->appear();
    EXPECT_EQ(model->draft(), QStringLiteral("77"));
}

struct FontCase
{
    const char* text;
    std::optional<double> applied; // none: refused, the value stays 12
    const char* afterCommit;
};

TEST(ExactFontSizeFieldTest, EachTextIsAppliedOrRefusedAndCommitTidiesIt)
{
    // Both ends of the range, 6 and 72, are allowed. A single comma works as the decimal point,
    // and exponent and hexadecimal forms are read too: 0x1.8p3 is 1.5 times 8, or 12. "inf" and
    // "nan" are refused although number parsers commonly accept them; NaN would slip past a check
    // that only rejects values below 6 or above 72.
    const std::vector<FontCase> cases = {
        {"12,5", 12.5, "12.5"},
        {"12.5", 12.5, "12.5"},
        {"12.0", std::nullopt, "12"},
        {"6", 6.0, "6"},
        {"72", 72.0, "72"},
        {"1.3e1", 13.0, "13"},
        {"0x1.8p3", 12.0, "12"},
        {" 14 ", 14.0, "14"},
        {"5", std::nullopt, "12"},
        {"73", std::nullopt, "12"},
        {"72.5", std::nullopt, "12"},
        {"5.99", std::nullopt, "12"},
        {"inf", std::nullopt, "12"},
        {"nan", std::nullopt, "12"},
        {"twelve", std::nullopt, "12"},
        {"12pt", std::nullopt, "12"},
        {"1,2,3", std::nullopt, "12"},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.text);
        Bound<double> bound;
        bound.value = 12.0;
        auto model = fontModel(bound);
        model->textEdited(QString::fromUtf8(c.text));
        // "12.0" has no applied value because it equals the current 12, not because it is refused,
        // so it must not be marked.
        const bool refused = !c.applied && QString::fromUtf8(c.text) != QStringLiteral("12.0");
        EXPECT_EQ(model->isInvalid(), refused);
        EXPECT_EQ(model->helpText(), refused
                                         ? QStringLiteral("Enter a font size from 6 to 72 points.")
                                         : QStringLiteral("Enter an exact font size from 6 to 72 points."));
        model->commit();
        EXPECT_EQ(model->draft(), QString::fromUtf8(c.afterCommit));
        EXPECT_FALSE(model->isInvalid());
        EXPECT_DOUBLE_EQ(bound.value, c.applied.value_or(12.0));
    }
}

TEST(ExactFontSizeFieldTest, ParsingIgnoresTheUserLocale)
{
    // Holds the default locale of the process, which has to be put back at the end so that later
    // tests are not affected. The checks in between are EXPECTs, which do not leave the function
    // early.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Bound<double> bound;
    bound.value = 12.5;
    auto model = fontModel(bound);
    EXPECT_EQ(model->draft(), QStringLiteral("12.5"));
    // In German the dot groups thousands and the comma marks decimals, so parsing by the default
    // locale would not give 13.25.
    model->textEdited(QStringLiteral("13.25"));
    EXPECT_DOUBLE_EQ(bound.value, 13.25);
    model->commit();
    EXPECT_EQ(model->draft(), QStringLiteral("13.25"));
    QLocale::setDefault(before);
}

TEST(ExactFontSizeFieldTest, FormattedWritesWholeNumbersWithoutAFraction)
{
    EXPECT_EQ(ExactFontSizeField::formatted(12.0), QStringLiteral("12"));
    EXPECT_EQ(ExactFontSizeField::formatted(12.5), QStringLiteral("12.5"));
    // The sum is not exactly 0.3, and the text keeps all digits needed to read back the same
    // double. A shorter form would let a commit show a different number than the one stored. No
    // range check applies here.
    EXPECT_EQ(ExactFontSizeField::formatted(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
    EXPECT_EQ(ExactFontSizeField::formatted(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("nan"));
}

TEST(ExactNumericFieldWidgetTest, TypingAppliesAtOnceAndReturnTidiesAndDropsFocus)
{
    int64_t value = 5;
    // Captured by reference because the setter is created before the pointer is assigned; it must
    // not run until the constructor has returned.
    ExactPositiveIntegerField* field = nullptr;
    // Declared after value and field, so it is destroyed first and deletes the field, its child,
    // while the variables used by the callbacks still exist.
    QWidget window;
    field = new ExactPositiveIntegerField([&] { return value; },
                                          [&](int64_t v) {
                                              value = v;
                                              field->valueChanged(v);
                                          },
                                          QStringLiteral("days"), QStringLiteral("History retention in days"),
                                          &window);
    window.show();
    // Keyboard focus goes to a widget in the active window, and both the Return and the focus-loss
    // parts depend on it.
    QApplication::setActiveWindow(&window);
    field->lineEdit().setFocus();
    // Selecting the old text makes the first key replace it; otherwise the digits would be added
    // to the "5".
    field->lineEdit().selectAll();
    QTest::keyClicks(&field->lineEdit(), QStringLiteral("007"));
    EXPECT_EQ(value, 7);
    // The setter has already reported 7 back, but "007" reads as 7 and so stays as typed until
    // Return.
    EXPECT_EQ(field->lineEdit().text(), QStringLiteral("007"));
    QTest::keyClick(&field->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(field->lineEdit().text(), QStringLiteral("7"));
    EXPECT_FALSE(field->lineEdit().hasFocus());

    // Return dropped the focus, so it has to be set again before clearFocus() can cause a focus
    // loss.
    field->lineEdit().setFocus();
    field->lineEdit().selectAll();
    QTest::keyClicks(&field->lineEdit(), QStringLiteral("x"));
    EXPECT_TRUE(field->lineEdit().property("invalid").toBool());
    EXPECT_EQ(field->toolTip(), QStringLiteral("Enter a positive whole number."));
    EXPECT_EQ(field->lineEdit().accessibleName(), QStringLiteral("History retention in days"));
    field->lineEdit().clearFocus(); // focus loss commits
    // The refused "x" never reached the setter, so the commit restores the last applied value.
    EXPECT_EQ(field->lineEdit().text(), QStringLiteral("7"));
    EXPECT_FALSE(field->lineEdit().property("invalid").toBool());
    EXPECT_EQ(value, 7);
}
