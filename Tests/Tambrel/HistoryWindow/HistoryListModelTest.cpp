/*
 * Checks the Qt list model that presents the history view model's results as rows. Each test
 * changes the store or the query, lets the change settle, then compares the list's rows with the
 * view model's entries and the announced insertions and removals with the expected numbers. The
 * counts matter because a view keeps its scroll position and selection through row changes but
 * loses them on a reset. The second test adds paging, where the list holds only the head of longer
 * results.
 */
#include "HistoryWindow/HistoryListModel.h"

#include "TestSupport/HistoryWindowTesting.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tambrel {
namespace {

using testing::HistoryModelFixture;
using testing::savedLogin;
using testing::textClip;

// The fixture base supplies the store, the view model and settle(). The two helpers write the
// list's rows and the view model's entries in the same form, so that they can be compared
// directly.
class HistoryListModelTest : public ::testing::Test, protected HistoryModelFixture
{
protected:
    // Reads through rowCount() and DisplayRole as a view does, so only the rows shown so far are
    // included.
    std::vector<QString> rowTitles(const HistoryListModel& list)
    {
        std::vector<QString> titles;
        for (int row = 0; row < list.rowCount(); ++row) {
            titles.push_back(list.data(list.index(row), Qt::DisplayRole).toString());
        }
        return titles;
    }

    // Covers all results, also those beyond the page shown. An entry with a clip index points into
    // visibleItems(); one without is a login and reads as "service, username".
    std::vector<QString> visibleTitles()
    {
        std::vector<QString> titles;
        for (size_t index = 0; index < model().visibleEntries().size(); ++index) {
            const HistoryListEntry& entry = model().visibleEntries()[index];
            const PasswordRecord* login = entry.clipIndex ? nullptr : model().passwordEntry(entry)->record();
            titles.push_back(login ? login->serviceName + QStringLiteral(", ") + login->username
                                   : model().visibleItems()[*entry.clipIndex].title);
        }
        return titles;
    }
};

// Store changes reach the list as the rows they remove and insert, never as a reset; whatever the
// results (another query, logins among the rows), the rows read as the view model's entries.
TEST_F(HistoryListModelTest, StoreChangesMoveRowsAndOtherResultsReset)
{
    add({textClip(QStringLiteral("a"), 1), textClip(QStringLiteral("b"), 2),
         textClip(QStringLiteral("c"), 3)});
    // The first results are in place before the list is built, so the counters below see only the
    // changes under test.
    settle();
    HistoryListModel list(model());
    // Checks at each signal that the model keeps Qt's rules for announced changes, and aborts on
    // the first breach.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // Both ends of the range are included: rows 0 to 2 are 2 - 0 + 1 = 3 rows.
    QObject::connect(&list, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&list, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    struct Case
    {
        const char* name;
        std::function<void()> change;
        int inserted; // -1: not a store change, any way of getting there
        int removed;
    };
    // The cases run in order, each on what the last one left. The capture with a limit of 3 pushes
    // out "a"; using "b" again takes its row out and inserts it further up, hence 1 and 1;
    // deleting "c" leaves "delta" and "b". "echo" comes in while the query is "delta", so no row
    // may move.
    const Case cases[] = {
        {"capture at the limit", [&] { (void)store.ingest(textClip(QStringLiteral("delta"), 4), 3); }, 1, 1},
        {"a clip used again moves up", [&] { store.markUsed(*store.item(idOf(QStringLiteral("b")))); }, 1, 1},
        {"a deletion", [&] { store.deleteItem(idOf(QStringLiteral("c"))); }, 0, 1},
        {"another query", [&] { model().setQuery(QStringLiteral("delta")); }, -1, -1},
        {"a capture the query does not match",
         [&] { (void)store.ingest(textClip(QStringLiteral("echo"), 5), 0); }, 0, 0},
        {"a login joins the rows",
         [&] {
             model().setQuery(QStringLiteral("b"));
             addLogin(savedLogin(QStringLiteral("b bank"), QStringLiteral("me")));
         },
         -1, -1},
    };
    for (const Case& c : cases) {
        resets = inserted = removed = 0;
        c.change();
        settle();
        EXPECT_EQ(rowTitles(list), visibleTitles()) << c.name;
        // Where the results themselves are replaced, only the titles above have to agree.
        if (c.inserted >= 0) {
            EXPECT_EQ(resets, 0) << c.name;
            EXPECT_EQ(inserted, c.inserted) << c.name;
            EXPECT_EQ(removed, c.removed) << c.name;
        }
    }
}

// A long list is shown a page at a time: store changes among the rows shown are announced, those
// further on change the list quietly, the rows shown stay the head of the results, and asking for
// a row further on or scrolling to the end shows more.
TEST_F(HistoryListModelTest, ALongListIsShownAPageAtATime)
{
    // More than two pages, so that rows remain hidden even after the one further page fetched
    // below. The limit of 0 passed to ingest prunes nothing.
    const int count = 2 * HistoryListModel::pageRows + 500;
    for (int index = 0; index < count; ++index) {
        (void)store.ingest(textClip(QStringLiteral("clip %1").arg(index), index), 0);
    }
    settle();
    HistoryListModel list(model());
    EXPECT_EQ(list.rowCount(), HistoryListModel::pageRows);
    EXPECT_TRUE(list.canFetchMore(QModelIndex()));
    // (No model tester here: it fetches every row.)
    int inserted = 0;
    int removed = 0;
    int resets = 0;
    QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&list, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&list, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    // Every change below has to leave this selection alone, also when captures push the clip's row
    // down.
    const QUuid selected = model().visibleItems()[3].id;
    model().setSelectedID(selected);
    // Indexes the view model's full results at the moment of the call, so it can reach clips the
    // list does not show yet.
    const auto visibleAt = [this](size_t index) { return model().visibleItems()[index].id; };
    struct Case
    {
        const char* name;
        std::function<void()> change;
        int inserted;
        int removed;
    };
    // Shared by the capturing cases by reference, so each capture gets a title of its own.
    int next = count;
    // With P for pageRows, the rows shown go from P to P+1, P+2, P+1, P+1, P+2 and, after
    // fetchMore, 2P+2. The indexes count - 100 and count - 50 are 2P+400 and 2P+450, well past the
    // rows shown, so deleting there announces nothing and using a clip there again announces only
    // its arrival at the top.
    const Case cases[] = {
        {"a capture at the head is shown",
         [&] { (void)store.ingest(textClip(QStringLiteral("clip %1").arg(next), next), 0), ++next; }, 1, 0},
        {"a capture at the limit prunes a clip further on",
         [&] {
             (void)store.ingest(textClip(QStringLiteral("clip %1").arg(next), next), int64_t(store.engine().items().size())),
                 ++next;
         },
         1, 0},
        {"a shown clip deleted", [&] { store.deleteItem(visibleAt(20)); }, 0, 1},
        {"a clip further on deleted", [&] { store.deleteItem(visibleAt(size_t(count) - 100)); }, 0, 0},
        {"a clip further on used again moves into the rows shown",
         [&] { store.markUsed(*store.item(visibleAt(size_t(count) - 50))); }, 1, 0},
        {"scrolling to the end shows another page", [&] { list.fetchMore(QModelIndex()); },
         HistoryListModel::pageRows, 0},
    };
    for (const Case& c : cases) {
        inserted = removed = resets = 0;
        const int before = list.rowCount();
        c.change();
        settle();
        EXPECT_EQ(resets, 0) << c.name;
        EXPECT_EQ(inserted, c.inserted) << c.name;
        EXPECT_EQ(list.rowCount(), before + c.inserted - c.removed) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
        std::vector<QString> head = visibleTitles();
        // The view model has more results than the list shows; only as many as there are rows can
        // be compared.
        head.resize(size_t(list.rowCount()));
        EXPECT_EQ(rowTitles(list), head) << c.name;
        EXPECT_EQ(model().selectedID(), selected) << c.name;
    }
    // The cases leave 2P+499 clips with 2P+2 rows shown, so the last fetch brings less than a full
    // page.
    while (list.canFetchMore(QModelIndex())) {
        list.fetchMore(QModelIndex());
    }
    EXPECT_EQ(size_t(list.rowCount()), model().visibleItems().size());

    // Other results start again from the first page; a row further on is shown once asked for.
    model().setQuery(QStringLiteral("clip -9"));
    settle();
    // Makes sure that results exist beyond the row asked for before they are indexed, and that
    // this row is not shown yet.
    ASSERT_LT(size_t(list.rowCount()) + 200, model().visibleItems().size());
    const int farRow = list.rowCount() + 200;
    const QUuid far = visibleAt(size_t(farRow));
    // The row returned has to exist in the list, so asking for a clip further on first extends the
    // rows shown past it. The next check sees this in the row count.
    EXPECT_EQ(list.rowOfClip(far), farRow);
    ASSERT_GT(list.rowCount(), farRow);
    EXPECT_EQ(list.clipAt(farRow)->id, far);
}

} // namespace
} // namespace tambrel
