/*
 * Drives the clip history through its operations and compares the resulting order by title. The
 * order under test puts favourites first, then the later date of use, and lets equal clips keep
 * their relative positions. Ingesting merges clips by content hash and then applies a limit,
 * retention removes clips by calendar days in a time zone, and recognition results are written
 * back into image clips and must show up in the next search. The final test runs random operations
 * on the engine and on a simple re-sorted list side by side, which guards the tie rules that the
 * single cases state.
 */
#include "History/HistoryEngine.h"

#include "History/HistoryOrder.h"
#include "History/SearchFolding.h"

#include <QTimeZone>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// A clip whose content hash is derived from `content`, so equal contents are duplicates.
ClipItem clip(const char* content, Date lastUsed, bool favorite = false, ClipKind kind = ClipKind::text)
{
    const QString text = u8(content);
    // The hash is the text padded with zeros to 64 characters: "a" becomes "a" and 63 zeros. Texts
    // that differ only in trailing zeros, such as "a" and "a0", would therefore count as
    // duplicates. The same date is given for both time arguments.
    ClipItem item(QUuid::createUuid(), lastUsed, lastUsed, kind, favorite, text, text, std::nullopt, std::nullopt,
                  QString(text).leftJustified(64, u'0'), text.size(), {});
    return item;
}

std::vector<QString> titles(const HistoryEngine& engine)
{
    std::vector<QString> result;
    for (const ClipItem& item : engine.items()) {
        result.push_back(item.title);
    }
    return result;
}

std::vector<QString> titles(const std::vector<ClipItem>& items)
{
    std::vector<QString> result;
    for (const ClipItem& item : items) {
        result.push_back(item.title);
    }
    return result;
}

std::vector<QString> list(std::initializer_list<const char*> names)
{
    std::vector<QString> result;
    for (const char* name : names) {
        result.push_back(u8(name));
    }
    return result;
}

// Reads the fields as wall-clock time in the zone, so the distance between two results includes
// any change of the zone's offset between them.
Date dateIn(const QTimeZone& zone, int year, int month, int day, int hour, int minute)
{
    return dateFromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), zone));
}

} // namespace

TEST(HistoryEngineTest, ConstructionSortsStablyFavouritesFirst)
{
    // Among the favourites c and f tie at 20 and keep their input order, with e at 5 behind them.
    // Among the others b and d tie at 30, and a comes last with 10.
    const HistoryEngine engine({clip("a", 10), clip("b", 30), clip("c", 20, true), clip("d", 30), clip("e", 5, true),
                                clip("f", 20, true)});
    EXPECT_EQ(titles(engine), list({"c", "f", "e", "b", "d", "a"}));
}

TEST(HistoryEngineTest, OperationsKeepEqualKeysInTheirOrder)
{
    HistoryEngine engine({clip("a", 10), clip("b", 10), clip("c", 10), clip("d", 10)});
    // Looks the clip up at the time of the call, because the order changes from step to step. An
    // unknown title gives a null id.
    const auto idOf = [&](const char* title) {
        for (const ClipItem& item : engine.items()) {
            if (item.title == u8(title)) {
                return item.id;
            }
        }
        return QUuid();
    };
    struct Step
    {
        const char* title;
        std::optional<Date> usedAt; // absent: toggle the favourite mark
        std::vector<QString> expected;
    };
    // The steps build on each other. Once c has been marked and unmarked it stays in front of a
    // and b although all three have the date 10, because a change moves a clip no further than its
    // new key demands. In the last step b falls from 11 to 10: it passes d, which still has 11,
    // and stops before c and a.
    const Step steps[] = {
        {"c", 10, list({"a", "b", "c", "d"})},      // unchanged key: stays
        {"c", std::nullopt, list({"c", "a", "b", "d"})},
        {"c", std::nullopt, list({"c", "a", "b", "d"})}, // a stable re-sort keeps it ahead of its equals
        {"b", 11, list({"b", "c", "a", "d"})},
        {"d", 11, list({"b", "d", "c", "a"})},      // after the equal b, which stood before it
        {"b", 10, list({"d", "b", "c", "a"})},      // before the equals that stood after it
    };
    for (const Step& step : steps) {
        if (step.usedAt) {
            engine.markUsed(idOf(step.title), *step.usedAt);
        } else {
            engine.toggleFavorite(idOf(step.title));
        }
        EXPECT_EQ(titles(engine), step.expected) << step.title;
    }
    const QUuid id = engine.ingest(clip("e", 10), 0); // appended after its equals
    EXPECT_EQ(titles(engine), list({"d", "b", "c", "a", "e"}));
    EXPECT_EQ(engine.items().back().id, id);
    // Unknown ids must be ignored without disturbing the order.
    engine.markUsed(QUuid::createUuid(), 99);
    engine.toggleFavorite(QUuid::createUuid());
    EXPECT_EQ(titles(engine), list({"d", "b", "c", "a", "e"}));
}

TEST(HistoryEngineTest, IngestMovesDuplicatesUpAndKeepsTheirIdentity)
{
    ClipItem favorite = clip("same", 5, true);
    favorite.credentialClassification = CredentialClassification{1, false};
    favorite.textFormat = TextContentFormat::json;
    favorite.textFormatVersion = 1;
    HistoryEngine engine({clip("x", 50), favorite, clip("y", 40)});

    struct Case
    {
        std::optional<CredentialClassification> credential;
        std::optional<TextContentFormat> format;
        std::optional<int64_t> formatVersion;
        CredentialClassification expectedCredential;
        std::optional<TextContentFormat> expectedFormat;
    };
    // The cases run on one engine, so each starts from what the last one left. Version 0 or a
    // missing version leaves the stored value alone: the first case keeps both the verdict and
    // json. In the second the verdict has version 1 and replaces the old one, while yaml comes
    // without a version and is dropped.
    const Case cases[] = {
        {CredentialClassification{0, true}, TextContentFormat::sql, 0, {1, false}, TextContentFormat::json},
        {CredentialClassification{1, true}, TextContentFormat::yaml, std::nullopt, {1, true}, TextContentFormat::json},
        {std::nullopt, std::nullopt, 1, {1, true}, std::nullopt}, // version 1 replaces, also with no format
        {CredentialClassification{1, false}, TextContentFormat::shell, 1, {1, false}, TextContentFormat::shell},
    };
    Date when = 100;
    for (const Case& c : cases) {
        ClipItem copy = clip("same", when);
        // A different title shows that the stored clip survives and the incoming copy only
        // supplies its date and the versioned findings.
        copy.title = u8("other title");
        copy.credentialClassification = c.credential;
        copy.textFormat = c.format;
        copy.textFormatVersion = c.formatVersion;
        // The limit of 10 lies above the three clips held here, so pruning plays no part.
        const QUuid id = engine.ingest(copy, 10);
        EXPECT_EQ(id, favorite.id);
        ASSERT_EQ(engine.items().size(), 3u);
        const ClipItem& kept = engine.items()[0];
        EXPECT_EQ(kept.id, favorite.id);
        EXPECT_EQ(kept.title, u8("same"));
        EXPECT_TRUE(kept.isFavorite);
        EXPECT_EQ(kept.lastUsedAt, when);
        EXPECT_EQ(kept.credentialClassification, c.expectedCredential);
        EXPECT_EQ(kept.textFormat, c.expectedFormat);
        EXPECT_EQ(kept.textFormatVersion, 1);
        when += 1;
    }
    // An earlier date is taken too, and moves the clip down.
    (void)engine.ingest(clip("x", 1), 0);
    // x falls from 50 to 1 and so passes y, which has 40. The date of use is overwritten, not
    // raised to the larger of the two.
    EXPECT_EQ(titles(engine), list({"same", "y", "x"}));
    EXPECT_EQ(engine.items()[2].lastUsedAt, 1);
}

TEST(HistoryEngineTest, PruningNeverRemovesFavourites)
{
    struct Case
    {
        int64_t limit;
        std::vector<QString> expected;
    };
    // Zero and negative limits mean no limit. Favourites count towards a limit but are not removed
    // by it: with 5, three favourites leave room for two others, new at 40 and a at 30. With 3
    // there is no room left, so the clip just ingested is pruned at once, and with 2 the history
    // stays larger than its limit.
    const Case cases[] = {
        {0, list({"f1", "f2", "f3", "new", "a", "b", "c"})},
        {-3, list({"f1", "f2", "f3", "new", "a", "b", "c"})},
        {5, list({"f1", "f2", "f3", "new", "a"})},
        {3, list({"f1", "f2", "f3"})},
        {2, list({"f1", "f2", "f3"})},
    };
    for (const Case& c : cases) {
        HistoryEngine engine({clip("a", 30), clip("f1", 3, true), clip("b", 20), clip("f2", 2, true), clip("c", 10),
                              clip("f3", 1, true)});
        const ClipItem fresh = clip("new", 40);
        const QUuid id = engine.ingest(fresh, c.limit);
        EXPECT_EQ(id, fresh.id) << c.limit; // returned even when pruning removed it
        EXPECT_EQ(titles(engine), c.expected) << c.limit;
    }
}

// A limit applied on its own (a lowered limit, the end of an import) prunes as ingesting does: the
// favourites stay, the least recently used others go, and the pruned ids are told.
TEST(HistoryEngineTest, ApplyingALimitPrunesTheLeastRecentlyUsedNonFavourites)
{
    struct Case
    {
        int64_t limit;
        std::vector<QString> kept;
        std::vector<QString> pruned;
    };
    // With two favourites, a limit of 3 leaves one place, which a takes as the latest. The pruned
    // ids are reported in list order, so b comes before c. A limit of 1 is below the number of
    // favourites and leaves no place for others.
    const Case cases[] = {
        {0, list({"f1", "f2", "a", "b", "c"}), {}},
        {-1, list({"f1", "f2", "a", "b", "c"}), {}},
        {5, list({"f1", "f2", "a", "b", "c"}), {}},
        {4, list({"f1", "f2", "a", "b"}), list({"c"})},
        {3, list({"f1", "f2", "a"}), list({"b", "c"})},
        {1, list({"f1", "f2"}), list({"a", "b", "c"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // Kept beside the engine because pruned clips are gone from it, and only their ids come
        // back; the titles are looked up here.
        const std::vector<ClipItem> clips{clip("b", 20), clip("f1", 3, true), clip("c", 10), clip("a", 30),
                                          clip("f2", 2, true)};
        HistoryEngine engine(clips);
        std::vector<QUuid> pruned;
        engine.applyLimit(c.limit, &pruned);
        EXPECT_EQ(titles(engine), c.kept);
        std::vector<QString> prunedTitles;
        for (const QUuid& id : pruned) {
            const auto found = std::find_if(clips.begin(), clips.end(), [&](const ClipItem& x) { return x.id == id; });
            // Must stop the test before the iterator is dereferenced, since an unknown id would
            // leave it at the end.
            ASSERT_NE(found, clips.end());
            prunedTitles.push_back(found->title);
        }
        EXPECT_EQ(prunedTitles, c.pruned);
    }
}

TEST(HistoryEngineTest, DeleteClearAndExpiry)
{
    ClipItem twin = clip("twin", 20);
    ClipItem twinAgain = clip("twin again", 15);
    // Gives two clips with different contents the same id, so that deleting by id has to remove
    // both and not stop at the first.
    twinAgain.id = twin.id;
    const std::vector<ClipItem> items = {clip("old", 1), twin, twinAgain, clip("fav", -1000, true), clip("new", 30)};

    HistoryEngine deleting(items);
    deleting.deleteClip(twin.id);
    EXPECT_EQ(titles(deleting), list({"fav", "new", "old"}));
    deleting.deleteClip(QUuid::createUuid());
    EXPECT_EQ(deleting.items().size(), 3u);

    HistoryEngine clearing(items);
    // With true the favourites stay; with false they go as well.
    clearing.clear(true);
    EXPECT_EQ(titles(clearing), list({"fav"}));
    clearing.clear(false);
    EXPECT_TRUE(clearing.items().empty());

    HistoryEngine expiring(items);
    // "twin again" was used at exactly 15 and stays, while "old" at 1 goes.
    expiring.removeExpired(15); // strictly earlier only; favourites never
    EXPECT_EQ(titles(expiring), list({"fav", "new", "twin", "twin again"}));
}

TEST(HistoryEngineTest, RetentionCountsCalendarDaysAcrossDaylightSaving)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Summer time starts at 02:00 on 29 March 2026: that day has 23 hours.
    const Date now = dateIn(berlin, 2026, 3, 29, 12, 0) + 0.25;
    const Date cutOff = dateIn(berlin, 2026, 3, 28, 12, 0) + 0.25;
    // Checks the zone data before the engine is tested: if the two noons were not 23 hours apart,
    // the cases below would say nothing about daylight saving.
    ASSERT_DOUBLE_EQ(now - cutOff, 23 * 3600.0);
    struct Case
    {
        int64_t days;
        std::vector<QString> expected;
    };
    // One day back means noon on the 28th, 23 hours earlier, so a clip of 24 hours ago is already
    // an hour too old. Two days back moves the cut-off to noon on the 27th and keeps it. Zero and
    // negative numbers turn retention off, and the largest integer must neither overflow nor
    // remove anything.
    const Case cases[] = {
        {0, list({"fav", "fresh", "at cut-off", "before cut-off", "24 hours ago", "ancient"})},
        {-1, list({"fav", "fresh", "at cut-off", "before cut-off", "24 hours ago", "ancient"})},
        {1, list({"fav", "fresh", "at cut-off"})},
        {2, list({"fav", "fresh", "at cut-off", "before cut-off", "24 hours ago"})},
        {std::numeric_limits<int64_t>::max(), list({"fav", "fresh", "at cut-off", "before cut-off", "24 hours ago", "ancient"})},
    };
    for (const Case& c : cases) {
        HistoryEngine engine({clip("fresh", now - 60), clip("at cut-off", cutOff), clip("before cut-off", cutOff - 0.001),
                              clip("24 hours ago", now - 24 * 3600.0), clip("ancient", now - 5 * 86400.0),
                              clip("fav", now - 1e9, true)});
        engine.applyRetention(c.days, now, berlin);
        EXPECT_EQ(titles(engine), c.expected) << c.days;
    }

    // 02:30 on the next day: 29 March skipped from 02:00 to 03:00, so the cut-off one day back
    // counts 02:30 with the winter offset, which is 03:30 summer time.
    const Date afterChange = dateIn(berlin, 2026, 3, 30, 2, 30) + 0.25;
    const Date skippedCutOff = dateIn(berlin, 2026, 3, 29, 3, 30) + 0.25;
    ASSERT_DOUBLE_EQ(afterChange - skippedCutOff, 23 * 3600.0);
    struct SkippedCase
    {
        int64_t days;
        std::vector<QString> expected;
    };
    // One day back gives 03:30 on the 29th, and a clip at exactly that moment stays. Two days back
    // gives 02:30 on the 28th, a time that exists, so all three clips are young enough.
    const SkippedCase skippedCases[] = {
        {1, list({"at cut-off"})},
        {2, list({"at cut-off", "just before", "01:00 that day"})},
    };
    for (const SkippedCase& c : skippedCases) {
        HistoryEngine engine({clip("at cut-off", skippedCutOff), clip("just before", skippedCutOff - 0.001),
                              clip("01:00 that day", dateIn(berlin, 2026, 3, 29, 1, 0))});
        engine.applyRetention(c.days, afterChange, berlin);
        EXPECT_EQ(titles(engine), c.expected) << c.days;
    }

    // Samoa skipped 30 December 2011 whole (UTC-10 to UTC+14 at the end of the 29th). One day
    // before noon on the 31st is that lost day, which ends where the 31st begins: at the change.
    const QTimeZone apia("Pacific/Apia");
    ASSERT_TRUE(apia.isValid());
    const Date noonAfterSkip = dateIn(apia, 2011, 12, 31, 12, 0) + 0.25;
    const Date startOf31st = dateIn(apia, 2011, 12, 31, 0, 0);
    ASSERT_DOUBLE_EQ(noonAfterSkip - startOf31st, 12 * 3600.0 + 0.25);
    ASSERT_DOUBLE_EQ(startOf31st - dateIn(apia, 2011, 12, 29, 12, 0), 12 * 3600.0);
    // One day back falls on the lost 30th, so the cut-off is the first moment of the 31st, without
    // the quarter second. Two days back is noon on the 29th, only 24 hours before noon on the
    // 31st, and the clip at exactly that time stays. Three days back reaches noon on the 28th.
    const SkippedCase skippedDayCases[] = {
        {1, list({"an hour ago", "at the change"})},
        {2, list({"an hour ago", "at the change", "just before the change", "noon on the 29th"})},
        {3, list({"an hour ago", "at the change", "just before the change", "noon on the 29th", "noon on the 28th"})},
    };
    for (const SkippedCase& c : skippedDayCases) {
        HistoryEngine engine({clip("an hour ago", noonAfterSkip - 3600), clip("at the change", startOf31st),
                              clip("just before the change", startOf31st - 0.001),
                              clip("noon on the 29th", dateIn(apia, 2011, 12, 29, 12, 0) + 0.25),
                              clip("noon on the 28th", dateIn(apia, 2011, 12, 28, 12, 0) + 0.25)});
        engine.applyRetention(c.days, noonAfterSkip, apia);
        EXPECT_EQ(titles(engine), c.expected) << "Apia, " << c.days << " days";
    }
}

TEST(HistoryEngineTest, RecognitionWriteBack)
{
    ClipItem image = clip("image", 10, false, ClipKind::image);
    const ClipItem text = clip("text", 9);
    HistoryEngine engine({image, text});
    const QString hash = image.contentHash;

    struct Case
    {
        QUuid id;
        QString hash;
        std::optional<QString> text;
        QStringList payloads;
        int64_t version;
        bool failed;
        bool changed;
        const char* why;
    };
    // The result tells whether the stored clip changed, and the cases build on each other. The
    // first write stores one payload, because " code " is trimmed and then equals "code"; sending
    // plain "code" afterwards is therefore no change. A new version or a new failure mark alone is
    // a change. The content hash must match, so a late result for other content is dropped.
    const Case cases[] = {
        {text.id, text.contentHash, u8("t"), {}, 2, false, false, "not an image"},
        {image.id, QString(64, u'f'), u8("t"), {}, 2, false, false, "stale content hash"},
        {QUuid::createUuid(), hash, u8("t"), {}, 2, false, false, "unknown id"},
        {image.id, hash, u8("Total"), {u8(" code "), u8("code")}, 2, false, true, "first result"},
        {image.id, hash, u8("Total"), {u8("code")}, 2, false, false, "same values again"},
        {image.id, hash, u8("Total"), {u8("code")}, 3, false, true, "new version"},
        {image.id, hash, u8("Total"), {u8("code")}, 3, true, true, "failed"},
        {image.id, hash, std::nullopt, {u8(" "), u8("")}, 3, false, true, "payloads normalize to nothing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine.applyImageRecognition(c.id, c.hash, c.text, c.payloads, c.version, c.failed), c.changed)
            << c.why;
    }
    const ClipItem& stored = engine.items()[0];
    EXPECT_EQ(stored.recognizedText, std::nullopt);
    EXPECT_EQ(stored.recognizedCodePayloads, std::nullopt); // absent, not an empty list
    EXPECT_EQ(stored.textRecognitionVersion, 3);
    EXPECT_EQ(stored.textRecognitionFailed, std::nullopt); // never a stored false
    EXPECT_EQ(engine.items()[1], text);

    // The stored version is 3 at this point, and a result with version 2 is still taken: the
    // version need not rise.
    EXPECT_TRUE(engine.applyRecognizedText(image.id, hash, u8("Invoice"), 2));
    EXPECT_FALSE(engine.applyRecognizedText(image.id, hash, u8("Invoice"), 2));
    EXPECT_TRUE(engine.applyImageRecognition(image.id, hash, u8("Invoice"), {}, 2, true));
    EXPECT_EQ(engine.items()[0].textRecognitionFailed, true);
    EXPECT_EQ(engine.items()[0].title, u8("image")); // nothing else changes
}

TEST(HistoryEngineTest, FilterByKindsAndQuerySeesWriteBacks)
{
    // Case and accent folding depend on the locale, so it is fixed here and the results do not
    // follow the machine's settings.
    const SearchFolding::ScopedLocale english(icu::Locale("en", "US"));
    ClipItem image = clip("screenshot", 10, false, ClipKind::image);
    HistoryEngine engine({clip("Caf\xC3\xA9 menu", 30), clip("https://example.com", 20, false, ClipKind::link), image,
                          clip("#ffffff", 5, true, ClipKind::color)});
    struct Case
    {
        const char* query;
        std::set<ClipKind> kinds;
        std::vector<QString> expected;
    };
    // An empty set of kinds admits all kinds, and an empty query admits all texts; otherwise both
    // must match. "e -menu" asks for an "e" and excludes "menu", which drops the first clip
    // although it contains an "e".
    const Case cases[] = {
        {"", {}, list({"#ffffff", "Caf\xC3\xA9 menu", "https://example.com", "screenshot"})},
        {"CAFE", {}, list({"Caf\xC3\xA9 menu"})},
        {"", {ClipKind::link, ClipKind::color}, list({"#ffffff", "https://example.com"})},
        {"example", {ClipKind::text}, {}},
        {"e -menu", {}, list({"https://example.com", "screenshot"})},
        {"invoice", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titles(engine.filtered(QString::fromUtf8(c.query), c.kinds)), c.expected) << c.query;
    }
    // Recognized text written back is found by the next search (the cached search text is renewed).
    ASSERT_TRUE(engine.applyRecognizedText(image.id, image.contentHash, u8("Invoice 42"), 2));
    EXPECT_EQ(titles(engine.filtered(u"invoice", {})), list({"screenshot"}));
    // So is a changed locale.
    {
        const SearchFolding::ScopedLocale turkish(icu::Locale("tr", "TR"));
        EXPECT_EQ(titles(engine.filtered(u"INVOICE", {})), std::vector<QString>{});
    }
    // The English locale is back once the inner scope ends, and the search text made for Turkish
    // must not be reused.
    EXPECT_EQ(titles(engine.filtered(u"INVOICE", {})), list({"screenshot"}));
    EXPECT_TRUE(HistoryEngine().filtered(u"x", {}).empty());
}

TEST(HistoryEngineTest, CopiesAreIndependent)
{
    HistoryEngine original({clip("a", 1), clip("b", 2)});
    HistoryEngine copy = original;
    // Clearing the copy must leave the original its clips, and the later ingest into the original
    // must not reach the copy.
    copy.clear(false);
    (void)original.ingest(clip("c", 3), 0);
    EXPECT_EQ(titles(original), list({"c", "b", "a"}));
    EXPECT_TRUE(copy.items().empty());
    copy = original;
    EXPECT_EQ(copy.items().toVector(), original.items().toVector());
}

// The engine inserts and moves clips in place; a plain model that appends and re-sorts the whole
// list with a stable sort after every change must give the same lists.
TEST(HistoryEngineTest, InPlaceUpdatesEqualAStableResortOfTheWholeList)
{
    std::vector<ClipItem> model;
    HistoryEngine engine;
    // A fixed seed gives the same numbers on a new run of the same build, so a failing step can be
    // reached again.
    uint32_t seed = 12345;
    const auto next = [&](uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        // The lowest bit of this generator merely alternates, so the low eight bits are dropped
        // before the remainder is taken. The bound must not be zero, which is why the callers
        // check for an empty model first.
        return (seed >> 8) % bound;
    };
    const char* contents[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (int step = 0; step < 600; ++step) {
        const Date when = next(4); // few distinct dates: many ties
        switch (next(3)) {
        case 0: {
            ClipItem item = clip(contents[next(8)], when, next(5) == 0);
            // Ranges from -1 to 5, so runs without a limit mix with tight ones. With only eight
            // different contents the list never holds more than eight clips.
            const int64_t limit = static_cast<int64_t>(next(7)) - 1;
            const auto found = std::find_if(model.begin(), model.end(),
                                            [&](const ClipItem& c) { return c.contentHash == item.contentHash; });
            if (found != model.end()) {
                // A duplicate keeps its id and favourite mark and takes only the new date. It is
                // appended at the end, so the stable sort puts it behind its equals, whereas
                // marking a clip as used below changes it in place and lets it keep its position
                // among them.
                ClipItem kept = *found;
                model.erase(found);
                kept.lastUsedAt = when;
                model.push_back(kept);
            } else {
                model.push_back(item);
            }
            HistoryOrder::sort(model);
            if (limit > 0) {
                std::vector<ClipItem> favorites, others;
                for (const ClipItem& c : model) {
                    (c.isFavorite ? favorites : others).push_back(c);
                }
                // The maximum must come before the conversion to an unsigned type: with a limit of
                // 2 and three favourites the difference is -1, which would turn into a huge number
                // and keep everything.
                const auto keep = std::max<int64_t>(0, limit - static_cast<int64_t>(favorites.size()));
                // The minimum lets the list shrink but not grow, as a larger size would add empty
                // clips.
                others.resize(std::min<size_t>(others.size(), static_cast<size_t>(keep)));
                model = favorites;
                model.insert(model.end(), others.begin(), others.end());
                HistoryOrder::sort(model);
            }
            (void)engine.ingest(item, limit);
            break;
        }
        case 1:
            if (!model.empty()) {
                ClipItem& target = model[next(static_cast<uint32_t>(model.size()))];
                target.lastUsedAt = when;
                // The engine must be called before the model is sorted: the reference names a slot
                // in the vector, and after sorting another clip may stand there.
                engine.markUsed(target.id, when);
                HistoryOrder::sort(model);
            }
            break;
        default:
            if (!model.empty()) {
                ClipItem& target = model[next(static_cast<uint32_t>(model.size()))];
                target.isFavorite = !target.isFavorite;
                engine.toggleFavorite(target.id);
                HistoryOrder::sort(model);
            }
            break;
        }
        // Compares whole clips after each step and stops at the first difference, since later
        // steps would only carry it on.
        ASSERT_EQ(engine.items().toVector(), model) << "step " << step;
    }
}
