/*
 * Checks which part of a recognized text is copied for the whole text, a line or a word, given as
 * the substring with its position and length. One sample text mixes line endings, an empty line,
 * an accented letter and an emoji, and positions in it count UTF-16 code units. Positions outside
 * the text and places with nothing to copy give no selection.
 */
#include "History/ImageTextCopyPolicy.h"

#include "History/SearchFolding.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// Cuts the expected substring from the same range it reports, so text and position cannot disagree
// in a case.
std::optional<ImageTextCopySelection> pick(const QString& text, qsizetype location, qsizetype length)
{
    return ImageTextCopySelection{text.mid(location, length), location, length};
}

} // namespace

TEST(ImageTextCopyPolicyTest, SelectsLinesWordsAndTheWholeText)
{
    const SearchFolding::ScopedLocale english(icu::Locale("en", "US"));
    const QString text = u8("Hello, wide world\r\nsecond line\n\nl\xC3\xA4st\u2028\xF0\x9F\x98\x80 end");
    const qsizetype secondLine = text.indexOf(u8("second"));
    const qsizetype last = text.indexOf(u8("l\xC3\xA4st"));
    const qsizetype emojiLine = text.indexOf(u8("\xF0\x9F\x98\x80"));
    struct Case
    {
        ImageTextCopyIntent intent;
        std::optional<ImageTextCopySelection> selection;
        const char* why;
    };
    // The first line fills 0 to 16, with CR at 17 and LF at 18; both positions still belong to it,
    // but neither is copied. The emoji takes two code units, so the last line has a length of 6.
    const Case cases[] = {
        {ImageTextCopyIntent::wholeText(), pick(text, 0, text.size()), "whole text"},
        {ImageTextCopyIntent::line(3), pick(text, 0, 17), "CR LF removed"},
        {ImageTextCopyIntent::line(17), pick(text, 0, 17), "index on the CR"},
        {ImageTextCopyIntent::line(18), pick(text, 0, 17), "index on the LF of CR LF"},
        {ImageTextCopyIntent::line(secondLine + 2), pick(text, secondLine, 11), "middle line"},
        {ImageTextCopyIntent::line(secondLine + 12), std::nullopt, "empty line"},
        {ImageTextCopyIntent::line(last), pick(text, last, 5), "line separator stays"},
        {ImageTextCopyIntent::line(text.size() - 1), pick(text, emojiLine, text.size() - emojiLine), "last line"},
        {ImageTextCopyIntent::line(text.size()), std::nullopt, "index at the end"},
        {ImageTextCopyIntent::line(-1), std::nullopt, "negative index"},
        {ImageTextCopyIntent::word(8), pick(text, 7, 4), "inside a word"},
        {ImageTextCopyIntent::word(7), pick(text, 7, 4), "first letter"},
        {ImageTextCopyIntent::word(11), std::nullopt, "space between words"},
        {ImageTextCopyIntent::word(5), std::nullopt, "comma"},
        {ImageTextCopyIntent::word(last + 1), pick(text, last, 4), "accented word"},
        {ImageTextCopyIntent::word(text.size()), std::nullopt, "index at the end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageTextCopyPolicy::selection(text, c.intent), c.selection) << c.why;
    }
    EXPECT_EQ(ImageTextCopyPolicy::selection(QString(), ImageTextCopyIntent::wholeText()), std::nullopt);
    // A line made of its ending alone has nothing left to copy.
    EXPECT_EQ(ImageTextCopyPolicy::selection(u8("\r\n"), ImageTextCopyIntent::line(0)), std::nullopt);
    EXPECT_EQ(ImageTextCopyPolicy::selection(u8("abc"), ImageTextCopyIntent::line(2)), pick(u8("abc"), 0, 3));
}
