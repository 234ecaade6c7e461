/*
 * Checks how clips and archives turn into JSON and back, how clips compare, and how history is
 * ordered. The tests build on two fixtures, a clip with only the required values and one with the
 * optional ones filled in, and change copies of them. Encoded output is decoded again and compared
 * with the source value, so these tests lean on clip equality, which has a test of its own.
 * Damaged documents must be refused as a whole, and repeated strings must share storage after
 * decoding.
 */
#include "History/BrelArchive.h"
#include "History/ClipItem.h"
#include "History/HistoryOrder.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// The identifier and dates are fixed, so two calls give equal clips and a test can call this again
// for its expected value. The byte count of 5 is the length of "hello".
ClipItem minimalClip()
{
    return ClipItem(QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")), 100.25, std::nullopt,
                    ClipKind::text, false, QStringLiteral("Title"), QStringLiteral("Preview"), std::nullopt,
                    std::nullopt, QString(64, u'a'), 5, {{0, QStringLiteral("public.utf8-plain-text"), "hello"}});
}

ClipItem fullClip()
{
    // Starting from the minimal clip keeps its id, title and first representation; the lines below
    // replace or add the rest.
    ClipItem c = minimalClip();
    c.lastUsedAt = 200.000123456;
    c.kind = ClipKind::image;
    c.isFavorite = true;
    c.sourceAppName = QStringLiteral("Editor");
    c.sourceBundleIdentifier = QStringLiteral("org.example.editor");
    // The length is passed explicitly because the data holds a zero byte; without it the array
    // would end after "PNG" and lose the last two of its six bytes.
    c.representations.push_back({1, QStringLiteral("public.png"), QByteArray("\x89PNG\0\1", 6)});
    c.thumbnailData = QByteArray("thumb");
    c.capturedFileSizeBytes = 9007199254740993; // not representable as a double
    c.imagePixelWidth = 1920;
    c.imagePixelHeight = 1080;
    c.contentMetadataVersion = 1;
    c.credentialClassification = CredentialClassification{1, true};
    c.recognizedText = QStringLiteral("Hello");
    c.recognizedCodePayloads = QStringList{QStringLiteral("otpauth://x"), QStringLiteral("b")};
    c.textRecognitionVersion = 2;
    c.textRecognitionFailed = false;
    c.textFormat = TextContentFormat::sourceCode;
    c.textFormatVersion = 1;
    return c;
}

Json minimalJson()
{
    return minimalClip().toJson();
}

} // namespace

TEST(ClipItemTest, ConstructorDefaultsLastUsedToCreated)
{
    // The fixture passes no last-used date, so the constructor has to fall back to the creation
    // date, 100.25.
    const ClipItem c = minimalClip();
    EXPECT_EQ(c.lastUsedAt, c.createdAt);
    EXPECT_FALSE(c.isCredential());
}

TEST(ClipItemTest, RoundTripsEveryField)
{
    const ClipItem c = fullClip();
    auto decoded = ClipItem::decode(c.encode());
    // ASSERT leaves the test on failure, so the dereferences below only run on a decoded value.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, c);
    EXPECT_TRUE(decoded->isCredential());
    // A detour through a double would give 9007199254740992 here, one less.
    EXPECT_EQ(decoded->capturedFileSizeBytes, 9007199254740993);
    EXPECT_EQ(decoded->lastUsedAt, 200.000123456);
}

TEST(ClipItemTest, WritesExactlyTheRequiredKeysWhenOptionalsAreAbsent)
{
    const Json j = minimalJson();
    // Keys are collected in iteration order, so the comparison below fixes their order as well as
    // their presence. An extra key for an absent optional would fail it too.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdAt", "lastUsedAt", "kind", "isFavorite", "title", "preview",
                                              "contentHash", "byteCount", "representations"}));
    // The fixture's identifier is given in lower case; the written form is upper case.
    EXPECT_EQ(j["id"], "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(j["representations"][0]["data"], "aGVsbG8=");
}

TEST(ClipItemTest, NullReadsAsAbsentAndUnknownKeysAreIgnored)
{
    Json j = minimalJson();
    // These two keys are optional, so null reads the same as a missing key and the result still
    // equals the minimal clip.
    j["sourceAppName"] = nullptr;
    j["textFormat"] = nullptr;
    j["somethingNew"] = 42;
    auto decoded = decodeJsonValue<ClipItem>(j, ClipItem::fromJson);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, minimalClip());
}

TEST(ClipItemTest, BrokenDocumentsFailWhole)
{
    struct Case
    {
        const char* name;
        // Each breaker edits one freshly built clip in place, so a case damages just one thing.
        std::function<void(Json&)> breakIt;
    };
    // Two cases are easy to misread. The identifier in braces has 38 characters instead of 36, and
    // "aGVsbG8" is the valid encoding of "hello" without its closing padding sign.
    const Case cases[] = {
        {"missing lastUsedAt", [](Json& j) { j.erase("lastUsedAt"); }},
        {"missing representations", [](Json& j) { j.erase("representations"); }},
        {"kind names no case", [](Json& j) { j["kind"] = "picture"; }},
        {"textFormat names no case", [](Json& j) { j["textFormat"] = "rust"; }},
        {"id not 36 characters", [](Json& j) { j["id"] = "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"; }},
        {"date is text", [](Json& j) { j["createdAt"] = "2001-01-01"; }},
        {"favourite is a number", [](Json& j) { j["isFavorite"] = 1; }},
        {"byteCount has a fraction", [](Json& j) { j["byteCount"] = 5.5; }},
        {"bytes not Base64", [](Json& j) { j["representations"][0]["data"] = "aGVsbG8"; }},
        {"representation lacks its type", [](Json& j) { j["representations"][0].erase("typeIdentifier"); }},
        {"classification lacks its verdict", [](Json& j) { j["credentialClassification"] = {{"detectorVersion", 1}}; }},
        {"payload list holds a number", [](Json& j) { j["recognizedCodePayloads"] = {"a", 1}; }},
        {"optional of the wrong type", [](Json& j) { j["imagePixelWidth"] = "1920"; }},
        {"clip is an array", [](Json& j) { j = Json::array(); }},
    };
    for (const Case& c : cases) {
        Json clip = minimalJson();
        c.breakIt(clip);
        // The damaged clip follows an intact one, so decoding must fail for the whole archive
        // rather than return the clips that could be read.
        Json doc = {{"schemaVersion", 2}, {"items", Json::array({minimalJson(), clip})}};
        auto decoded = BrelArchive::decode(serializeJson(doc));
        EXPECT_FALSE(decoded.ok()) << c.name;
    }
}

TEST(ClipItemTest, EqualityComparesEveryFieldExactly)
{
    const ClipItem base = fullClip();
    // The copy is reset to the base before each change, so every inequality below comes from a
    // single difference.
    ClipItem other = base;
    // Dates compare without tolerance: a millionth of a second is enough to make clips differ.
    other.lastUsedAt += 1e-6;
    EXPECT_NE(other, base);
    other = base;
    // Both clips hold the same two representations, so only their order can make them unequal.
    std::swap(other.representations[0], other.representations[1]);
    EXPECT_NE(other, base);
    other = base;
    other.recognizedText = std::nullopt;
    EXPECT_NE(other, base);
    other = base;
    // One title spells the last letter as "e" plus a combining accent, the other as a single
    // character. Their code units differ, yet the clips must compare equal.
    other.title = QString::fromUtf8("Cafe\u0301");
    ClipItem composed = base;
    composed.title = QString::fromUtf8("Caf\u00E9");
    EXPECT_EQ(other, composed); // canonical equivalence
}

TEST(BrelArchiveTest, ReadsSchemaOneWithoutOptionalKeys)
{
    const Json doc = {{"schemaVersion", 1}, {"items", Json::array({minimalJson()})}};
    auto decoded = BrelArchive::decode(serializeJson(doc));
    ASSERT_TRUE(decoded.ok());
    // The version read from the document is kept; decoding does not raise it to the current one.
    EXPECT_EQ(decoded->schemaVersion, 1);
    ASSERT_EQ(decoded->items.size(), 1u);
    EXPECT_FALSE(decoded->items[0].contentMetadataVersion.has_value());
    EXPECT_FALSE(decoded->items[0].credentialClassification.has_value());

    // No version is set here, so the default of a new archive is what must come back as the
    // current schema version.
    BrelArchive archive;
    archive.items = {fullClip(), minimalClip()};
    auto again = BrelArchive::decode(archive.encode());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, archive);
    EXPECT_EQ(again->schemaVersion, BrelArchive::currentSchemaVersion);
}

TEST(BrelArchiveTest, IsWrittenClipByClipAsTheWholeValueWouldBe)
{
    ClipItem odd = fullClip();
    // The title mixes characters that JSON must escape (quotes, backslash, tab) with ones that
    // take several bytes in UTF-8, so both writers have to treat them alike.
    odd.title = QString::fromUtf8("\"quoted\" \\ tab\t and \u00E9 and \U0001F600");
    // Lists of zero, one and three clips cover the empty array, a lone element and the separators
    // between elements.
    const std::vector<std::vector<ClipItem>> lists = {{}, {minimalClip()}, {fullClip(), odd, minimalClip()}};
    for (const auto& items : lists) {
        for (const int64_t schema : {int64_t{1}, BrelArchive::currentSchemaVersion}) {
            BrelArchive archive;
            archive.schemaVersion = schema;
            archive.items = items;
            EXPECT_EQ(archive.encode(), serializeJson(archive.toJson())) << items.size() << " clips";
        }
    }
}

TEST(HistoryOrderTest, FavouritesFirstThenNewestStably)
{
    std::vector<ClipItem> items;
    const struct
    {
        bool favourite;
        Date used;
    } spec[] = {{false, 5}, {true, 1}, {false, 9}, {true, 3}, {false, 5}};
    for (size_t i = 0; i < std::size(spec); ++i) {
        ClipItem c = minimalClip();
        c.id = QUuid::createUuid();
        c.isFavorite = spec[i].favourite;
        c.lastUsedAt = spec[i].used;
        // The byte count carries the clip's position in the input, so the sorted order can be read
        // back as a list of indexes.
        c.byteCount = static_cast<int64_t>(i);
        items.push_back(c);
    }
    HistoryOrder::sort(items);
    std::vector<int64_t> order;
    for (const ClipItem& c : items) {
        order.push_back(c.byteCount);
    }
    // Favourites come first, newest first: index 3 (used at 3), then 1 (used at 1). Of the others,
    // 2 (used at 9) leads, and 0 and 4, both used at 5, keep their input order.
    EXPECT_EQ(order, (std::vector<int64_t>{3, 1, 2, 0, 4}));
}

TEST(ClipItemTest, DecodedClipsShareTheirRepeatedNamesAndKeepTheirValues)
{
    BrelArchive archive;
    for (int i = 0; i < 3; ++i) {
        ClipItem clip(QUuid::createUuid(), 700000000.0 + i, std::nullopt, ClipKind::text, false,
                      QStringLiteral("Note %1").arg(i), QStringLiteral("Note %1").arg(i), QStringLiteral("Editor"),
                      QStringLiteral("org.example.editor"), QString(64, u'a'), 6,
                      {{0, QStringLiteral("public.utf8-plain-text"), QByteArray("Note ") + QByteArray::number(i)}});
        if (i == 2) {
            clip.sourceAppName = QString(200, u'x'); // too long to be shared
        }
        archive.items.push_back(clip);
    }
    // The archive is decoded by two routes, its own decode and the generic document decoder with
    // fromJson; both must give equal values and share strings.
    for (const bool fast : {true, false}) {
        const auto strict = [](const Json& j) { return BrelArchive::fromJson(j); };
        const auto decoded = fast ? BrelArchive::decode(archive.encode())
                                  : decodeJsonDocument<BrelArchive>(archive.encode(), strict);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, archive);
        const std::vector<ClipItem>& items = decoded->items;
        // Equal pointers mean that both strings use one buffer, which comparing the text could not
        // show.
        EXPECT_EQ(items[0].sourceAppName->constData(), items[1].sourceAppName->constData());
        EXPECT_EQ(items[0].sourceBundleIdentifier->constData(), items[2].sourceBundleIdentifier->constData());
        EXPECT_EQ(items[0].representations[0].typeIdentifier.constData(),
                  items[2].representations[0].typeIdentifier.constData());
        EXPECT_NE(items[0].title.constData(), items[1].title.constData());
        // The long name must come back whole, whether or not it is shared.
        EXPECT_EQ(*items[2].sourceAppName, QString(200, u'x'));
    }
}
