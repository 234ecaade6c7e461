/*
 * Pins down how an imported clip history is merged into an existing one. Small in-memory clips are
 * built with known times and content, passed to the merger, and the resulting list and counts are
 * compared with literal expectations. One test first sends the history through the encrypting
 * codec and back. Whole-list tests cover matching by content, ids, ordering, counting and
 * stopping, while a table of field rules calls the pairwise combine step directly. The tests share
 * no mutable state, so they can run in any order.
 */
#include "Transfer/HistoryTransferMerger.h"

#include "Foundation/UuidText.h"
#include "History/ContentClassifier.h"
#include "Transfer/HistoryTransferCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <vector>

using namespace tambrel;

namespace {

// Builds a consistent text clip: the hash and the byte count both come from the same UTF-8 bytes
// that are stored as its representation. The text doubles as title and preview, so tests can
// identify clips by title. Creation is set 10 before last use, so a clip used at 300 was created
// at 290.
ClipItem textClip(const QString& text, Date lastUsedAt, bool favourite = false)
{
    std::vector<ClipRepresentation> reps{{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}};
    // Hashed before the representations are moved into the clip below, since the local list can't
    // be relied on afterwards.
    const QString hash = ContentClassifier::hash(reps);
    ClipItem clip(UuidText::create(), lastUsedAt - 10, lastUsedAt, ClipKind::text, favourite, text, text,
                  QStringLiteral("Editor"), std::nullopt, hash, text.toUtf8().size(), std::move(reps));
    clip.contentMetadataVersion = 1;
    return clip;
}

// A copy of the clip as another machine might hold it: another id, same content.
ClipItem copyElsewhere(const ClipItem& clip)
{
    // The content hash is copied along with the representations, so the copy still matches the
    // original by content although its id differs.
    ClipItem copy = clip;
    copy.id = UuidText::create();
    return copy;
}

// Duplicate ids collapse in the set, so a set as large as the list proves that the ids are
// distinct.
std::set<QUuid> idsOf(const std::vector<ClipItem>& items)
{
    std::set<QUuid> ids;
    for (const ClipItem& item : items) {
        ids.insert(item.id);
    }
    return ids;
}

} // namespace

TEST(HistoryTransferMergerTest, ImportOfOwnExportChangesNothing)
{
    // Listed in the order the merger produces, favourites first and then latest use first, because
    // the result is later compared with this list element by element.
    std::vector<ClipItem> history{textClip(QStringLiteral("alpha"), 300, true),
                                  textClip(QStringLiteral("beta"), 200),
                                  textClip(QStringLiteral("gamma"), 100)};
    ClipItem image = textClip(QStringLiteral("img"), 150);
    image.kind = ClipKind::image;
    // Adding a second representation outdates the hash and byte count that textClip worked out
    // from the text alone, so both are set again below.
    image.representations.push_back({1, QStringLiteral("public.png"), QByteArray(40, '\x01')});
    image.contentHash = ContentClassifier::hash(image.representations);
    // 3 bytes of "img" plus 40 bytes of image data. Left at 3, the count would be raised to 43
    // when the clip is combined with its copy, and the clip would no longer come out unchanged.
    image.byteCount = 43;
    image.thumbnailData = QByteArray(12, 't');
    image.recognizedText = QStringLiteral("text in the image");
    // Distinct, non-empty payloads survive combining as they are. A repeated payload would be
    // dropped and an empty list would turn into an absent one.
    image.recognizedCodePayloads = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    image.textRecognitionVersion = 2;
    // Has to be true for the clip to come back equal: combining turns a stored false into an
    // absent value, even when both sides agree.
    image.textRecognitionFailed = true;
    image.credentialClassification = CredentialClassification{1, false};
    image.textFormat = TextContentFormat::plain;
    image.textFormatVersion = 1;
    // Index 2 puts the image, last used at 150, between beta at 200 and gamma at 100, which keeps
    // the list sorted.
    history.insert(history.begin() + 2, image);

    // The lowest round count the codec names keeps the password-based key derivation short. The
    // same codec and password serve both directions.
    const HistoryTransferCodec codec(HistoryTransferCodec::minimumPBKDF2Rounds);
    auto file = codec.encode(history, QStringLiteral("export password"), QStringLiteral("1.0"), 400);
    // Fatal on failure, because the next step dereferences the encoded result.
    ASSERT_TRUE(file.ok());
    auto decoded = codec.decode(*file, QStringLiteral("export password"));
    ASSERT_TRUE(decoded.ok()) << decoded.error();

    const HistoryTransferMergeResult result = HistoryTransferMerger::merge(history, decoded->items);
    EXPECT_EQ(result.items, history);
    // The counts are inserted, updated, already present and total. All 4 imported clips meet their
    // own original, and combining two equal clips yields no change.
    EXPECT_EQ(result.report, (HistoryTransferMergeReport{0, 0, 4, 4}));
    EXPECT_EQ(result.report.summary(),
              QStringLiteral("Imported 0 new \u2022 Updated 0 \u2022 Already present 4"));
}

TEST(HistoryTransferMergerTest, CountsEveryImportedClipOnceAndSortsTheResult)
{
    const ClipItem a = textClip(QStringLiteral("a"), 100);
    const ClipItem b = textClip(QStringLiteral("b"), 200);
    // Each variant differs from its source in one respect besides the id, so a row can tell which
    // change makes a known clip count as updated: a later use, a favourite mark, or nothing at
    // all.
    ClipItem usedLater = copyElsewhere(b);
    usedLater.lastUsedAt = 500;
    ClipItem becomesFavourite = copyElsewhere(a);
    becomesFavourite.isFavorite = true;
    const ClipItem fresh = textClip(QStringLiteral("c"), 50);
    const ClipItem freshTwice = copyElsewhere(fresh);
    const ClipItem unchanged = copyElsewhere(b);

    struct Row
    {
        const char* name;
        std::vector<ClipItem> existing;
        std::vector<ClipItem> imported;
        HistoryTransferMergeReport report;
        std::vector<QString> orderOfTitles;
    };
    // In each row inserted, updated and already present add up to the number of imported clips.
    // With the same content twice in one file, the first copy is inserted and the second then
    // matches it, giving 1 + 0 + 1 = 2. The row with nothing new passes its existing clips as a, b
    // and expects b, a, so sorting happens even when no clip changes.
    const Row rows[] = {
        {"into an empty history", {}, {a, b}, {2, 0, 0, 2}, {"b", "a"}},
        {"same content twice in one file", {}, {fresh, freshTwice}, {1, 0, 1, 1}, {"c"}},
        {"known content, nothing new", {a, b}, {unchanged}, {0, 0, 1, 2}, {"b", "a"}},
        {"known content used later moves up", {b, a}, {usedLater}, {0, 1, 0, 2}, {"b", "a"}},
        {"a favourite copy moves among the favourites",
         {b, a},
         {becomesFavourite, fresh},
         {1, 1, 0, 3},
         {"a", "b", "c"}},
        {"empty file", {b, a}, {}, {0, 0, 0, 2}, {"b", "a"}},
    };
    for (const Row& row : rows) {
        const HistoryTransferMergeResult result = HistoryTransferMerger::merge(row.existing, row.imported);
        EXPECT_EQ(result.report, row.report) << row.name;
        EXPECT_EQ(result.report.totalItems, static_cast<int64_t>(result.items.size())) << row.name;
        // Inserted clips alone lengthen the list; an update or a repeat is absorbed by a clip
        // already there. For the favourite row that is 2 existing plus 1 inserted, making 3.
        EXPECT_EQ(result.items.size(), row.existing.size() + static_cast<size_t>(row.report.inserted))
            << row.name;
        std::vector<QString> titles;
        for (const ClipItem& item : result.items) {
            titles.push_back(item.title);
        }
        // Favourites come first and each group runs from latest to earliest use. In the favourite
        // row a leads although it was used at 100 and b at 200, and c follows at 50.
        EXPECT_EQ(titles, row.orderOfTitles) << row.name;
    }
}

TEST(HistoryTransferMergerTest, AMergeNoLongerWaitedForEndsWithNothing)
{
    const std::vector<ClipItem> existing{textClip(QStringLiteral("kept"), 10)};
    // One clip is new and the other is known content with a later use, so the compared results
    // contain both an insertion and an update.
    const std::vector<ClipItem> imported{textClip(QStringLiteral("new"), 20),
                                         textClip(QStringLiteral("kept"), 30)};
    // The overload taking this flag returns an optional, which is empty when the merge was
    // stopped, so a caller can tell a stopped merge from one with an empty result.
    std::atomic<bool> stop = false;
    const auto merged = HistoryTransferMerger::merge(existing, imported, stop);
    ASSERT_TRUE(merged.has_value());
    // Two separate merges can compare equal because an inserted clip whose id is free keeps it. A
    // newly generated id would differ from run to run.
    EXPECT_EQ(*merged, HistoryTransferMerger::merge(existing, imported));
    stop = true;
    // With the flag already set before the call, no partial list is handed back.
    EXPECT_FALSE(HistoryTransferMerger::merge(existing, imported, stop).has_value());
}

TEST(HistoryTransferMergerTest, ReportReadsAsTheImportSummary)
{
    // The fourth figure, the total of 40, does not appear in the text; the other three appear in
    // field order.
    const HistoryTransferMergeReport report{3, 1, 12, 40};
    EXPECT_EQ(report.summary(), QStringLiteral("Imported 3 new \u2022 Updated 1 \u2022 Already present 12"));
}

TEST(HistoryTransferMergerTest, TakenIdOfNewContentGetsAFreshId)
{
    const ClipItem existing = textClip(QStringLiteral("mine"), 100);
    ClipItem other = textClip(QStringLiteral("theirs"), 200);
    // Both imported clips claim the id of the existing one, so the second has to avoid the ids in
    // use after the first was inserted, not just the one present at the start.
    other.id = existing.id;
    ClipItem third = textClip(QStringLiteral("third"), 300);
    third.id = existing.id;

    const HistoryTransferMergeResult result = HistoryTransferMerger::merge({existing}, {other, third});
    EXPECT_EQ(result.report, (HistoryTransferMergeReport{2, 0, 0, 3}));
    ASSERT_EQ(result.items.size(), 3u);
    // Sorting by last use gives third at 300, theirs at 200 and mine at 100, so the existing clip
    // is last and theirs is at index 1.
    EXPECT_EQ(result.items[2], existing); // untouched
    EXPECT_EQ(idsOf(result.items).size(), 3u);
    ClipItem imported = result.items[1];
    EXPECT_NE(imported.id, existing.id);
    EXPECT_FALSE(imported.id.isNull());
    // Putting the claimed id back allows one comparison of the whole clip, which shows that the id
    // was the sole difference.
    imported.id = other.id;
    EXPECT_EQ(imported, other); // every other field kept
}

TEST(HistoryTransferMergerTest, ImportedContentHashIsComputedNotTrusted)
{
    const ClipItem existing = textClip(QStringLiteral("my bank details"), 100, true);

    // A crafted clip that names the existing clip's hash but carries other content is new content.
    ClipItem crafted = textClip(QStringLiteral("attacker text"), 900);
    // Title and preview are made equal too, so a match on either of them, or on the claimed hash,
    // would show up as a wrong report.
    crafted.title = existing.title;
    crafted.preview = existing.preview;
    crafted.contentHash = existing.contentHash;
    HistoryTransferMergeResult result = HistoryTransferMerger::merge({existing}, {crafted});
    EXPECT_EQ(result.report, (HistoryTransferMergeReport{1, 0, 0, 2}));
    ASSERT_EQ(result.items.size(), 2u);
    // The existing clip stays first despite the imported one's later use at 900, because it is a
    // favourite. Full equality also shows that nothing from the imported clip was combined into
    // it.
    EXPECT_EQ(result.items[0], existing);
    EXPECT_EQ(result.items[1].representations, crafted.representations);
    // The stored hash is derived from the clip's own representations and replaces the one it
    // arrived with.
    EXPECT_EQ(result.items[1].contentHash, ContentClassifier::hash(crafted.representations));

    // A copy of known content with a damaged claimed hash is still recognized as that content.
    ClipItem mislabelled = copyElsewhere(existing);
    mislabelled.contentHash = QString(64, u'0');
    result = HistoryTransferMerger::merge({existing}, {mislabelled});
    // Counted as already present, not as updated: the wrong hash on the imported side is not a
    // change to the existing clip.
    EXPECT_EQ(result.report, (HistoryTransferMergeReport{0, 0, 1, 1}));
    EXPECT_EQ(result.items, std::vector<ClipItem>{existing});
}

TEST(HistoryTransferMergerTest, FirstOfTwoExistingClipsWithOneHashIsMergedInto)
{
    ClipItem first = textClip(QStringLiteral("same"), 300);
    // Duplicates that are already in the history are not collapsed by a merge, which is why the
    // total below stays at 2.
    ClipItem second = first;
    second.id = UuidText::create();
    second.lastUsedAt = 200;
    ClipItem imported = copyElsewhere(first);
    imported.isFavorite = true;
    const HistoryTransferMergeResult result = HistoryTransferMerger::merge({first, second}, {imported});
    EXPECT_EQ(result.report, (HistoryTransferMergeReport{0, 1, 0, 2}));
    // Had the second clip been merged into, it would have become the favourite and moved to the
    // front, so the id at index 0 reveals which one was chosen.
    EXPECT_EQ(result.items[0].id, first.id);
    EXPECT_TRUE(result.items[0].isFavorite);
    EXPECT_EQ(result.items[1], second);
}

TEST(HistoryTransferMergerTest, CombinationTakesEachFieldFromTheRicherSide)
{
    // Makes representations of given sizes with consecutive indexes from 0. The sizes set both
    // figures that combining compares: 5, 5, 5 gives 15 bytes in 3 representations.
    const auto reps = [](std::initializer_list<int> sizes) {
        std::vector<ClipRepresentation> list;
        int64_t index = 0;
        for (int size : sizes) {
            list.push_back({index++, QStringLiteral("public.data"), QByteArray(size, 'x')});
        }
        return list;
    };
    using Change = std::function<void(ClipItem & e, ClipItem & i)>;
    using Check = std::function<void(const ClipItem& c, const ClipItem& e, const ClipItem& i)>;
    // A row's change adjusts the existing clip e and the imported clip i before they are combined.
    // Its check then receives the combined clip c together with both adjusted inputs.
    struct Row
    {
        const char* name;
        Change change;
        Check check;
    };
    // Both sides start out equal except for the id, so a row sets just the fields its rule depends
    // on. The lambdas that build representations capture the helper above by reference, which
    // works because the rows live in the same scope.
    const Row rows[] = {
        {"earlier creation, later use",
         [](ClipItem& e, ClipItem& i) {
             // The two times are settled independently: the minimum of 50 and 40 for creation, and
             // the maximum of 60 and 90 for last use. Here both happen to come from the imported
             // side.
             e.createdAt = 50;
             e.lastUsedAt = 60;
             i.createdAt = 40;
             i.lastUsedAt = 90;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.createdAt, 40);
             EXPECT_EQ(c.lastUsedAt, 90);
         }},
        {"identity, kind and hash stay the existing clip's",
         [](ClipItem&, ClipItem& i) {
             // Combining does not compare the hashes of its two arguments; pairing clips by
             // content is the job of the merge that calls it.
             i.kind = ClipKind::richText;
             i.contentHash = QString(64, u'f');
         },
         [](const ClipItem& c, const ClipItem& e, const ClipItem&) {
             EXPECT_EQ(c.id, e.id);
             EXPECT_EQ(c.kind, e.kind);
             EXPECT_EQ(c.contentHash, e.contentHash);
         }},
        {"favourite when the imported copy is", [](ClipItem&, ClipItem& i) { i.isFavorite = true; },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) { EXPECT_TRUE(c.isFavorite); }},
        {"favourite stays when the imported copy is not", [](ClipItem& e, ClipItem&) { e.isFavorite = true; },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) { EXPECT_TRUE(c.isFavorite); }},
        {"empty title and preview are filled",
         [](ClipItem& e, ClipItem& i) {
             e.title.clear();
             e.preview.clear();
             i.title = QStringLiteral("their title");
             i.preview = QStringLiteral("their preview");
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.title, QStringLiteral("their title"));
             EXPECT_EQ(c.preview, QStringLiteral("their preview"));
         }},
        {"a title of spaces is not empty",
         [](ClipItem& e, ClipItem& i) {
             // Emptiness is tested without trimming. The preview is left non-empty on the existing
             // side, so it stays as well.
             e.title = QStringLiteral("  ");
             i.title = QStringLiteral("their title");
             i.preview = QStringLiteral("their preview");
         },
         [](const ClipItem& c, const ClipItem& e, const ClipItem&) {
             EXPECT_EQ(c.title, QStringLiteral("  "));
             EXPECT_EQ(c.preview, e.preview);
         }},
        {"sources: existing when present, else imported",
         [](ClipItem& e, ClipItem& i) {
             // Name and bundle identifier are chosen separately, so the combined clip can carry a
             // name from one side and an identifier from the other.
             e.sourceAppName = QStringLiteral("Mine");
             i.sourceAppName = QStringLiteral("Theirs");
             e.sourceBundleIdentifier = std::nullopt;
             i.sourceBundleIdentifier = QStringLiteral("org.their.app");
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.sourceAppName, QStringLiteral("Mine"));
             EXPECT_EQ(c.sourceBundleIdentifier, QStringLiteral("org.their.app"));
         }},
        {"more bytes of representations win whole",
         [&](ClipItem& e, ClipItem& i) {
             // The lists are not mixed: 20 bytes in one representation replace 15 bytes in three.
             // The count becomes 20 because both claimed counts, 15 and 3, are below the total of
             // the chosen list.
             e.representations = reps({5, 5, 5});
             i.representations = reps({20});
             e.byteCount = 15;
             i.byteCount = 3;
         },
         [&](const ClipItem& c, const ClipItem&, const ClipItem& i) {
             EXPECT_EQ(c.representations, i.representations);
             EXPECT_EQ(c.byteCount, 20); // at least the representations' total
         }},
        {"equal bytes: more representations win",
         [&](ClipItem& e, ClipItem& i) {
             // Both lists hold 10 bytes, so the number of representations decides, 2 against 1.
             // The claimed 99 exceeds that total and is kept.
             e.representations = reps({10});
             i.representations = reps({4, 6});
             e.byteCount = 99;
         },
         [&](const ClipItem& c, const ClipItem&, const ClipItem& i) {
             EXPECT_EQ(c.representations, i.representations);
             EXPECT_EQ(c.byteCount, 99); // the larger claimed count stays
         }},
        {"equal bytes and count: existing list",
         [&](ClipItem& e, ClipItem& i) {
             // With 10 bytes and 2 representations on each side the tie goes to the existing clip,
             // so importing a mere reordering changes nothing.
             e.representations = reps({4, 6});
             i.representations = reps({6, 4});
         },
         [&](const ClipItem& c, const ClipItem& e, const ClipItem&) {
             EXPECT_EQ(c.representations, e.representations);
         }},
        {"larger thumbnail wins",
         [](ClipItem& e, ClipItem& i) {
             // Size in bytes decides, 4 against 3.
             e.thumbnailData = QByteArray(3, 'e');
             i.thumbnailData = QByteArray(4, 'i');
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem& i) {
             EXPECT_EQ(c.thumbnailData, i.thumbnailData);
         }},
        {"equal thumbnails: existing",
         [](ClipItem& e, ClipItem& i) {
             e.thumbnailData = QByteArray(4, 'e');
             i.thumbnailData = QByteArray(4, 'i');
         },
         [](const ClipItem& c, const ClipItem& e, const ClipItem&) {
             EXPECT_EQ(c.thumbnailData, e.thumbnailData);
         }},
        {"a single thumbnail is kept", [](ClipItem&, ClipItem& i) { i.thumbnailData = QByteArray(2, 'i'); },
         [](const ClipItem& c, const ClipItem&, const ClipItem& i) {
             EXPECT_EQ(c.thumbnailData, i.thumbnailData);
         }},
        {"metadata figures: existing when present, else imported",
         [](ClipItem& e, ClipItem& i) {
             // Each figure falls back on its own. Width and height are not treated as a pair: the
             // width of 10 is the existing one and the height of 30 the imported one.
             e.capturedFileSizeBytes = std::nullopt;
             i.capturedFileSizeBytes = 77;
             e.imagePixelWidth = 10;
             i.imagePixelWidth = 20;
             e.imagePixelHeight = std::nullopt;
             i.imagePixelHeight = 30;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.capturedFileSizeBytes, 77);
             EXPECT_EQ(c.imagePixelWidth, 10);
             EXPECT_EQ(c.imagePixelHeight, 30);
         }},
        {"metadata version: an absent one counts lowest",
         [](ClipItem& e, ClipItem& i) {
             // An absent version ranks below 0, so treating absent as 0 would lose the distinction
             // this row checks.
             e.contentMetadataVersion = std::nullopt;
             i.contentMetadataVersion = 0;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) { EXPECT_EQ(c.contentMetadataVersion, 0); }},
        {"classification: equal versions, either flag",
         [](ClipItem& e, ClipItem& i) {
             // On equal versions a true flag on either side is enough.
             e.credentialClassification = CredentialClassification{1, false};
             i.credentialClassification = CredentialClassification{1, true};
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.credentialClassification, (CredentialClassification{1, true}));
         }},
        {"classification: a higher imported version wins whatever its flag",
         [](ClipItem& e, ClipItem& i) {
             // The version is compared before the flag, so a true from version 1 gives way to a
             // false from version 2.
             e.credentialClassification = CredentialClassification{1, true};
             i.credentialClassification = CredentialClassification{2, false};
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.credentialClassification, (CredentialClassification{2, false}));
         }},
        {"classification: a lower imported version is ignored",
         [](ClipItem& e, ClipItem& i) {
             e.credentialClassification = CredentialClassification{2, false};
             i.credentialClassification = CredentialClassification{1, true};
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.credentialClassification, (CredentialClassification{2, false}));
         }},
        {"classification: one side absent",
         [](ClipItem& e, ClipItem& i) {
             e.credentialClassification = std::nullopt;
             i.credentialClassification = CredentialClassification{1, true};
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.credentialClassification, (CredentialClassification{1, true}));
         }},
        {"recognition, equal versions: the longer text in characters",
         [](ClipItem& e, ClipItem& i) {
             e.textRecognitionVersion = 2;
             i.textRecognitionVersion = 2;
             // Each family emoji takes 8 UTF-16 units, so the imported text has a QString size of
             // 16 and would beat these 10 if units were counted. Counted as characters the reader
             // sees, it is 10 against 2.
             e.recognizedText = QStringLiteral("0123456789"); // 10 characters
             i.recognizedText =
                 QStringLiteral("👨‍👩‍👧👨‍👩‍👧"); // 2 characters, many units
         },
         [](const ClipItem& c, const ClipItem& e, const ClipItem&) {
             EXPECT_EQ(c.recognizedText, e.recognizedText);
         }},
        {"recognition, equal versions: 12 characters beat 10",
         [](ClipItem& e, ClipItem& i) {
             e.textRecognitionVersion = 2;
             i.textRecognitionVersion = 2;
             e.recognizedText = QStringLiteral("0123456789");
             i.recognizedText = QStringLiteral("0123456789ab");
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem& i) {
             EXPECT_EQ(c.recognizedText, i.recognizedText);
         }},
        {"recognition: the newer version's text even when shorter",
         [](ClipItem& e, ClipItem& i) {
             // Length matters just between equal versions. Here 3 characters from version 2
             // replace 22 from version 1.
             e.textRecognitionVersion = 1;
             i.textRecognitionVersion = 2;
             e.recognizedText = QStringLiteral("a long old recognition");
             i.recognizedText = QStringLiteral("new");
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem& i) {
             EXPECT_EQ(c.recognizedText, i.recognizedText);
             EXPECT_EQ(c.textRecognitionVersion, 2);
         }},
        {"recognition: the newer side without text keeps the older text",
         [](ClipItem& e, ClipItem& i) {
             // An absent version counts as the older one. Text and version may then come from
             // different sides: the combined clip reports version 3 with text that version did not
             // produce.
             e.textRecognitionVersion = 3;
             i.textRecognitionVersion = std::nullopt;
             e.recognizedText = std::nullopt;
             i.recognizedText = QStringLiteral("older");
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem& i) {
             EXPECT_EQ(c.recognizedText, i.recognizedText);
             EXPECT_EQ(c.textRecognitionVersion, 3);
         }},
        {"code payloads: existing then imported, duplicates dropped",
         [](ClipItem& e, ClipItem& i) {
             // Order of first appearance is kept, and repeats inside one list are dropped as well:
             // a, b, a followed by c, b becomes a, b, c.
             e.recognizedCodePayloads = QStringList{"a", "b", "a"};
             i.recognizedCodePayloads = QStringList{"c", "b"};
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.recognizedCodePayloads, (QStringList{"a", "b", "c"}));
         }},
        {"code payloads: empty lists are stored as absent",
         [](ClipItem& e, ClipItem& i) {
             // The check tests whether the optional holds a value, so an empty list left in place
             // would fail it.
             e.recognizedCodePayloads = QStringList{};
             i.recognizedCodePayloads = std::nullopt;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) { EXPECT_FALSE(c.recognizedCodePayloads); }},
        {"failure flag: the newer side's true",
         [](ClipItem& e, ClipItem& i) {
             e.textRecognitionVersion = 1;
             i.textRecognitionVersion = 2;
             i.textRecognitionFailed = true;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.textRecognitionFailed, true);
         }},
        {"failure flag: the older side's true is dropped",
         [](ClipItem& e, ClipItem& i) {
             // The newer side has no flag, which counts as not failed, so the older failure no
             // longer applies.
             e.textRecognitionVersion = 1;
             e.textRecognitionFailed = true;
             i.textRecognitionVersion = 2;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) { EXPECT_FALSE(c.textRecognitionFailed); }},
        {"failure flag: equal versions need both",
         [](ClipItem& e, ClipItem& i) {
             // On equal versions one success outweighs one failure. That is the opposite of the
             // credential flag, where one true is enough.
             e.textRecognitionVersion = 2;
             i.textRecognitionVersion = 2;
             e.textRecognitionFailed = true;
             i.textRecognitionFailed = false;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) { EXPECT_FALSE(c.textRecognitionFailed); }},
        {"failure flag: a stored false becomes absent",
         [](ClipItem& e, ClipItem& i) {
             e.textRecognitionFailed = false;
             i.textRecognitionFailed = false;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_FALSE(c.textRecognitionFailed.has_value());
         }},
        {"failure flag: equal versions, both true",
         [](ClipItem& e, ClipItem& i) {
             e.textRecognitionVersion = 2;
             i.textRecognitionVersion = 2;
             e.textRecognitionFailed = true;
             i.textRecognitionFailed = true;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.textRecognitionFailed, true);
         }},
        {"text format: a newer imported version wins",
         [](ClipItem& e, ClipItem& i) {
             // As with the other versions, an absent one loses to 1, and here format and version
             // move over together.
             e.textFormat = TextContentFormat::plain;
             e.textFormatVersion = std::nullopt;
             i.textFormat = TextContentFormat::json;
             i.textFormatVersion = 1;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.textFormat, TextContentFormat::json);
             EXPECT_EQ(c.textFormatVersion, 1);
         }},
        {"text format: newer imported version without a format keeps the existing format",
         [](ClipItem& e, ClipItem& i) {
             // The version still rises to 2 although the format stays, so the two can come from
             // different sides.
             e.textFormat = TextContentFormat::sql;
             e.textFormatVersion = 1;
             i.textFormat = std::nullopt;
             i.textFormatVersion = 2;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.textFormat, TextContentFormat::sql);
             EXPECT_EQ(c.textFormatVersion, 2);
         }},
        {"text format: equal versions keep the existing one",
         [](ClipItem& e, ClipItem& i) {
             e.textFormat = TextContentFormat::yaml;
             e.textFormatVersion = 1;
             i.textFormat = TextContentFormat::json;
             i.textFormatVersion = 1;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.textFormat, TextContentFormat::yaml);
             EXPECT_EQ(c.textFormatVersion, 1);
         }},
        {"text format: existing without either takes the imported ones",
         [](ClipItem& e, ClipItem& i) {
             // The versions tie because both are absent, yet the imported format is taken since
             // there is none to keep. A tie favours the existing side when it has a format, as in
             // the row before.
             e.textFormat = std::nullopt;
             e.textFormatVersion = std::nullopt;
             i.textFormat = TextContentFormat::python;
             i.textFormatVersion = std::nullopt;
         },
         [](const ClipItem& c, const ClipItem&, const ClipItem&) {
             EXPECT_EQ(c.textFormat, TextContentFormat::python);
             EXPECT_FALSE(c.textFormatVersion.has_value());
         }},
    };
    for (const Row& row : rows) {
        // Adds the row's name to failures reported inside the check lambdas, which have no access
        // to it themselves.
        SCOPED_TRACE(row.name);
        // Created at 90 and last used at 100, with no favourite mark; a row that leaves these
        // alone has them equal on both sides.
        ClipItem e = textClip(QStringLiteral("shared content"), 100);
        ClipItem i = copyElsewhere(e);
        row.change(e, i);
        // The check reads e and i after combining, so the expectations depend on combine leaving
        // its inputs as they were.
        row.check(HistoryTransferMerger::combine(e, i), e, i);
    }
}
