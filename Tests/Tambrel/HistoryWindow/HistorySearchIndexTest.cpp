/*
 * Checks a search index that is updated step by step against one built afresh, so an entry left
 * over from an earlier snapshot, or lost on the way, shows up as a difference. A table of edits
 * turns one clip list into the next; each result becomes a snapshot given to both indexes, which
 * then answer the same queries. The fresh index is the only source of expected results, so a
 * mistake that both make alike goes unnoticed.
 */
#include "HistoryWindow/HistorySearchIndex.h"

#include "TestSupport/HistoryWindowTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tambrel {
namespace {

using testing::textClip;
using Clips = std::vector<HistoryClipList::Clip>;

HistoryClipList::Clip clip(const QString& text, Date at)
{
    return std::make_shared<const ClipItem>(textClip(text, at));
}

// The source is const and may be shared with earlier snapshots, so the change goes into a copy.
// The result is a new pointer whose fields other than title and preview are the old ones, the date
// included.
HistoryClipList::Clip changed(const HistoryClipList::Clip& from, const QString& text)
{
    ClipItem copy = *from;
    copy.title = text;
    copy.preview = text;
    return std::make_shared<const ClipItem>(std::move(copy));
}

// One index follows a run of snapshots, each made from the last one (sharing its clips as the
// panel's snapshots do, or not); after each, its results are those of an index that saw only that
// snapshot.
TEST(HistorySearchIndexTest, FollowingSnapshotsFindsWhatAFreshIndexFinds)
{
    struct Case
    {
        const char* name;
        // Gets the list the case before left, so the order of the cases matters: the fixed
        // positions below rely on lengths that run 5, 5, 4, 4, 4, 5, 5, 0, 1.
        std::function<Clips(const Clips&)> next;
    };
    const Case cases[] = {
        {"first snapshot",
         [](const Clips&) {
             return Clips{clip(QStringLiteral("red fox"), 5), clip(QStringLiteral("blue dog"), 4),
                          clip(QStringLiteral("red hen"), 3), clip(QStringLiteral("green fox"), 2),
                          clip(QStringLiteral("grey cat"), 1)};
         }},
        {"a capture at the head, the oldest pruned",
         [](Clips clips) {
             clips.insert(clips.begin(), clip(QStringLiteral("brown fox"), 6));
             clips.pop_back();
             return clips;
         }},
        {"a clip in the middle removed",
         [](Clips clips) {
             clips.erase(clips.begin() + 2);
             return clips;
         }},
        {"a clip changed and moved to the head",
         [](Clips clips) {
             // Position 2 is "red hen" by now; as "white owl" it keeps date 3 yet goes ahead of
             // "brown fox" with date 6.
             const HistoryClipList::Clip moved = changed(clips[2], QStringLiteral("white owl"));
             clips.erase(clips.begin() + 2);
             clips.insert(clips.begin(), moved);
             return clips;
         }},
        {"a copy with the same text moved to the end",
         [](Clips clips) {
             const HistoryClipList::Clip moved = changed(clips[0], clips[0]->title);
             clips.erase(clips.begin());
             clips.push_back(moved);
             return clips;
         }},
        {"a shared clip out of its order",
         [](Clips clips) {
             // Brings the last clip to the front, its pointer unchanged: fox, fox, fox, owl
             // becomes owl, fox, fox, fox.
             std::rotate(clips.begin(), clips.end() - 1, clips.end());
             clips.insert(clips.begin() + 1, clip(QStringLiteral("red ant"), 7));
             return clips;
         }},
        {"every clip new", [](const Clips& clips) {
             Clips next;
             for (const auto& each : clips) {
                 next.push_back(changed(each, each->title + QStringLiteral(" again")));
             }
             return next;
         }},
        {"empty", [](const Clips&) { return Clips{}; }},
        {"after empty", [](const Clips&) { return Clips{clip(QStringLiteral("red fox"), 8)}; }},
    };
    // "grey" matches in the first snapshot alone, "owl" only from the fourth on and "again" only
    // in the seventh, so both vanished and new text is asked for.
    const QStringList queries = {QString(), QStringLiteral("fox"), QStringLiteral("red"),
                                 QStringLiteral("owl"), QStringLiteral("grey"), QStringLiteral("again")};
    // Lives outside the loop to carry its state from case to case.
    HistorySearchIndex following;
    Clips clips;
    for (const Case& c : cases) {
        clips = c.next(clips);
        const auto snapshot = std::make_shared<const HistorySnapshot>(clips);
        following.update(snapshot);
        HistorySearchIndex fresh;
        fresh.update(snapshot);
        for (const QString& query : queries) {
            const HistorySearchOutcome expected = fresh.search(query, HistoryFilter::all, {}, {});
            const HistorySearchOutcome actual = following.search(query, HistoryFilter::all, {}, {});
            EXPECT_EQ(actual.clips.clips(), expected.clips.clips()) << c.name << " / " << query.toStdString();
            EXPECT_EQ(following.firstMatch(query, HistoryFilter::all), fresh.firstMatch(query, HistoryFilter::all))
                << c.name << " / " << query.toStdString();
        }
    }
}

} // namespace
} // namespace tambrel
