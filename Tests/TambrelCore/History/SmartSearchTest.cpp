#include "History/SmartSearch.h"

#include "History/SearchFolding.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

class SmartSearchTest : public ::testing::Test
{
protected:
    SearchFolding::ScopedLocale m_locale{icu::Locale("en", "US")};
};

} // namespace

TEST_F(SmartSearchTest, ParsesRequiredAndExcludedTerms)
{
    struct Case
    {
        const char* query;
        QStringList required;
        QStringList excluded;
    };
    const Case cases[] = {
        {"", {}, {}},
        {" \t\n\xC2\xA0 ", {}, {}},                              // blanks only, no-break space included
        {"-", {"-"}, {}},                                       // a lone minus is required
        {"Café -TEST", {"cafe"}, {"test"}},
        {"--flag", {}, {"-flag"}},                              // two minus signs exclude "-flag"
        {"a  \t b\n\nc", {"a", "b", "c"}, {}},                  // runs of white space are one separator
        {"x x -y -y", {"x", "x"}, {"y", "y"}},                  // duplicates stay, in order
        {"\xCC\x81 ok", {"ok"}, {}},                            // a lone mark folds to nothing
        {"-\xCC\x81", {"-"}, {}},                               // "-" with a mark is one character: required
        {"-e\xCC\x81t\xC3\xA9", {}, {"ete"}},
        {"\xEF\xBC\xA1\xEF\xBC\xA2 a\xE3\x80\x80" "b", {"ab", "a", "b"}, {}}, // ideographic space separates
    };
    for (const Case& c : cases) {
        const SmartSearch search(u8(c.query));
        EXPECT_EQ(search.requiredTerms(), c.required) << c.query;
        EXPECT_EQ(search.excludedTerms(), c.excluded) << c.query;
        EXPECT_EQ(search.isEmpty(), c.required.isEmpty() && c.excluded.isEmpty()) << c.query;
    }
}

TEST_F(SmartSearchTest, MatchesFoldedJoinedFields)
{
    struct Case
    {
        const char* query;
        QStringList fields;
        bool matches;
    };
    const Case cases[] = {
        {"", {}, true},
        {"   ", {"anything"}, true},
        {"Café -TEST", {"CAFÉ au lait"}, true},
        {"Café -TEST", {"café tested"}, false},
        {"strasse", {"Hauptstraße 5"}, true},
        {"Straße", {"STRASSE"}, true},
        {"abc", {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3"}, true}, // full-width letters in the field
        {"alpha beta", {"alpha", "", "beta"}, true},             // terms in different fields
        {"alpha gamma", {"alpha", "beta"}, false},
        {"pha", {"alpha"}, true},                                // substring, no word boundaries
        {"ab", {"a", "b"}, false},                               // a term never spans two fields
        {"-x", {}, true},
        {"-beta", {"alpha", "beta"}, false},
        {"-", {"a - b"}, true},
    };
    for (const Case& c : cases) {
        const SmartSearch search(u8(c.query));
        EXPECT_EQ(search.matches(c.fields), c.matches) << c.query;
        const std::string folded = SearchFolding::foldToUtf8(c.fields.join(u'\n'));
        EXPECT_EQ(search.isEmpty() || search.matchesFoldedUtf8(folded), c.matches) << c.query;
    }
}

TEST_F(SmartSearchTest, EqualityComparesTermListsInOrder)
{
    EXPECT_EQ(SmartSearch(u"Café  -x"), SmartSearch(u"cafe -X"));
    EXPECT_FALSE(SmartSearch(u"a b") == SmartSearch(u"b a"));
    EXPECT_FALSE(SmartSearch(u"a") == SmartSearch(u"-a"));
}

TEST(SmartSearchLocaleTest, TurkishQueryFoldsCapitalIToDotless)
{
    const SearchFolding::ScopedLocale turkish(icu::Locale("tr", "TR"));
    const SmartSearch search(u"ISPARTA");
    EXPECT_EQ(search.requiredTerms(), QStringList{u8("ısparta")});
    EXPECT_TRUE(search.matches({u8("Isparta ili")}));
    EXPECT_FALSE(search.matches({u8("isparta")}));
    EXPECT_TRUE(SmartSearch(u8("İZMİR")).matches({u8("izmir")}));
}

// Long texts are searched by candidate positions in blocks; a term must be found wherever it
// starts, also across block edges and in the last, overlapping block.
TEST_F(SmartSearchTest, FindsTermsAtEveryPositionOfLongTexts)
{
    const char* terms[] = {"q", "xq", "invoice", "caf\xC3\xA9", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"};
    for (const char* term : terms) {
        const SmartSearch search(QString::fromUtf8(term));
        const std::string needle = search.requiredTerms().front().toUtf8().toStdString();
        for (size_t length = needle.size(); length < needle.size() + 100; ++length) {
            const std::string filler(length, 'a');
            EXPECT_FALSE(search.matchesFoldedUtf8(filler)) << term << " " << length;
            for (size_t at = 0; at + needle.size() <= length; ++at) {
                std::string text = filler;
                text.replace(at, needle.size(), needle);
                ASSERT_TRUE(search.matchesFoldedUtf8(text)) << term << " length " << length << " at " << at;
                // A near miss: the last byte differs.
                text[at + needle.size() - 1] = 'a';
                ASSERT_EQ(search.matchesFoldedUtf8(text), needle.size() == 1 ? false : text.find(needle) != std::string::npos)
                    << term << " length " << length << " at " << at;
            }
        }
    }
}
