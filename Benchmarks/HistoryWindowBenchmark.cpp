#include "BenchmarkClips.h"
#include "Capture/MainThreadScheduler.h"
#include "Foundation/Crypto.h"
#include "HistoryWindow/ClipRowDelegate.h"
#include "HistoryWindow/HistoryListModel.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "HistoryWindow/TextSyntaxHighlighter.h"
#include "HistoryWindow/ThumbnailCache.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

#include <benchmark/benchmark.h>

using namespace tambrel;

namespace {

ClipItem sampleClip(int index)
{
    const QString text =
        QStringLiteral("Clip %1: the quick brown fox jumps over the lazy dog; {\"id\": %1, \"ok\": "
                       "true} and a few more words about café and straße.")
            .arg(index);
    ClipItem clip = bench::textClip(text, 700000000.0 + index, index % 50 == 0);
    clip.textFormat = index % 3 == 0 ? TextContentFormat::json : TextContentFormat::plain;
    return clip;
}

// A history of `count` clips in memory, the password manager and the panel's model over them.
struct Panel
{
    explicit Panel(int count)
        : keys(std::make_shared<InMemorySecretItemStore>()),
          archive(std::make_shared<EncryptedArchiveStore>(scratch.path() + QStringLiteral("/data"), keys)),
          store(ArchiveProtectionMode::localFile, false, archive),
          passwords(ArchiveProtectionMode::localFile, false,
                    std::make_shared<EncryptedPasswordArchiveStore>(archive), scheduler)
    {
        std::vector<ClipItem> clips;
        clips.reserve(size_t(count));
        for (int index = 0; index < count; ++index) {
            clips.push_back(sampleClip(index));
        }
        // As a loaded history: all clips at once, published once.
        store.engine() = HistoryEngine(std::move(clips));
        store.publishReplaced();
    }

    std::unique_ptr<HistoryViewModel> makeModel()
    {
        return std::make_unique<HistoryViewModel>(store, passwords, scheduler);
    }

    // A model whose first results are in.
    std::unique_ptr<HistoryViewModel> settledModel()
    {
        auto model = makeModel();
        settle(*model);
        return model;
    }

    // Lets the debounce pass and waits for the newest search to be applied.
    void settle(HistoryViewModel& model)
    {
        scheduler.advance(HistoryViewModel::queryDebounceSeconds);
        while (model.isSearching()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }

    QTemporaryDir scratch;
    ArchiveKeyProvider keys;
    std::shared_ptr<EncryptedArchiveStore> archive;
    ManualMainThreadScheduler scheduler;
    ClipboardStore store;
    PasswordManagerStore passwords;
};

// The panel's list model shown in a list view.
struct ShownList
{
    explicit ShownList(HistoryViewModel& model) : list(model)
    {
        view.setLayoutMode(QListView::Batched);
        view.setModel(&list);
        view.resize(720, 480);
    }

    HistoryListModel list;
    QListView view;
};

Panel& largePanel()
{
    static Panel panel(100000);
    return panel;
}

// The time from a keystroke's debounced query to the updated list (the 100 ms debounce itself is
// not counted), at 100,000 clips.
void BM_Keystroke100k(benchmark::State& state)
{
    Panel& panel = largePanel();
    auto model = panel.settledModel();
    const QStringList queries = {QStringLiteral("fox"), QStringLiteral("quick -lazy"),
                                 QStringLiteral("strasse"), QStringLiteral("clip 99"),
                                 QStringLiteral("cafe")};
    int index = 0;
    for (auto _ : state) {
        model->setQuery(queries[index++ % queries.size()]);
        panel.settle(*model);
        benchmark::DoNotOptimize(model->visibleItems().size());
    }
}
BENCHMARK(BM_Keystroke100k)->Unit(benchmark::kMillisecond);

// The first keystroke after the panel's model is made: the history was folded on the search queue
// while the model started, before the user could type.
void BM_FirstKeystroke100k(benchmark::State& state)
{
    Panel& panel = largePanel();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = panel.settledModel();
        state.ResumeTiming();
        model->setQuery(QStringLiteral("jumps"));
        panel.settle(*model);
        benchmark::DoNotOptimize(model->visibleItems().size());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstKeystroke100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Making the panel's model over 100,000 clips until its first results: the snapshot, folding the
// whole history on the search queue, and the first search.
void BM_ModelStart100k(benchmark::State& state)
{
    Panel& panel = largePanel();
    for (auto _ : state) {
        auto model = panel.makeModel();
        panel.settle(*model);
        benchmark::DoNotOptimize(model->visibleItems().size());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ModelStart100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Return pressed before the search for the typed query has landed, with a query that matches
// nothing (the whole history is looked through).
void BM_ReturnBeforeSearchLands100k(benchmark::State& state)
{
    Panel& panel = largePanel();
    auto model = panel.settledModel();
    int index = 0;
    for (auto _ : state) {
        model->setQuery(QStringLiteral("nothing-matches-%1").arg(index++));
        benchmark::DoNotOptimize(model->selectedItem());
    }
}
BENCHMARK(BM_ReturnBeforeSearchLands100k)->Unit(benchmark::kMillisecond);

// A clip captured while the panel follows a history of 100,000 clips (the panel's model and its
// list shown in a list view), at the history's limit so that each capture also prunes a clip. The
// time counted is the main thread's: the store's ingest and its published change, the model's
// next snapshot, and applying the search's result to the list; the search itself runs on its
// queue and is not counted.
void BM_CaptureWhileShown100k(benchmark::State& state)
{
    Panel& panel = largePanel();
    auto model = panel.settledModel();
    ShownList shown(*model);
    const auto limit = int64_t(panel.store.engine().items().size());
    int index = 0;
    for (auto _ : state) {
        ClipItem clip = sampleClip(1000000 + index++);
        clip.createdAt = clip.lastUsedAt = 800000000.0 + index;
        QElapsedTimer timer;
        timer.start();
        static_cast<void>(panel.store.ingest(std::move(clip), limit));
        QCoreApplication::processEvents(); // the snapshot is taken on the next turn
        qint64 mainThread = timer.nsecsElapsed();
        while (model->isSearching()) {
            timer.restart();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!model->isSearching()) {
                mainThread += timer.nsecsElapsed(); // the turn that applied the result
            }
        }
        state.SetIterationTime(double(mainThread) / 1e9);
    }
}
BENCHMARK(BM_CaptureWhileShown100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The main thread's processor time for a capture while the panel's list of 100,000 clips is on
// screen with its row delegate: every event-loop turn in the 300 ms after the capture counts, the
// list view's layout of its rows and the repaint included. The idle counter is the same window's
// time without a capture.
double mainThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double busyFor(int milliseconds)
{
    const double start = mainThreadSeconds();
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return mainThreadSeconds() - start;
}

void BM_CaptureWhileVisible100k(benchmark::State& state)
{
    Panel& panel = largePanel();
    auto model = panel.settledModel();
    ShownList shown(*model);
    ThumbnailCache thumbnails;
    auto* delegate = new ClipRowDelegate(shown.list, thumbnails, SystemClock::shared(), &shown.view);
    shown.view.setItemDelegate(delegate);
    shown.view.setBatchSize(100);
    shown.view.show();
    busyFor(2000); // the first layout
    state.counters["idle_ms"] = busyFor(300) * 1e3;
    const auto limit = int64_t(panel.store.engine().items().size());
    int index = 0;
    for (auto _ : state) {
        ClipItem clip = sampleClip(3000000 + index++);
        clip.createdAt = clip.lastUsedAt = 850000000.0 + index;
        const double start = mainThreadSeconds();
        static_cast<void>(panel.store.ingest(std::move(clip), limit));
        state.SetIterationTime(mainThreadSeconds() - start + busyFor(300));
    }
}
BENCHMARK(BM_CaptureWhileVisible100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A burst of 100 copies while the panel follows 100,000 clips, and a keystroke right after it: the
// time from the debounced query to the updated list.
void BM_KeystrokeAfterBurst100k(benchmark::State& state)
{
    Panel& panel = largePanel();
    auto model = panel.settledModel();
    const auto limit = int64_t(panel.store.engine().items().size());
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int copy = 0; copy < 100; ++copy) {
            ClipItem clip = sampleClip(2000000 + index++);
            clip.createdAt = clip.lastUsedAt = 900000000.0 + index;
            static_cast<void>(panel.store.ingest(std::move(clip), limit));
            QCoreApplication::processEvents();
        }
        model->setQuery(index % 200 ? QStringLiteral("fox") : QStringLiteral("quick"));
        state.ResumeTiming();
        panel.settle(*model);
        benchmark::DoNotOptimize(model->visibleItems().size());
    }
}
BENCHMARK(BM_KeystrokeAfterBurst100k)->Unit(benchmark::kMillisecond)->Iterations(10);

// Applying a result of 10,000 rows to the list model shown in a list view.
void BM_ModelReset10k(benchmark::State& state)
{
    static Panel panel(10000);
    auto model = panel.settledModel();
    ShownList shown(*model);
    HistoryListModel& list = shown.list;
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model->setQuery(index++ % 2 ? QStringLiteral("clip") : QStringLiteral("fox"));
        panel.scheduler.advance(HistoryViewModel::queryDebounceSeconds);
        state.ResumeTiming();
        while (model->isSearching()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        benchmark::DoNotOptimize(list.rowCount());
    }
}
BENCHMARK(BM_ModelReset10k)->Unit(benchmark::kMillisecond);

void BM_PaintRow(benchmark::State& state)
{
    static Panel panel(10);
    auto model = panel.settledModel();
    ShownList shown(*model);
    HistoryListModel& list = shown.list;
    QListView& view = shown.view;
    ThumbnailCache thumbnails;
    ClipRowDelegate delegate(list, thumbnails, SystemClock::shared(), &view);
    QImage canvas(720, 120, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = QRect(0, 0, 720, 110);
    int row = 0;
    for (auto _ : state) {
        QPainter painter(&canvas);
        delegate.paint(&painter, option, list.index(row++ % list.rowCount()));
    }
}
BENCHMARK(BM_PaintRow)->Unit(benchmark::kMicrosecond);

// Measuring a row for the list's layout (each row once per layout, in batches).
void BM_RowSizeHint(benchmark::State& state)
{
    static Panel panel(5000);
    auto model = panel.settledModel();
    ShownList shown(*model);
    HistoryListModel& list = shown.list;
    QListView& view = shown.view;
    ThumbnailCache thumbnails;
    ClipRowDelegate delegate(list, thumbnails, SystemClock::shared(), &view);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    int row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(delegate.sizeHint(option, list.index(row++ % list.rowCount())));
    }
}
BENCHMARK(BM_RowSizeHint)->Unit(benchmark::kMicrosecond);

void BM_HighlightPreview4096(benchmark::State& state)
{
    QString text;
    while (text.size() < 4096) {
        text +=
            QStringLiteral("function f%1(a, b) { // add\n  return a + b * 0x1F + \"str\" /* note */;\n}\n")
                .arg(text.size());
    }
    text.truncate(4096);
    for (auto _ : state) {
        const HighlightResult result =
            TextSyntaxHighlighter::highlight(text, TextContentFormat::javascript, 4096);
        benchmark::DoNotOptimize(result.spans.size());
    }
}
BENCHMARK(BM_HighlightPreview4096)->Unit(benchmark::kMicrosecond);

} // namespace
