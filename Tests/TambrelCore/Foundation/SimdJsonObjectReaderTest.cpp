/*
 * Feeds JSON texts to a strict reader, a fast reader and the decoder that combines them, and
 * requires the same verdict, error message, values and re-encoded bytes. String helpers patch one
 * small valid clip into a text per rule, judge runs the text through the readers, and expectSame
 * compares two results at a time. The strict reader is the reference, but the main table also
 * states its verdict by hand, so that readers wrong in the same way are still noticed. Further
 * tests decode a clip as the root value, and a history from buffers with different bytes after the
 * text.
 */
#include "Foundation/SimdJsonObjectReader.h"

#include "History/BrelArchive.h"
#include "History/ClipItem.h"

#include <gtest/gtest.h>

#include <string>

using namespace tambrel;

namespace {

// The helpers search and cut this text literally, so its spelling matters: no white space between
// tokens, a closing brace as the last character, and "text" in quotes occurring once, as the value
// of kind.
const std::string kClip =
    R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","createdAt":100.25,"lastUsedAt":200.5,"kind":"text",)"
    R"("isFavorite":false,"title":"Title","preview":"Preview","contentHash":"abc","byteCount":5,)"
    R"("representations":[{"itemIndex":0,"typeIdentifier":"public.utf8-plain-text","data":"aGVsbG8="}]})";

// A history document holding one valid clip and `clip`.
std::string document(const std::string& clip)
{
    // The edited clip comes second, so a reader that stopped after the first item would miss what
    // was changed.
    return R"({"schemaVersion":2,"items":[)" + kClip + "," + clip + "]}";
}

// kClip with `extra` (one or more "key":value members) added at its end.
std::string clipWith(const std::string& extra)
{
    // Everything before the last brace keeps its offset. A key that kClip already has therefore
    // appears twice, with the added one last, which is what the duplicate-key rows rely on.
    return kClip.substr(0, kClip.size() - 1) + "," + extra + "}";
}

// kClip with the first `from` replaced by `to`.
std::string clipReplacing(const std::string& from, const std::string& to)
{
    std::string clip = kClip;
    const size_t at = clip.find(from);
    // If `from` were missing, the row would silently test plain kClip under another name. The
    // expectation reports that, and the next line keeps npos away from replace, which would throw.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? clip : clip.replace(at, from.size(), to);
}

// What the readers made of one text. While fastParsed is false, `fast` holds a placeholder error,
// so test the flag before using it.
struct Verdicts
{
    Expected<BrelArchive, JsonError> strict;   // parseJson and the nlohmann reader
    bool fastParsed = false;                   // the fast parser took the text
    Expected<BrelArchive, JsonError> fast;     // the fast reader, when it parsed
    Expected<BrelArchive, JsonError> decoded;  // BrelArchive::decode, which combines the two
};

Verdicts judge(const std::string& text)
{
    const QByteArray bytes = QByteArray::fromStdString(text);
    Verdicts v{decodeJsonDocument<BrelArchive>(bytes, BrelArchive::fromJson), false, JsonError{"not parsed"},
               BrelArchive::decode(bytes)};
    const SimdJsonDocument document(bytes);
    if (const auto root = document.root()) {
        v.fastParsed = true;
        try {
            // A bad field is reported here by an exception, while the other two calls return an
            // Expected. The catch below turns it into the same error type, so that the messages
            // can be compared.
            v.fast = BrelArchive::readFields(SimdJsonObjectReader(*root, "BrelArchive"));
        } catch (const JsonDecodeFailure& failure) {
            v.fast = JsonError{failure.what()};
        }
    }
    return v;
}

// Same verdict, same message, and on success the same values down to the written bytes.
void expectSame(const Expected<BrelArchive, JsonError>& a, const Expected<BrelArchive, JsonError>& b,
                const std::string& name)
{
    // ASSERT leaves just this helper: the dereferences below are skipped and the caller's loop
    // goes on. The message shows the error of whichever side refused.
    ASSERT_EQ(a.ok(), b.ok()) << name << ": " << (a.ok() ? b.error().message : a.error().message);
    if (a.ok()) {
        EXPECT_EQ(*a, *b) << name;
        EXPECT_EQ(a->encode(), b->encode()) << name;
    } else {
        // Without this, two refusals for different reasons would pass as agreement.
        EXPECT_EQ(a.error().message, b.error().message) << name;
    }
}

} // namespace

// One rule touched per row; the two readers must agree on every row, and the combined decoder
// must give the strict reader's verdict even where only the strict parser takes the text.
TEST(SimdJsonObjectReaderTest, BothReadersGiveTheSameVerdictsAndValues)
{
    struct Case
    {
        const char* name;
        std::string text;
        // Integers are judged by value, not spelling: 1e2, 5.0 and -0 pass, 5.5 does not. The
        // upper limit is 2^63 - 1, so 9223372036854775807 passes and 9223372036854775808 fails,
        // also when written as 9.223372036854775808e18.
        bool ok;         // the strict reader's verdict
        // Three rows have false here but true in `ok`: an integer just below the int64 minimum, a
        // 24-digit date and a NUL after the document. -9223372036854775809 rounds as a double to
        // -2^63, which is in range. In these rows decode must succeed although the fast parser has
        // nothing to offer.
        bool fastParses; // the fast parser takes the text
    };
    // Inside the document, the clip and its key, three levels down already.
    const std::string deep = std::string(509, '[') + std::string(509, ']');
    // The enclosing levels are the document object, the items array and the clip object. 3 + 509
    // gives 512, which both parsers take, and 3 + 510 gives 513, which both refuse, so the pair
    // pins the limit from both sides.
    const std::string tooDeep = std::string(510, '[') + std::string(510, ']');
    // Some rows look for losses that a verdict would hide. capturedFileSizeBytes is 2^53 + 1,
    // which a double would turn into 9007199254740992, so a single reader going through a double
    // would differ in value. The Base64 endings 8= and 9= stand for 60 and 61, which differ only
    // in the low bits that padding discards. In the row whose last duplicate is valid, an offset
    // found in kClip fits the longer text because clipWith adds at the end.
    const Case cases[] = {
        {"valid", document(kClip), true, true},
        {"every optional field",
         document(clipWith(R"("sourceAppName":"Ed","sourceBundleIdentifier":"org.x","thumbnailData":"AQID",)"
                           R"("capturedFileSizeBytes":9007199254740993,"imagePixelWidth":1920,"imagePixelHeight":1080,)"
                           R"("contentMetadataVersion":1,"credentialClassification":{"detectorVersion":1,)"
                           R"("isCredential":true},"recognizedText":"Hi","recognizedCodePayloads":["a","b"],)"
                           R"("textRecognitionVersion":2,"textRecognitionFailed":false,"textFormat":"json",)"
                           R"("textFormatVersion":1)")),
         true, true},
        {"null optionals read as absent",
         document(clipWith(R"("sourceAppName":null,"textFormat":null,"credentialClassification":null,)"
                           R"("recognizedCodePayloads":null,"thumbnailData":null)")),
         true, true},
        {"unknown keys of every type", document(clipWith(R"("new":{"a":[1,2.5,"x",null,true]},"n":1e300)")), true, true},
        {"schema 1", R"({"schemaVersion":1,"items":[)" + kClip + "]}", true, true},
        {"no items", R"({"schemaVersion":2,"items":[]})", true, true},
        {"byte order mark", "\xEF\xBB\xBF" + document(kClip), true, true},
        {"white space around", " \t\r\n" + document(kClip) + "\n ", true, true},
        {"escaped key", document(clipReplacing("\"title\"", "\"\\u0074itle\"")), true, true},
        {"escaped text", document(clipReplacing("\"Title\"", R"("T\u00e9\n\"\\\/\ud83d\ude00")")), true, true},
        {"escaped solidus in Base64", document(clipReplacing("\"aGVsbG8=\"", R"("a\/8=")")), true, true},
        {"NUL escape in text", document(clipReplacing("\"Title\"", R"("a\u0000b")")), true, true},
        {"raw UTF-8 text", document(clipReplacing("\"Title\"", "\"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\"")), true, true},
        {"duplicate key, last valid", document(clipWith(R"("kind":"image")").replace(kClip.find("\"text\""), 6, "\"bad\"")),
         true, true},
        {"duplicate key, last invalid", document(clipWith(R"("kind":"picture")")), false, true},
        {"duplicate key, last null", document(clipWith(R"("kind":null)")), false, true},
        {"duplicate optional, last wins", document(clipWith(R"("imagePixelWidth":1,"imagePixelWidth":2)")), true, true},
        {"integer as 1e2", document(clipReplacing("\"byteCount\":5", "\"byteCount\":1e2")), true, true},
        {"integer as 5.0", document(clipReplacing("\"byteCount\":5", "\"byteCount\":5.0")), true, true},
        {"integer -0", document(clipReplacing("\"byteCount\":5", "\"byteCount\":-0")), true, true},
        {"integer int64 max", document(clipReplacing("\"byteCount\":5", "\"byteCount\":9223372036854775807")), true, true},
        {"integer int64 min", document(clipReplacing("\"byteCount\":5", "\"byteCount\":-9223372036854775808")), true, true},
        {"integer 2^63", document(clipReplacing("\"byteCount\":5", "\"byteCount\":9223372036854775808")), false, true},
        {"integer uint64 max", document(clipReplacing("\"byteCount\":5", "\"byteCount\":18446744073709551615")), false,
         true},
        {"integer 2^64", document(clipReplacing("\"byteCount\":5", "\"byteCount\":18446744073709551616")), false, false},
        {"integer below int64 rounding to it", document(clipReplacing("\"byteCount\":5", "\"byteCount\":-9223372036854775809")),
         true, false},
        {"integer 2^63 as a double", document(clipReplacing("\"byteCount\":5", "\"byteCount\":9.223372036854775808e18")),
         false, true},
        {"integer with a fraction", document(clipReplacing("\"byteCount\":5", "\"byteCount\":5.5")), false, true},
        {"huge integer as a date", document(clipReplacing("\"createdAt\":100.25", "\"createdAt\":123456789012345678901234")),
         true, false},
        {"integer date", document(clipReplacing("\"createdAt\":100.25", "\"createdAt\":9007199254740993")), true, true},
        {"date of many digits", document(clipReplacing("\"createdAt\":100.25", "\"createdAt\":0.1000000000000000055511151231257827021181583404541015625")),
         true, true},
        {"tiny date", document(clipReplacing("\"createdAt\":100.25", "\"createdAt\":4.9e-324")), true, true},
        {"underflowing date", document(clipReplacing("\"createdAt\":100.25", "\"createdAt\":1e-400")), true, true},
        {"overflowing date", document(clipReplacing("\"createdAt\":100.25", "\"createdAt\":1e400")), false, false},
        {"date is text", document(clipReplacing("\"createdAt\":100.25", "\"createdAt\":\"100\"")), false, true},
        {"missing lastUsedAt", document(clipReplacing("\"lastUsedAt\":200.5,", "")), false, true},
        {"required key null", document(clipReplacing("\"title\":\"Title\"", "\"title\":null")), false, true},
        {"kind names no case", document(clipReplacing("\"text\"", "\"picture\"")), false, true},
        {"textFormat names no case", document(clipWith(R"("textFormat":"rust")")), false, true},
        {"favourite is a number", document(clipReplacing("false", "0")), false, true},
        {"lower-case UUID", document(clipReplacing("6BA7B810", "6ba7b810")), true, true},
        {"UUID in braces", document(clipReplacing("\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"",
                                                  "\"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}\"")),
         false, true},
        {"Base64 without padding", document(clipReplacing("\"aGVsbG8=\"", "\"aGVsbG8\"")), false, true},
        {"Base64 with a line break", document(clipReplacing("\"aGVsbG8=\"", R"("aGVs\nbG8=")")), false, true},
        {"Base64 dropping bits", document(clipReplacing("\"aGVsbG8=\"", "\"aGVsbG9=\"")), true, true},
        {"representation lacks data", document(clipReplacing(",\"data\":\"aGVsbG8=\"", "")), false, true},
        {"representations is an object",
         document(clipReplacing(R"([{"itemIndex":0,"typeIdentifier":"public.utf8-plain-text","data":"aGVsbG8="}])", "{}")),
         false, true},
        {"classification lacks its verdict", document(clipWith(R"("credentialClassification":{"detectorVersion":1})")),
         false, true},
        {"classification is an array", document(clipWith(R"("credentialClassification":[])")), false, true},
        {"payload list holds a number", document(clipWith(R"("recognizedCodePayloads":["a",1])")), false, true},
        {"payload list holds null", document(clipWith(R"("recognizedCodePayloads":["a",null])")), false, true},
        {"clip is an array", document("[]"), false, true},
        {"items is an object", R"({"schemaVersion":2,"items":{}})", false, true},
        {"schemaVersion is text", R"({"schemaVersion":"2","items":[]})", false, true},
        {"document is an array", "[]", false, true},
        {"document is a number", "2", false, true},
        {"nesting of 512", document(clipWith("\"deep\":" + deep)), true, true},
        {"nesting of 513", document(clipWith("\"deep\":" + tooDeep)), false, false},
        {"empty text", "", false, false},
        {"only a byte order mark", "\xEF\xBB\xBF", false, false},
        {"trailing comma", document(kClip + ","), false, false},
        {"second document", document(kClip) + "{}", false, false},
        {"stray colon and brace after a text", document(clipReplacing("\"Title\"", "\"Title\":}")), false, false},
        {"NUL after the document", document(kClip) + std::string("\0{", 2), true, false}, // the strict parser stops there
        {"unescaped control character", document(clipReplacing("\"Title\"", "\"Ti\ttle\"")), false, false},
        {"invalid UTF-8", document(clipReplacing("\"Title\"", "\"Ti\xFFtle\"")), false, false},
        {"overlong UTF-8", document(clipReplacing("\"Title\"", "\"Ti\xC0\xAFtle\"")), false, false},
        {"UTF-8 surrogate", document(clipReplacing("\"Title\"", "\"Ti\xED\xA0\x80tle\"")), false, false},
        {"lone high surrogate escape", document(clipReplacing("\"Title\"", R"("\ud800")")), false, false},
        {"lone low surrogate escape", document(clipReplacing("\"Title\"", R"("\udc00")")), false, false},
        {"unknown escape", document(clipReplacing("\"Title\"", R"("\x41")")), false, false},
        {"leading zero", document(clipReplacing("\"byteCount\":5", "\"byteCount\":05")), false, false},
        {"bare minus", document(clipReplacing("\"byteCount\":5", "\"byteCount\":-")), false, false},
        {"single quotes", document(clipReplacing("\"Title\"", "'Title'")), false, false},
        {"comment", document(kClip) + "/**/", false, false},
        {"misspelt literal in an unknown key", document(clipWith(R"("x":tru)")), false, false},
    };
    for (const Case& c : cases) {
        const Verdicts v = judge(c.text);
        EXPECT_EQ(v.strict.ok(), c.ok) << c.name << (v.strict.ok() ? "" : ": " + v.strict.error().message);
        EXPECT_EQ(v.fastParsed, c.fastParses) << c.name;
        // Otherwise the placeholder in v.fast would be compared as if a reader had given it.
        if (v.fastParsed) {
            expectSame(v.fast, v.strict, std::string(c.name) + " (fast reader)");
        }
        // This also runs for texts the fast parser refused, where the strict reader's value or
        // message must come through unchanged.
        expectSame(v.decoded, v.strict, std::string(c.name) + " (decode)");
    }
}

// Here the clip is the root value instead of an item in a history. No verdicts are written out:
// the strict reader supplies them, so the test proves agreement, not which texts are valid.
TEST(SimdJsonObjectReaderTest, ClipDocumentsDecodeAsWithTheStrictReader)
{
    for (const std::string& text : {kClip, clipWith(R"("kind":"link")"), clipWith(R"("kind":"nope")"),
                                    clipReplacing("\"aGVsbG8=\"", "\"a===\""), std::string("{}")}) {
        const QByteArray bytes = QByteArray::fromStdString(text);
        const auto strict = decodeJsonDocument<ClipItem>(bytes, ClipItem::fromJson);
        const auto decoded = ClipItem::decode(bytes);
        ASSERT_EQ(decoded.ok(), strict.ok()) << text;
        if (strict.ok()) {
            EXPECT_EQ(*decoded, *strict);
            EXPECT_EQ(decoded->encode(), strict->encode());
        } else {
            EXPECT_EQ(decoded.error().message, strict.error().message);
        }
    }
}

TEST(SimdJsonObjectReaderTest, ReadsBuffersInPlaceOrFromACopyAlike)
{
    const QByteArray text = QByteArray::fromStdString(document(kClip));
    QByteArray spacious;
    spacious.reserve(text.size() + SimdJsonDocument::kPadding);
    spacious.append(text);
    // The roomy case depends on this spare space. Without it both passes of the loop below would
    // test a tight buffer, so the test stops here.
    ASSERT_GE(spacious.capacity() - spacious.size(), SimdJsonDocument::kPadding);
    QByteArray tight = text;
    tight.squeeze();
    const auto fromCopy = BrelArchive::decode(text);
    ASSERT_TRUE(fromCopy.ok()) << fromCopy.error().message;
    // The list holds copies, but copies of a QByteArray share their data, so the first one keeps
    // the reserved capacity.
    for (const QByteArray& buffer : {spacious, tight}) {
        const auto decoded = BrelArchive::decodeBuffer(buffer);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, *fromCopy);
    }
    // A buffer cut inside a string must not be read beyond its end.
    QByteArray cut = spacious.left(text.indexOf("aGVsbG8=") + 3);
    // The text now ends after aGV, inside an open string. The shortened array has a block of its
    // own, so the padding has to be reserved again.
    cut.reserve(cut.size() + SimdJsonDocument::kPadding);
    EXPECT_FALSE(BrelArchive::decodeBuffer(cut).ok());

    // A text read where it lies, inside a larger buffer whose following bytes are not zero (an
    // archive opened in place: the tag follows the text).
    QByteArray framed = "prefix" + text + QByteArray(SimdJsonDocument::kPadding, '}');
    // 6 is the length of "prefix". The bytes after the slice are closing braces, a syntax error if
    // they were taken as text. The view owns nothing, so framed must outlive the call.
    const auto inPlace = BrelArchive::decodePadded(PaddedJsonText{QByteArrayView(framed).sliced(6, text.size())});
    ASSERT_TRUE(inPlace.ok()) << inPlace.error().message;
    EXPECT_EQ(*inPlace, *fromCopy);
    // The bytes past this end are quotation marks, which would close the cut string if they were
    // read as part of it.
    QByteArray framedCut = "prefix" + cut + QByteArray(SimdJsonDocument::kPadding, '"');
    EXPECT_FALSE(BrelArchive::decodePadded(PaddedJsonText{QByteArrayView(framedCut).sliced(6, cut.size())}).ok());
}
