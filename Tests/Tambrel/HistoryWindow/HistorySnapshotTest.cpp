/*
 * Checks that a snapshot of the history, moved on by a described change, reads the same as a plain
 * list given that change. A change names ids to take out and clips to place at positions; a
 * plain-list helper works out the expected result, and HistorySnapshot::next() must agree with it
 * in size, iteration and indexing. Clips are compared as shared pointers, so equality means the
 * same object, not equal contents. The remaining tests cover changes that do not fit the history
 * and the number of chunks after thousands of captures.
 */
#include "HistoryWindow/HistorySnapshot.h"

#include "TestSupport/HistoryWindowTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tambrel {
namespace {

using Clip = HistorySnapshot::Clip;
using Clips = std::vector<Clip>;
using Placed = std::vector<std::pair<size_t, Clip>>;

Clip newClip(int number)
{
    return std::make_shared<const ClipItem>(testing::textClip(QStringLiteral("clip %1").arg(number), number));
}

Clips contents(const HistorySnapshot& snapshot)
{
    Clips clips;
    for (const Clip& clip : snapshot) {
        clips.push_back(clip);
    }
    return clips;
}

// A change to the history as the store reports it: the ids it names and the clips it places.
struct Change
{
    // A clip that moves or is replaced is named here and placed again; one that is named and not
    // placed is gone.
    QSet<QUuid> named;
    Placed placed;
};

// Applies a change to a plain list, the way the next snapshot must read.
Clips applied(const Clips& clips, const Change& change)
{
    Clips kept;
    for (const Clip& clip : clips) {
        if (!change.named.contains(clip->id)) {
            kept.push_back(clip);
        }
    }
    // Positions refer to the list as built so far, after the named clips have left. With
    // placements at 511, 513 and size + 2, the third lands right behind the last clip, because two
    // clips came in before it.
    for (const auto& [position, clip] : change.placed) {
        kept.insert(kept.begin() + std::ptrdiff_t(position), clip);
    }
    return kept;
}

// Each change, applied to a snapshot of a few thousand clips, gives the clips a plain list gives,
// in order and as the same objects; positions find the clips iteration finds.
TEST(HistorySnapshotTest, NextAppliesEachKindOfChange)
{
    int numbers = 0;
    Clips start;
    for (; numbers < 3000; ++numbers) {
        start.push_back(newClip(numbers));
    }
    struct Case
    {
        const char* name;
        std::function<Change(const Clips&)> change;
    };
    const Case cases[] = {
        {"a capture at the head, the oldest pruned",
         [&](const Clips& clips) {
             return Change{{clips.back()->id}, {{0, newClip(numbers++)}}};
         }},
        {"a capture at the head", [&](const Clips&) { return Change{{}, {{0, newClip(numbers++)}}}; }},
        {"a clip used again moves to the head",
         [&](const Clips& clips) {
             // The copy is a new object with the old id, so the pointer comparison shows whether
             // it really took the old one's place.
             return Change{{clips[1700]->id}, {{0, std::make_shared<const ClipItem>(*clips[1700])}}};
         }},
        {"a clip changed in place",
         [&](const Clips& clips) {
             return Change{{clips[600]->id}, {{600, std::make_shared<const ClipItem>(*clips[600])}}};
         }},
        {"a clip deleted in the middle", [&](const Clips& clips) { return Change{{clips[1024]->id}, {}}; }},
        {"clips placed at a chunk's edges and the end",
         [&](const Clips& clips) {
             return Change{{}, {{511, newClip(numbers++)}, {513, newClip(numbers++)}, {clips.size() + 2, newClip(numbers++)}}};
         }},
        {"many clips deleted",
         [&](const Clips& clips) {
             Change change;
             for (size_t index = 3; index < clips.size(); index += 29) {
                 change.named.insert(clips[index]->id);
             }
             return change;
         }},
        {"everything deleted",
         [&](const Clips& clips) {
             Change change;
             for (const Clip& clip : clips) {
                 change.named.insert(clip->id);
             }
             return change;
         }},
        {"a capture into the empty history", [&](const Clips&) { return Change{{}, {{0, newClip(numbers++)}}}; }},
    };
    HistorySnapshot snapshot(start);
    Clips expected = start;
    for (const Case& c : cases) {
        // The cases run on one snapshot, each starting from what the one before left; the last
        // needs the empty history made just before it.
        const Change change = c.change(expected);
        expected = applied(expected, change);
        const std::optional<HistorySnapshot> next = snapshot.next(change.named, change.placed, expected.size());
        ASSERT_TRUE(next) << c.name;
        snapshot = *next;
        EXPECT_EQ(snapshot.size(), expected.size()) << c.name;
        EXPECT_EQ(contents(snapshot), expected) << c.name;
        for (size_t position = 0; position < expected.size(); position += 97) {
            EXPECT_EQ(snapshot[position], expected[position]) << c.name << " at " << position;
        }
    }
}

TEST(HistorySnapshotTest, AChangeThatDoesNotDescribeTheHistoryGivesNone)
{
    const Clips clips = {newClip(1), newClip(2), newClip(3)};
    const HistorySnapshot snapshot(clips);
    // The last argument is the size the history must have afterwards: three clips with nothing
    // named or placed stay 3, not 4, and with one named they are 2, not 3.
    EXPECT_FALSE(snapshot.next({}, {}, 4)) << "a clip the change does not name";
    EXPECT_FALSE(snapshot.next({clips[0]->id}, {}, 3)) << "a clip missing";
    EXPECT_FALSE(snapshot.next({}, {{5, newClip(4)}}, 4)) << "a clip placed past the end";
    // Position 3 in a list of three is the place after its last clip, so this one is an append.
    EXPECT_TRUE(snapshot.next({}, {{3, newClip(4)}}, 4));
}

// A long run of captures at a large history's limit keeps the chunks about their size: none
// shrinks to a few clips and none grows without end.
TEST(HistorySnapshotTest, CapturesAtTheLimitKeepTheChunksInShape)
{
    Clips clips;
    for (int number = 0; number < 5000; ++number) {
        clips.push_back(newClip(number));
    }
    HistorySnapshot snapshot(clips);
    for (int number = 5000; number < 8000; ++number) {
        const Clip last = snapshot[snapshot.size() - 1];
        // One clip leaves at the tail and one enters at the head, so the size stays 5000 through
        // 3000 rounds.
        const std::optional<HistorySnapshot> next =
            snapshot.next({last->id}, {{0, newClip(number)}}, snapshot.size());
        ASSERT_TRUE(next);
        snapshot = *next;
    }
    EXPECT_EQ(snapshot.size(), 5000u);
    // On average a chunk holds at most twice chunkSize clips and, apart from two chunks of slack,
    // at least half of it.
    EXPECT_GE(snapshot.chunkCount(), 5000 / (2 * HistorySnapshot::chunkSize));
    EXPECT_LE(snapshot.chunkCount(), 5000 / (HistorySnapshot::chunkSize / 2) + 2);
}

} // namespace
} // namespace tambrel
