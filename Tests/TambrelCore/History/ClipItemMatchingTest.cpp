/*
 * Checks which texts of a clip a search query can reach: labels, source application, preview,
 * recognized text and code payloads. Three fixture clips are run against a table of queries. Each
 * query goes through both overloads of matches, the plain string and the SmartSearch built from
 * it, and both must give the same answer.
 */
#include "History/ClipItem.h"

#include "History/SearchFolding.h"
#include "History/SmartSearch.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

ClipItem clip(ClipKind kind, const char* title, const char* preview)
{
    return ClipItem(QUuid::createUuid(), 0, std::nullopt, kind, false, u8(title), u8(preview), std::nullopt,
                    std::nullopt, QString(64, u'0'), 0, {});
}

} // namespace

TEST(ClipItemMatchingTest, SearchesEveryDescriptiveText)
{
    // The scope needs a name to live until the test ends; a temporary would be gone before the
    // loop runs.
    const SearchFolding::ScopedLocale english(icu::Locale("en", "US"));
    ClipItem note = clip(ClipKind::richText, "Meeting notes", "Agenda\nBudget review");
    note.sourceAppName = u8("TextEdit");
    note.sourceBundleIdentifier = u8("org.example.editor");
    note.textFormat = TextContentFormat::markdown;

    ClipItem image = clip(ClipKind::image, "Image", "");
    image.recognizedText = u8("Quarterly R\xC3\xA9sum\xC3\xA9");
    image.recognizedCodePayloads = QStringList{u8("https://shop.example.org/item?id=7"),
                                               u8("otpauth://totp/Acme:bob?secret=JBFHX9CSUMMI2IFV&issuer=Acme")};
    // With title and preview empty, "text" can only hit the kind label, which has no "q".
    const ClipItem bare = clip(ClipKind::text, "", "");

    struct Case
    {
        const ClipItem* item;
        const char* query;
        bool matches;
    };
    // Words separated by a space must all match, though in different fields. A leading minus
    // excludes: "budget -agenda" fails because the preview holds both words.
    const Case cases[] = {
        {&note, "rich text", true},       // kind label
        {&note, "markdown", true},        // format label
        {&note, "textedit budget", true}, // source and preview
        {&note, "example.editor", true},
        {&note, "budget -agenda", false},
        {&note, "image", false},
        {&image, "resume", true},         // recognized text, accents folded
        {&image, "shop.example", true},   // host of a recognized link
        {&image, "acme issuer", true},
        {&image, "JBSWY3DP", false},      // the one-time-code secret is not searchable
        {&image, "secret", false},
        {&bare, "", true},
        {&bare, " \t", true},
        {&bare, "text", true},
        {&bare, "q", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.item->matches(QString::fromUtf8(c.query)), c.matches) << c.query;
        EXPECT_EQ(c.item->matches(SmartSearch(QString::fromUtf8(c.query))), c.matches) << c.query;
    }
}
