/*
 * Tests the translation between the formats an application offers on the clipboard and the typed
 * items used here, in both directions. Reading takes two steps: formatsToFetch picks which offered
 * formats are worth transferring, and assemble turns the fetched bytes into representations,
 * markers and a status; readOffered joins the two for most tests. Writing goes through
 * formatsForWrite, which returns the formats and says for each item whether it was accepted. The
 * last test feeds the written formats back into the reading side.
 */
#include "Clipboard/PasteboardTypeMap.h"
#include "TestSupport/PlatformTestPrinters.h"

#include <gtest/gtest.h>

#include <map>

using namespace tambrel;

namespace {

// The order matters: within an item, representations come out in this order, so a web link
// precedes a file URL although the list that held them named the file first.
const std::vector<QString> captureTypes = {PasteboardTypes::plainText, PasteboardTypes::url,  PasteboardTypes::rtf,
                                           PasteboardTypes::html,      PasteboardTypes::png,  PasteboardTypes::tiff,
                                           PasteboardTypes::fileUrl};

// What reading these offered formats yields, fetching what the map asks for (as the X11 reader
// does) with the given limits.
PasteboardContents readOffered(const std::map<QByteArray, QByteArray>& offeredFormats, int64_t perLimit = 0x800000,
                               int64_t totalLimit = 0x1000000)
{
    // The map hands out its names sorted, so the order in which a test lists its formats has no
    // influence on the outcome.
    std::vector<QByteArray> offered;
    for (const auto& entry : offeredFormats)
        offered.push_back(entry.first);
    PasteboardReadRequest request{captureTypes, perLimit, totalLimit};
    std::map<QByteArray, QByteArray> fetched;
    for (const QByteArray& format : PasteboardTypeMap::formatsToFetch(offered, request.types)) {
        // A format over the limit is not fetched but stays in the offered list, so assemble sees a
        // name without data. Asking for a format that was not offered would make at() throw and
        // fail the test.
        if (offeredFormats.at(format).size() <= perLimit)
            fetched.emplace(format, offeredFormats.at(format));
    }
    return PasteboardTypeMap::assemble(offered, fetched, request);
}

ClipRepresentation rep(int64_t item, const QString& type, const QByteArray& data)
{
    return {item, type, data};
}

// Writes the low byte of each unit first, so é (U+00E9) becomes E9 00. The optional mark is the
// same order applied to U+FEFF, giving FF FE.
QByteArray utf16le(const QString& text, bool withMark)
{
    QByteArray bytes = withMark ? QByteArray("\xff\xfe", 2) : QByteArray();
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

} // namespace

TEST(PasteboardTypeMapTest, ReadsOfferedFormatsAsTypedItems)
{
    struct Case
    {
        const char* name;
        std::map<QByteArray, QByteArray> offered;
        // Compared as a sequence: by item number first, then in the order of captureTypes.
        std::vector<ClipRepresentation> expected;
    };
    // Each file of a list becomes an item of its own, numbered from 0, while content of other
    // kinds belongs to item 0. URLs keep their escapes, so %20 stays as it is. The file manager's
    // list starts with the operation, here copy, which is no file, and the browser's link has the
    // page title on its second line. Text ends up as UTF-8 whatever it came in: the Latin-1 byte
    // E9 becomes C3 A9.
    const std::vector<Case> cases = {
        {"text from the UTF-8 target, preferred over Latin-1",
         {{"UTF8_STRING", "caf\xc3\xa9"}, {"STRING", "caf\xe9"}, {"TARGETS", ""}},
         {rep(0, PasteboardTypes::plainText, "caf\xc3\xa9")}},
        {"Latin-1 text converted", {{"STRING", "caf\xe9"}}, {rep(0, PasteboardTypes::plainText, "caf\xc3\xa9")}},
        {"two files become two items, comments and blank lines dropped",
         {{"text/uri-list", "# copied\r\nfile:///tmp/a.txt\r\n\r\nfile:///tmp/b%20c.txt\r\n"}},
         {rep(0, PasteboardTypes::fileUrl, "file:///tmp/a.txt"), rep(1, PasteboardTypes::fileUrl, "file:///tmp/b%20c.txt")}},
        {"file manager list without a URI list",
         {{"x-special/gnome-copied-files", "copy\nfile:///x/one\nfile:///x/two"}},
         {rep(0, PasteboardTypes::fileUrl, "file:///x/one"), rep(1, PasteboardTypes::fileUrl, "file:///x/two")}},
        {"web link with text; types in capture order",
         {{"text/uri-list", "https://example.org/a?b=c\r\n"}, {"text/plain", "https://example.org/a?b=c"}},
         {rep(0, PasteboardTypes::plainText, "https://example.org/a?b=c"),
          rep(0, PasteboardTypes::url, "https://example.org/a?b=c")}},
        {"browser link in UTF-16",
         {{"text/x-moz-url", utf16le(QStringLiteral("https://example.org/\nExample"), false)}},
         {rep(0, PasteboardTypes::url, "https://example.org/")}},
        {"a file and a web link in one list",
         {{"text/uri-list", "file:///tmp/a\nhttps://example.org/\n"}},
         {rep(0, PasteboardTypes::url, "https://example.org/"), rep(0, PasteboardTypes::fileUrl, "file:///tmp/a")}},
        {"HTML in UTF-16 with a byte-order mark",
         {{"text/html", utf16le(QStringLiteral("<b>é</b>"), true)}},
         {rep(0, PasteboardTypes::html, "<b>\xc3\xa9</b>")}},
        {"rich text, PNG and TIFF",
         {{"application/rtf", "{\\rtf1}"}, {"image/png", "\x89PNG"}, {"image/tiff", "II*"}, {"image/bmp", "BM"}},
         {rep(0, PasteboardTypes::rtf, "{\\rtf1}"), rep(0, PasteboardTypes::png, "\x89PNG"),
          rep(0, PasteboardTypes::tiff, "II*")}},
        {"empty data is left out", {{"UTF8_STRING", ""}, {"text/html", "<p>"}}, {rep(0, PasteboardTypes::html, "<p>")}},
    };
    for (const Case& c : cases) {
        const PasteboardContents contents = readOffered(c.offered);
        EXPECT_EQ(contents.representations, c.expected) << c.name;
        // Formats that yield nothing, such as the bitmap or the empty text, do not make the
        // reading incomplete.
        EXPECT_EQ(contents.status, PasteboardContents::Status::complete) << c.name;
    }
}

TEST(PasteboardTypeMapTest, ReportsMarkers)
{
    struct Case
    {
        const char* name;
        std::map<QByteArray, QByteArray> offered;
        std::vector<QString> markers;
    };
    const std::vector<Case> cases = {
        {"secret hint", {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "pw"}}, {PasteboardTypes::concealedMarker}},
        {"hint with another value", {{"x-kde-passwordManagerHint", "public"}, {"UTF8_STRING", "pw"}}, {}},
        {"literal markers in fixed order",
         {{"org.nspasteboard.AutoGeneratedType", ""}, {"org.nspasteboard.TransientType", ""}, {"UTF8_STRING", "x"}},
         {PasteboardTypes::transientMarker, PasteboardTypes::autoGeneratedMarker}},
        {"literal concealed marker", {{"org.nspasteboard.ConcealedType", "1"}}, {PasteboardTypes::concealedMarker}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readOffered(c.offered).markerTypes, c.markers) << c.name;
}

TEST(PasteboardTypeMapTest, AppliesSizeLimits)
{
    // Together nine bytes, which is why the total limits below are 8 and 9.
    const QByteArray four(4, 'x');
    const QByteArray five(5, 'y');
    // A representation of exactly the limit stays; one byte more is left out.
    PasteboardContents contents = readOffered({{"UTF8_STRING", four}, {"text/html", five}}, 4, 100);
    EXPECT_EQ(contents.representations, std::vector<ClipRepresentation>{rep(0, PasteboardTypes::plainText, four)});
    // Losing one representation to its own limit still counts as a complete reading, unlike going
    // over the total.
    EXPECT_EQ(contents.status, PasteboardContents::Status::complete);

    // Over the total: nothing at all.
    contents = readOffered({{"UTF8_STRING", four}, {"text/html", five}}, 8, 8);
    // Both fit the single limit of 8, but 4 + 5 = 9 exceeds the total, and then not even the first
    // one is kept.
    EXPECT_TRUE(contents.representations.empty());
    EXPECT_EQ(contents.status, PasteboardContents::Status::overTotalLimit);

    // Exactly the total is fine.
    contents = readOffered({{"UTF8_STRING", four}, {"text/html", five}}, 8, 9);
    EXPECT_EQ(contents.representations.size(), 2u);

    // Nothing of the wanted types.
    contents = readOffered({{"image/bmp", "BM"}});
    // There was an offer, but none of it is of a type in captureTypes, so nothing was fetched.
    EXPECT_EQ(contents.status, PasteboardContents::Status::empty);
}

TEST(PasteboardTypeMapTest, MarkupOfferedAsPlainTextIsNoPlainTextOfItsOwn)
{
    struct Case
    {
        const char* name;
        std::map<QByteArray, QByteArray> offered;
        std::vector<ClipRepresentation> expected;
    };
    // Contains tags, which decides the cases below: plain text equal to the HTML is dropped when
    // it is markup, but kept when the shared words have no tag.
    const QByteArray markup = "<b>bold</b> words";
    const std::vector<Case> cases = {
        // wl-copy offers HTML under every text name: HTML alone, as xclip's "text/html" copy is.
        {"markupUnderTextNames",
         {{"text/html", markup}, {"text/plain", markup}, {"text/plain;charset=utf-8", markup}, {"UTF8_STRING", markup}},
         {rep(0, PasteboardTypes::html, markup)}},
        {"htmlAlone", {{"text/html", markup}}, {rep(0, PasteboardTypes::html, markup)}},
        // A browser's copy: the words and their markup.
        {"wordsBesideMarkup",
         {{"text/html", markup}, {"UTF8_STRING", "bold words"}},
         {rep(0, PasteboardTypes::plainText, "bold words"), rep(0, PasteboardTypes::html, markup)}},
        // Words without a tag offered as both are words.
        {"wordsWithoutTags",
         {{"text/html", "plain words"}, {"UTF8_STRING", "plain words"}},
         {rep(0, PasteboardTypes::plainText, "plain words"), rep(0, PasteboardTypes::html, "plain words")}},
    };
    for (const Case& c : cases) {
        // Adds the case name to each failure reported inside this round.
        SCOPED_TRACE(c.name);
        const PasteboardContents contents = readOffered(c.offered);
        EXPECT_EQ(contents.representations, c.expected);
    }
}

TEST(PasteboardTypeMapTest, SaysWhenARepresentationWasLeftOutForItsSize)
{
    // Calls assemble directly, because readOffered would hold back the oversized format and
    // assemble would not get to measure it.
    const std::vector<QByteArray> offered = {"UTF8_STRING", "text/html"};
    const PasteboardReadRequest request{captureTypes, 4, 100};
    // Fetched whole (as a reader that does not bound its transfers would), then left out.
    PasteboardContents contents =
        PasteboardTypeMap::assemble(offered, {{"UTF8_STRING", "four"}, {"text/html", "fives"}}, request);
    // With a limit of 4, the five bytes of "fives" are dropped and the flag is set, while "four"
    // fits exactly. In the second call the three bytes of <b> fit too and the flag stays clear.
    EXPECT_TRUE(contents.leftOutForSize);
    EXPECT_EQ(contents.representations, std::vector<ClipRepresentation>{rep(0, PasteboardTypes::plainText, "four")});
    contents = PasteboardTypeMap::assemble(offered, {{"UTF8_STRING", "four"}, {"text/html", "<b>"}}, request);
    EXPECT_FALSE(contents.leftOutForSize);
}

TEST(PasteboardTypeMapTest, WritesItemsAsFormats)
{
    // Two files that each bring their name as text. File URLs of several items can be joined in
    // one list, but a text format holds one value, so the first item's name is the one written.
    const std::vector<PasteboardItem> files = {
        {{{PasteboardTypes::fileUrl, "file:///tmp/a.txt"}, {PasteboardTypes::plainText, "a.txt"}}},
        {{{PasteboardTypes::fileUrl, "file:///tmp/b.txt"}, {PasteboardTypes::plainText, "b.txt"}}},
    };
    PasteboardTypeMap::WritePlan plan = PasteboardTypeMap::formatsForWrite(files, {});
    // Compared as a sequence, so the order of the formats counts. The URI list ends each line with
    // CR LF; the file manager's list begins with copy, separates by LF and has no line end after
    // the last entry.
    const std::vector<std::pair<QString, QByteArray>> expected = {
        {QStringLiteral("text/plain"), "a.txt"},
        {QStringLiteral("text/plain;charset=utf-8"), "a.txt"},
        {QStringLiteral("text/uri-list"), "file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n"},
        {QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///tmp/a.txt\nfile:///tmp/b.txt"},
    };
    EXPECT_EQ(plan.formats, expected);
    // The second item counts as accepted although its text was not written, since its URL went
    // into the lists.
    EXPECT_EQ(plan.acceptedItems, (std::vector<bool>{true, true}));

    // A secret carries the hint; an item of unknown types only, or repeating a type an earlier
    // item set, is not written; a URL that would split the list is refused.
    plan = PasteboardTypeMap::formatsForWrite({{{{PasteboardTypes::plainText, "hunter2"}}},
                                               {{{PasteboardTypes::plainText, "second"}}},
                                               {{{QStringLiteral("com.example.private"), "x"}}},
                                               {{{PasteboardTypes::url, "https://a/\nfile:///etc/passwd"}}}},
                                              PasteboardWriteOptions{true});
    // Only the first item gets through. The second repeats plain text and brings nothing else, the
    // third has an unknown type, and the line break in the fourth would add a file entry to the
    // URI list.
    EXPECT_EQ(plan.acceptedItems, (std::vector<bool>{true, false, false, false}));
    // The option adds the hint as a further format, with the value that the reading side reports
    // as a concealed marker.
    const std::vector<std::pair<QString, QByteArray>> secret = {
        {QStringLiteral("text/plain"), "hunter2"},
        {QStringLiteral("text/plain;charset=utf-8"), "hunter2"},
        {QStringLiteral("x-kde-passwordManagerHint"), "secret"},
    };
    EXPECT_EQ(plan.formats, secret);
}

TEST(PasteboardTypeMapTest, WrittenClipReadsBackAsItWasCaptured)
{
    // The first item mixes content with a file and the second is a file alone, so item numbers
    // have to survive the trip. The PNG bytes include a zero, hence the explicit length: 8
    // signature bytes and 2 more.
    const std::vector<PasteboardItem> items = {
        {{{PasteboardTypes::plainText, "notes"}, {PasteboardTypes::html, "<i>notes</i>"},
          {PasteboardTypes::png, QByteArray("\x89PNG\r\n\x1a\n\0\1", 10)}, {PasteboardTypes::fileUrl, "file:///n/1"}}},
        {{{PasteboardTypes::fileUrl, "file:///n/2"}}},
    };
    std::map<QByteArray, QByteArray> offered;
    // Plays the part of the clipboard: the formats written by one side become the offer read by
    // the other.
    for (const auto& [format, data] : PasteboardTypeMap::formatsForWrite(items, {}).formats)
        offered[format.toUtf8()] = data;
    // Plain text goes out under two names yet comes back once, and the file URLs get their item
    // numbers from their places in the list.
    const std::vector<ClipRepresentation> expected = {
        rep(0, PasteboardTypes::plainText, "notes"), rep(0, PasteboardTypes::html, "<i>notes</i>"),
        rep(0, PasteboardTypes::png, QByteArray("\x89PNG\r\n\x1a\n\0\1", 10)), rep(0, PasteboardTypes::fileUrl, "file:///n/1"),
        rep(1, PasteboardTypes::fileUrl, "file:///n/2")};
    EXPECT_EQ(readOffered(offered).representations, expected);
}
