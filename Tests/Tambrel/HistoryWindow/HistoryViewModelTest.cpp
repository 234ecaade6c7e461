/*
 * Exercises the model behind the history window: which clips a filter admits, what is listed and
 * selected after the query, the filter or the store changes, and when the model counts as
 * searching. A test fills the store, changes an input and waits with settle() or
 * waitWhileSearching() before it reads the outputs, because results land later than the change.
 * Where a test reads before waiting, it pins what holds while a search is still pending. Expected
 * lists are either written out with the newest clip first or read from the store's own items. The
 * table tests run their cases in order on one model, so a case starts from the state the previous
 * one left.
 */
#include "HistoryWindow/HistoryViewModel.h"

#include "TestSupport/HistoryWindowTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tambrel {
namespace {

using testing::clipOfKind;
using testing::credentialClip;
using testing::HistoryModelFixture;
using testing::savedLogin;
using testing::textClip;

std::vector<QString> titles(const HistoryClipList& clips)
{
    std::vector<QString> result;
    for (size_t index = 0; index < clips.size(); ++index) {
        result.push_back(clips[index].title);
    }
    return result;
}

// The protected base supplies the store, the model and the waiting helpers, so test bodies use
// them without a qualifier.
class HistoryViewModelTest : public ::testing::Test, protected HistoryModelFixture
{
protected:
    // Asks the model for the item instead of looking for selectedID() among the visible rows, so
    // it also answers while a search is pending and nothing is listed yet.
    QString selectedTitle()
    {
        const std::optional<ClipItem> item = model().selectedItem();
        return item ? item->title : QStringLiteral("<none>");
    }
};

TEST(HistoryFilterTest, RawValuesRoundTripAndAdmitKinds)
{
    for (const HistoryFilter filter : HistoryFilters::allCases) {
        EXPECT_EQ(HistoryFilters::fromRawValue(HistoryFilters::rawValue(filter)), filter);
    }
    EXPECT_EQ(HistoryFilters::rawValue(HistoryFilter::passwordManager), QStringLiteral("Password Manager"));
    // The lookup takes raw values only: the enumerator's own spelling is not one of them.
    EXPECT_FALSE(HistoryFilters::fromRawValue(u"all"));
    EXPECT_FALSE(HistoryFilters::fromRawValue(u""));

    struct Case
    {
        HistoryFilter filter;
        ClipKind kind;
        bool admitted;
    };
    // Text takes in plain text, rich text and colours but leaves links to their own filter. A text
    // clip without a classification passes neither the password manager filter nor the credentials
    // filter.
    const Case cases[] = {
        {HistoryFilter::all, ClipKind::file, true},
        {HistoryFilter::text, ClipKind::text, true},
        {HistoryFilter::text, ClipKind::richText, true},
        {HistoryFilter::text, ClipKind::color, true},
        {HistoryFilter::text, ClipKind::link, false},
        {HistoryFilter::links, ClipKind::link, true},
        {HistoryFilter::images, ClipKind::image, true},
        {HistoryFilter::images, ClipKind::file, false},
        {HistoryFilter::files, ClipKind::file, true},
        {HistoryFilter::passwordManager, ClipKind::text, false},
        {HistoryFilter::credentials, ClipKind::text, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryFilters::includes(c.filter, clipOfKind(c.kind, QStringLiteral("x"))), c.admitted)
            << HistoryFilters::rawValue(c.filter).toStdString() << " " << int(c.kind);
    }
    // Credentials go by the classification alone, whatever the kind; none means no.
    ClipItem link = clipOfKind(ClipKind::link, QStringLiteral("https://x.example"));
    EXPECT_FALSE(HistoryFilters::includes(HistoryFilter::credentials, link));
    link.credentialClassification = CredentialClassification{1, true};
    EXPECT_TRUE(HistoryFilters::includes(HistoryFilter::credentials, link));
}

TEST_F(HistoryViewModelTest, EmptyHistoryHasNoRowsNoSelectionAndIgnoresMoves)
{
    settle();
    EXPECT_TRUE(model().visibleItems().empty());
    EXPECT_TRUE(model().visibleEntries().empty());
    EXPECT_FALSE(model().selectedID());
    EXPECT_FALSE(model().selectedItem());
    model().moveSelection(1);
    // With no rows there is nothing to move to, and such a move is not counted. In a list with
    // rows, even a move that stays on its row is counted.
    EXPECT_EQ(model().selectionNavigationSequence(), 0);
}

// The panel's model is made when the panel first opens: until its first search lands it says it is
// searching (its empty outputs are not the history's), Return still finds the first clip, and that
// search waits for no typing pause.
TEST_F(HistoryViewModelTest, UntilTheFirstSearchLandsTheModelIsSearchingAndReturnFindsTheFirstClip)
{
    add({textClip(QStringLiteral("alpha"), 1), textClip(QStringLiteral("beta"), 2)});
    model();
    EXPECT_TRUE(model().visibleItems().empty());
    EXPECT_TRUE(model().isSearching());
    EXPECT_EQ(selectedTitle(), QStringLiteral("beta"));
    ASSERT_TRUE(waitWhileSearching());
    EXPECT_EQ(titles(model().visibleItems()),
              (std::vector<QString>{QStringLiteral("beta"), QStringLiteral("alpha")}));
    EXPECT_EQ(selectedTitle(), QStringLiteral("beta"));
}

// isSearching() is what tests and the test run's report wait on: it holds from any change of the
// inputs until the outputs for them are applied, the typing pause included. Reopening the panel
// (resetInteraction) searches the whole history at once.
TEST_F(HistoryViewModelTest, SearchingHoldsUntilTheOutputsBelongToTheLiveInputs)
{
    add({textClip(QStringLiteral("apple pie"), 1), textClip(QStringLiteral("banana"), 2)});
    settle();
    ASSERT_FALSE(model().isSearching());

    model().setQuery(QStringLiteral("zzz"));
    EXPECT_TRUE(model().isSearching()) << "within the typing pause";
    // One round of event handling must not end the search, since the typing pause is still
    // running.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model().isSearching());
    settle();
    EXPECT_FALSE(model().isSearching());
    EXPECT_TRUE(model().visibleItems().empty());

    model().setFilter(HistoryFilter::text);
    EXPECT_TRUE(model().isSearching());
    ASSERT_TRUE(waitWhileSearching());
    EXPECT_EQ(model().appliedFilter(), HistoryFilter::text);

    model().resetInteraction();
    EXPECT_TRUE(model().isSearching());
    ASSERT_TRUE(waitWhileSearching()) << "reopening waits for no typing pause";
    // The reset dropped both the query and the Text filter, so the outputs that land belong to an
    // empty query and show both clips again.
    EXPECT_EQ(model().appliedQuery(), QString());
    EXPECT_EQ(titles(model().visibleItems()),
              (std::vector<QString>{QStringLiteral("banana"), QStringLiteral("apple pie")}));
    EXPECT_EQ(selectedTitle(), QStringLiteral("banana"));

    // Typing and taking it back within the pause leaves the shown outputs current.
    model().setQuery(QStringLiteral("b"));
    model().setQuery(QString());
    // The live query is again the one the shown outputs were made for, so nothing is pending in
    // spite of two changes.
    EXPECT_FALSE(model().isSearching());
}

TEST_F(HistoryViewModelTest, QueryFilterAndReturnBeforeTheSearchLands)
{
    add({textClip(QStringLiteral("apple pie"), 1),
         clipOfKind(ClipKind::link, QStringLiteral("https://apple.example"), 2),
         textClip(QStringLiteral("banana"), 3)});
    settle();
    model().setQuery(QStringLiteral("apple"));
    // Within the debounce: Return means the first clip of the store matching the live query.
    EXPECT_EQ(selectedTitle(), QStringLiteral("https://apple.example"));
    // Both the link and the pie match "apple", and the link is the newer of them. The Text filter
    // rules the link out at once, so Return falls to the pie before any search has run.
    model().setFilter(HistoryFilter::text);
    EXPECT_EQ(selectedTitle(), QStringLiteral("apple pie"));
    settle();
    EXPECT_EQ(titles(model().visibleItems()), std::vector<QString>{QStringLiteral("apple pie")});
    EXPECT_EQ(model().appliedQuery(), QStringLiteral("apple"));
    EXPECT_EQ(model().appliedFilter(), HistoryFilter::text);

    model().setFilter(HistoryFilter::passwordManager);
    settle();
    // The query "apple" is still set, but this filter admits no clips, so nothing is left to
    // select.
    EXPECT_TRUE(model().visibleItems().empty());
    EXPECT_FALSE(model().selectedItem());
}

TEST_F(HistoryViewModelTest, SpacesMatchEverythingAndAddNoPasswordEntries)
{
    add({textClip(QStringLiteral("one"), 1), textClip(QStringLiteral("two"), 2)});
    addLogin(savedLogin(QStringLiteral("GitHub"), QStringLiteral("octo")));
    model().setQuery(QStringLiteral("   "));
    settle();
    // A query of spaces alone counts as no query: both clips stay listed, and the saved login is
    // not looked for.
    EXPECT_EQ(model().visibleItems().size(), 2u);
    EXPECT_EQ(model().passwordSearchResults().count(), 0u);
    EXPECT_FALSE(model().hasActiveSearch());
}

TEST_F(HistoryViewModelTest, LoginsJoinOnlyUnderAllForAQuery)
{
    // Only the first clip contains "github", so the query gives one clip and one login. The
    // login's 15 is later than the clip's 10, which puts it first.
    add({textClip(QStringLiteral("github token notes"), 10), textClip(QStringLiteral("other"), 20)});
    addLogin(savedLogin(QStringLiteral("GitHub"), QStringLiteral("octo"), 15));
    model().setQuery(QStringLiteral("github"));
    settle();
    ASSERT_EQ(model().visibleEntries().size(), 2u);
    EXPECT_EQ(model().passwordSearchResults().records().size(), 1u);
    // Newest first: the login (15) before the clip; the clip's sighting is its last use.
    const HistoryListEntry& first = model().visibleEntries()[0];
    const HistoryListEntry& second = model().visibleEntries()[1];
    const bool loginFirst = first.passwordIndex.has_value();
    EXPECT_TRUE(loginFirst);
    EXPECT_FALSE(second.passwordIndex.has_value());
    EXPECT_EQ(model().visibleItems().size(), 1u);
    // A list entry carries an index for a login, not the login itself; the model turns that index
    // into the search entry, and the record is read from there.
    const HistorySearchEntry* login = model().passwordEntry(loginFirst ? first : second);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->record()->serviceName, QStringLiteral("GitHub"));

    // Text takes the login out of the rows, and going back to All brings it in again without the
    // query being typed anew.
    model().setFilter(HistoryFilter::text);
    settle();
    EXPECT_EQ(model().visibleEntries().size(), 1u);
    EXPECT_EQ(model().passwordSearchResults().count(), 0u);
    model().setFilter(HistoryFilter::all);
    settle();
    EXPECT_EQ(model().visibleEntries().size(), 2u);
}

// The selection stays on a visible clip; a deleted one passes it to its neighbour, as in a list
// view (the next row, else the previous one), while a new query or filter starts at the first row.
TEST_F(HistoryViewModelTest, SelectionStaysOnAVisibleClipAndGoesToItsNeighbourWhenItGoes)
{
    add({textClip(QStringLiteral("a"), 1), textClip(QStringLiteral("b"), 2),
         textClip(QStringLiteral("c"), 3)});
    settle();
    // The rows are c, b, a with c selected, so one step down reaches b.
    model().moveSelection(1);
    EXPECT_EQ(selectedTitle(), QStringLiteral("b"));
    add({textClip(QStringLiteral("d"), 4)});
    settle();
    EXPECT_EQ(selectedTitle(), QStringLiteral("b")); // d, c, b, a
    struct Case
    {
        const char* name;
        std::function<void()> change;
        QString selected; // after the change
    };
    // From d, c, b, a with b selected: deleting b selects a, the next row. Deleting a, now the
    // last row, selects c before it. Deleting d, above c, changes nothing for the selection.
    const Case cases[] = {
        {"the selected clip deleted selects the next one",
         [&] { store.deleteItem(idOf(QStringLiteral("b"))); }, QStringLiteral("a")},
        {"the last clip deleted selects the one before it",
         [&] { store.deleteItem(idOf(QStringLiteral("a"))); }, QStringLiteral("c")},
        {"a clip beside the selected one deleted keeps the selection",
         [&] { store.deleteItem(idOf(QStringLiteral("d"))); }, QStringLiteral("c")},
        {"a query that leaves the selected clip out selects the first match",
         [&] {
             // The new clips are settled before the query is set, so c is still selected when the
             // query drops it. Only egg matches, although fig is newer.
             add({textClip(QStringLiteral("egg"), 5), textClip(QStringLiteral("fig"), 6)});
             settle();
             model().setQuery(QStringLiteral("egg"));
         },
         QStringLiteral("egg")},
        {"the only match deleted selects nothing", [&] { store.deleteItem(idOf(QStringLiteral("egg"))); },
         QStringLiteral("<none>")},
    };
    for (const Case& c : cases) {
        c.change();
        settle();
        EXPECT_EQ(selectedTitle(), c.selected) << c.name;
    }
}

TEST_F(HistoryViewModelTest, MovesClampAndAlwaysCount)
{
    add({textClip(QStringLiteral("a"), 1), textClip(QStringLiteral("b"), 2),
         textClip(QStringLiteral("c"), 3)});
    settle();
    struct Case
    {
        int offset;
        QString expected;
    };
    // The rows are c, b, a. One up from c stays on c, one down gives b, five down stops at a, one
    // more stays on a, and one up gives b again.
    const Case cases[] = {{-1, QStringLiteral("c")},
                          {1, QStringLiteral("b")},
                          {5, QStringLiteral("a")},
                          {1, QStringLiteral("a")},
                          {-1, QStringLiteral("b")}};
    int64_t sequence = 0;
    for (const Case& c : cases) {
        model().moveSelection(c.offset);
        EXPECT_EQ(selectedTitle(), c.expected) << c.offset;
        // A move that ends on the row it started from still raises the sequence by one.
        EXPECT_EQ(model().selectionNavigationSequence(), ++sequence);
    }
    // A selection that is not listed counts as the first row.
    model().setSelectedID(QUuid::createUuid());
    // The unknown id is treated as row 0, which is c, so one step down gives b.
    model().moveSelection(1);
    EXPECT_EQ(selectedTitle(), QStringLiteral("b"));
}

TEST_F(HistoryViewModelTest, ABurstOfStoreChangesIsSearchedOnce)
{
    settle();
    int applied = 0;
    // Connected after the first search has landed, so its results are not in the count.
    QObject::connect(&model(), &HistoryViewModel::resultsChanged, [&applied] { ++applied; });
    for (int index = 0; index < 5; ++index) {
        // There is no wait between the additions, so the five store changes arrive while one
        // search is still pending.
        add({textClip(QStringLiteral("clip %1").arg(index), index)});
    }
    EXPECT_TRUE(model().isSearching());
    settle();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(model().visibleItems().size(), 5u);
}

// Every kind of store change reaches the visible clips as the store's own list, in order, while
// the clips a change did not touch stay the very objects the model held before (no copy of the
// history per change).
TEST_F(HistoryViewModelTest, StoreChangesAreAppliedToTheShownClips)
{
    add({textClip(QStringLiteral("a"), 1), textClip(QStringLiteral("b"), 2), textClip(QStringLiteral("c"), 3),
         textClip(QStringLiteral("d"), 4)});
    settle();
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    // The list starts as d, c, b, a. Capturing e with a limit of 4 gives e, d, c, b; copying c
    // again gives c, e, d, b; making b a favourite gives b, c, e, d; using d gives b, d, c, e.
    const Case cases[] = {
        {"capture at the limit prunes the oldest",
         [&] { (void)store.ingest(textClip(QStringLiteral("e"), 5), 4); }},
        {"copying a stored text again moves it up",
         [&] { (void)store.ingest(textClip(QStringLiteral("c"), 6), 0); }},
        {"a favourite moves to the head", [&] { store.toggleFavorite(idOf(QStringLiteral("b"))); }},
        {"use moves a clip below the favourites",
         [&] { store.markUsed(*store.item(idOf(QStringLiteral("d")))); }},
        {"a deletion", [&] { store.deleteItem(idOf(QStringLiteral("e"))); }},
        {"clearing keeps the favourites", [&] { store.clear(true); }},
        {"a capture after clearing", [&] { (void)store.ingest(textClip(QStringLiteral("f"), 7), 0); }},
    };
    for (const Case& c : cases) {
        // These addresses are only compared later and never followed, since the object of a
        // removed clip may be gone by then.
        std::vector<const ClipItem*> before;
        for (size_t index = 0; index < model().visibleItems().size(); ++index) {
            before.push_back(&model().visibleItems()[index]);
        }
        c.change();
        settle();
        std::vector<QString> expected;
        for (const ClipItem& clip : store.engine().items()) {
            expected.push_back(clip.title);
        }
        EXPECT_EQ(titles(model().visibleItems()), expected) << c.name;
        size_t shared = 0;
        for (size_t index = 0; index < model().visibleItems().size(); ++index) {
            shared += std::count(before.begin(), before.end(), &model().visibleItems()[index]);
        }
        // At most one shown clip may be a new object. After the capture of e, four clips are shown
        // and three of them must be the old objects: 3 + 1 covers 4.
        EXPECT_GE(shared + 1, model().visibleItems().size()) << c.name;
    }
}

// With a query typed, each store change reaches the results as the store's clips that the query
// matches, in the store's order, and the selected clip stays selected while it is still shown.
TEST_F(HistoryViewModelTest, StoreChangesUnderAQueryKeepTheMatchesInOrderAndTheSelection)
{
    // Kept in a variable because its id and content hash are needed later, when it gets its
    // recognized text.
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("photo"), 1);
    add({image, textClip(QStringLiteral("fox one"), 2), textClip(QStringLiteral("dog two"), 3),
         textClip(QStringLiteral("fox three"), 4), textClip(QStringLiteral("cat four"), 5)});
    const QString query = QStringLiteral("fox");
    model().setQuery(query);
    settle();
    // The matches are fox three and fox one, in that order, so one step down selects the older of
    // them.
    model().moveSelection(1);
    ASSERT_EQ(selectedTitle(), QStringLiteral("fox one"));
    struct Case
    {
        const char* name;
        std::function<void()> change;
        QString selected; // after the change
    };
    const Case cases[] = {
        {"a capture that matches", [&] { (void)store.ingest(textClip(QStringLiteral("fox five"), 6), 0); },
         QStringLiteral("fox one")},
        {"a capture that does not match",
         [&] { (void)store.ingest(textClip(QStringLiteral("bird six"), 7), 0); }, QStringLiteral("fox one")},
        {"copying a matching text again moves it up",
         [&] { (void)store.ingest(textClip(QStringLiteral("fox three"), 8), 0); }, QStringLiteral("fox one")},
        {"pinning the selected clip moves it to the head",
         [&] { store.toggleFavorite(idOf(QStringLiteral("fox one"))); }, QStringLiteral("fox one")},
        {"a clip that starts to match",
         [&] {
             // The clip matches through its recognized text, not its title, and regardless of
             // case: "Fox seven" answers the query "fox". The engine takes the text first and the
             // store then publishes the id, so the model finds the new text when it looks. A
             // failed ASSERT_TRUE leaves just this lambda, not the whole test.
             ASSERT_TRUE(store.engine().applyRecognizedText(image.id, image.contentHash,
                                                            QStringLiteral("Fox seven"), 2));
             store.publishAndPersist({image.id}, {});
         },
         QStringLiteral("fox one")},
        {"a matching clip removed", [&] { store.deleteItem(idOf(QStringLiteral("fox five"))); },
         QStringLiteral("fox one")},
        {"a capture at the limit prunes the oldest other clip",
         [&] { (void)store.ingest(textClip(QStringLiteral("fox eight"), 9), 5); }, QStringLiteral("fox one")},
        {"the selected clip removed selects the first match",
         [&] { store.deleteItem(idOf(QStringLiteral("fox one"))); }, QStringLiteral("fox eight")},
    };
    for (const Case& c : cases) {
        c.change();
        settle();
        std::vector<QString> expected;
        for (const ClipItem& clip : store.engine().items()) {
            // The expectation asks each stored clip afresh, so results that were updated from
            // earlier ones must equal those of a full search.
            if (clip.matches(query)) {
                expected.push_back(clip.title);
            }
        }
        EXPECT_EQ(titles(model().visibleItems()), expected) << c.name;
        EXPECT_EQ(selectedTitle(), c.selected) << c.name;
    }
}

TEST_F(HistoryViewModelTest, CredentialsNeedAClassification)
{
    add({credentialClip(QStringLiteral("sk-secret"), 1), textClip(QStringLiteral("plain"), 2)});
    model().setFilter(HistoryFilter::credentials);
    settle();
    // The plain clip is the newer one, so it would stand first if the filter let unclassified
    // clips through.
    EXPECT_EQ(titles(model().visibleItems()), std::vector<QString>{QStringLiteral("sk-secret")});
}

TEST_F(HistoryViewModelTest, ActiveSearchFollowsTheActiveQueryAndResetClearsEverything)
{
    add({textClip(QStringLiteral("a"), 1)});
    model().setQuery(QStringLiteral(" x "));
    // The spaces around the x do not matter: something other than white space is left.
    EXPECT_TRUE(model().hasActiveSearch());
    model().setFilter(HistoryFilter::passwordManager);
    // Under this filter the password query is the one that counts, and it is still empty; the " x
    // " typed for the clips no longer makes a search active.
    EXPECT_FALSE(model().hasActiveSearch());
    model().setPasswordQuery(QStringLiteral("\n\t"));
    // A line break and a tab count as blank, just as spaces do.
    EXPECT_FALSE(model().hasActiveSearch());
    model().setPasswordQuery(QStringLiteral("git"));
    EXPECT_TRUE(model().hasActiveSearch());
    model().resetInteraction();
    // The two queries, the filter and the selection are reset by the call itself, so no wait is
    // needed before reading them.
    EXPECT_TRUE(model().query().isEmpty());
    EXPECT_TRUE(model().passwordQuery().isEmpty());
    EXPECT_EQ(model().filter(), HistoryFilter::all);
    EXPECT_FALSE(model().selectedID());
}

TEST_F(HistoryViewModelTest, AFreshShowingSelectsTheFirstClipAgainEvenWithTheQueryAndFilterUnchanged)
{
    add({textClip(QStringLiteral("c"), 1), textClip(QStringLiteral("b"), 2), textClip(QStringLiteral("a"), 3)});
    settle();
    ASSERT_EQ(model().visibleItems().size(), 3u);
    const QUuid first = model().visibleItems()[0].id;
    model().moveSelection(2);
    ASSERT_NE(model().selectedID(), first);

    model().resetInteraction();
    // The query was already empty and the filter already All, so the inputs look unchanged. The
    // selection must still be dropped now, and the search that follows must set it to the first
    // row again.
    EXPECT_FALSE(model().selectedID());
    settle();
    EXPECT_EQ(model().selectedID(), first);
    ASSERT_TRUE(model().selectedItem());
    EXPECT_EQ(model().selectedItem()->id, first);
}

TEST_F(HistoryViewModelTest, ChangedRecognizedTextIsSearchedAfterTheStoreChanges)
{
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("photo"), 1);
    add({image, textClip(QStringLiteral("note"), 2)});
    model().setQuery(QStringLiteral("invoice"));
    settle();
    EXPECT_TRUE(model().visibleItems().empty());
    // The title stays "photo", so only the recognized text can bring the clip into the results for
    // "invoice".
    ASSERT_TRUE(
        store.engine().applyRecognizedText(image.id, image.contentHash, QStringLiteral("Invoice 42"), 2));
    // Names the image as changed once the engine holds its text; published earlier, the clip would
    // be looked at while it still did not match.
    store.publishAndPersist({image.id}, {});
    settle();
    EXPECT_EQ(model().visibleItems().size(), 1u);
}

} // namespace
} // namespace tambrel
