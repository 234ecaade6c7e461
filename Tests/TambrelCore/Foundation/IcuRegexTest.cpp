/*
 * Checks ICU pattern matching, group offsets, counting and replacing; each test builds its own
 * patterns, so no state is shared.
 */
#include "Foundation/IcuRegex.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(IcuRegexTest, UsesIcuSemanticsForAnchorsAndFlags)
{
    const IcuRegex plain(uR"(^b$)");
    // Without (?m) the anchors hold only at the ends of the whole subject, so the middle line is
    // not found.
    EXPECT_FALSE(plain.matches(u"a\nb\nc"));
    const IcuRegex multi(uR"((?m)^b$)");
    EXPECT_TRUE(multi.matches(u"a\nb\nc"));
    const IcuRegex dot(uR"((?is)select.+from)");
    EXPECT_TRUE(dot.matches(u"SELECT a,\nb FROM t"));
    const IcuRegex word(uR"(\bé\w+)");
    EXPECT_TRUE(word.matches(u"x étude")); // \w is Unicode-aware
}

TEST(IcuRegexTest, ReportsGroupsInUtf16Offsets)
{
    const IcuRegex re(uR"((\w+)@(\w+)?)");
    const QString subject = QString::fromUtf8("\U0001F600 bob@");
    auto m = re.firstMatch(subject);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), 3); // the emoji takes two units, then a space
    EXPECT_EQ(m->captured(subject, 1), QStringLiteral("bob"));
    EXPECT_FALSE(m->hasGroup(2));
    // Group 2 is optional and took no part in the match, so a null string is expected, which
    // isNull() tells apart from an empty one.
    EXPECT_TRUE(m->captured(subject, 2).isNull());
}

TEST(IcuRegexTest, CountsAndListsNonOverlappingMatches)
{
    const IcuRegex re(uR"(aa)");
    EXPECT_EQ(re.countMatches(u"aaaaa"), 2);
    // Eight letters hold four pairs; the second argument caps the count at 3.
    EXPECT_EQ(re.countMatches(u"aaaaaaaa", 3), 3);
    EXPECT_EQ(re.allMatches(u"xaaxaa").size(), 2u);
    EXPECT_EQ(re.replaceAll(u"xaaxaa", u"-"), QStringLiteral("x-x-"));
    EXPECT_TRUE(re.matchesEntirely(u"aa"));
    EXPECT_FALSE(re.matchesEntirely(u"aaa"));
}

TEST(IcuRegexTest, InvalidPatternMatchesNothing)
{
    const IcuRegex bad(uR"(([a-)");
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.matches(u"anything"));
    EXPECT_EQ(bad.countMatches(u"x"), 0);
}
