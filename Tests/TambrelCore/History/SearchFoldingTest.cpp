/*
 * Checks the folding that lets searches ignore case, diacritics and character width, and its
 * dependence on the locale. The one-argument fold uses the current locale, which a ScopedLocale
 * replaces until its scope ends; the two-argument form is given its locale directly. A generation
 * counter makes changes of the current locale visible.
 */
#include "History/SearchFolding.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(SearchFoldingTest, IgnoresCaseDiacriticsAndWidth)
{
    const SearchFolding::ScopedLocale english(icu::Locale("en", "US"));
    struct Case
    {
        const char* text;
        const char* folded;
    };
    // Folding can change the length: ß becomes two letters and so does the ligature ﬁ, so
    // positions in folded text do not map one to one to the source. A sigma at the end of a word
    // folds to the ordinary σ, not to the final form.
    const Case cases[] = {
        {"Hello WORLD", "hello world"},
        {"Café", "cafe"},
        {"Cafe\xCC\x81", "cafe"},                 // decomposed accent
        {"Straße", "strasse"},                    // full case folding
        {"ÅNGSTRÖM", "angstrom"},
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "abc"}, // full-width ＡＢＣ
        {"\xEF\xBD\xB1", "\xE3\x82\xA2"},         // half-width katakana ｱ becomes ア
        {"\xEF\xBC\x91\xEF\xBC\x92", "12"},       // full-width digits
        {"İstanbul", "istanbul"},                  // dotted capital I outside Turkish
        {"ﬁle", "file"},                          // ligature folds to its letters
        {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchFolding::fold(u8(c.text)), u8(c.folded)) << c.text;
    }
}

TEST(SearchFoldingTest, TurkishLocaleKeepsDottedAndDotlessIApart)
{
    struct Case
    {
        const char* locale;
        const char* text;
        const char* folded;
    };
    // Azerbaijani follows the Turkish rule, while the same word ISPARTA gets a dotted i under
    // en_US.
    const Case cases[] = {
        {"tr_TR", "ISPARTA", "ısparta"}, // capital I folds to dotless ı
        {"tr_TR", "İzmir", "izmir"},
        {"tr_TR", "ıi", "ıi"},
        {"az_AZ", "BAKI", "bakı"},
        {"en_US", "ISPARTA", "isparta"},
        {"en_US", "ı", "ı"}, // dotless i is a letter of its own, no diacritic
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each row's locale is undone before the next row sets its
        // own.
        const SearchFolding::ScopedLocale scoped{icu::Locale(c.locale)};
        EXPECT_EQ(SearchFolding::fold(u8(c.text)), u8(c.folded)) << c.locale << " " << c.text;
        EXPECT_EQ(SearchFolding::fold(u8(c.text), icu::Locale(c.locale)), u8(c.folded)) << c.locale;
    }
}

TEST(SearchFoldingTest, LocaleChangesRaiseTheGenerationAndScopesRestore)
{
    const icu::Locale before = SearchFolding::currentLocale();
    const uint64_t generation = SearchFolding::localeGeneration();
    {
        const SearchFolding::ScopedLocale turkish(icu::Locale("tr", "TR"));
        // Only an increase is required, so the size of the step stays open.
        EXPECT_GT(SearchFolding::localeGeneration(), generation);
        EXPECT_STREQ(SearchFolding::currentLocale().getLanguage(), "tr");
    }
    // The Turkish scope has ended at the brace above. The fold below contains no letter i, so
    // English and Turkish rules give it the same result.
    EXPECT_EQ(SearchFolding::currentLocale(), before);
    EXPECT_EQ(SearchFolding::foldToUtf8(u8("ÉTÉ")), std::string("ete"));
}
