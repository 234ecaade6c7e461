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

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace tambrel;

namespace {

ClipItem sampleClip(int index)
{
    const QString text = QStringLiteral("Clip %1: the quick brown fox jumps over the lazy dog; {\"id\": %1, \"ok\": "
                                        "true} and a few more words about café and straße.")
                             .arg(index);
    const QByteArray bytes = text.toUtf8();
    ClipItem clip(QUuid::createUuid(), 700000000.0 + index, std::nullopt, ClipKind::text, index % 50 == 0,
                  text.left(40), text.left(80), QStringLiteral("Editor"), QStringLiteral("org.example.editor"),
                  Crypto::hexLower(Crypto::sha256(bytes)), bytes.size(),
                  {{0, QStringLiteral("public.utf8-plain-text"), bytes}});
    clip.textFormat = index % 3 == 0 ? TextContentFormat::json : TextContentFormat::plain;
    return clip;
}

// A history of `count` clips in memory, the password manager and the panel's model over them.
struct Panel
{
    explicit Panel(int count)
        : keys(std::make_shared<InMemorySecretItemStore>()),
          archive(std::make_shared<EncryptedArchiveStore>(scratch.path() + QStringLiteral("/data"), keys)),
          store(ArchiveProtectionMode::localFile, writeHistory(*archive, count), archive),
          passwords(ArchiveProtectionMode::localFile, false, std::make_shared<EncryptedPasswordArchiveStore>(archive),
                    scheduler)
    {
    }

    // The history as the application finds it at start-up: an archive, newest clip first (adding
    // 100,000 clips one by one would publish the growing list 100,000 times).
    static bool writeHistory(const EncryptedArchiveStore& files, int count)
    {
        std::vector<ClipItem> items;
        items.reserve(static_cast<size_t>(count));
        for (int index = count - 1; index >= 0; --index) {
            items.push_back(sampleClip(index));
        }
        if (!files.save(items, ArchiveProtectionMode::localFile).ok()) {
            std::fprintf(stderr, "could not write the history\n");
            std::abort();
        }
        return true;
    }

    std::unique_ptr<HistoryViewModel> makeModel() { return std::make_unique<HistoryViewModel>(store, passwords, scheduler); }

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
    auto model = panel.makeModel();
    panel.settle(*model);
    const QStringList queries = {QStringLiteral("fox"), QStringLiteral("quick -lazy"), QStringLiteral("strasse"),
                                 QStringLiteral("clip 99"), QStringLiteral("cafe")};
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
        auto model = panel.makeModel();
        panel.settle(*model);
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

// Applying a result of 10,000 rows to the list model shown in a list view.
void BM_ModelReset10k(benchmark::State& state)
{
    static Panel panel(10000);
    auto model = panel.makeModel();
    panel.settle(*model);
    HistoryListModel list(*model);
    QListView view;
    view.setLayoutMode(QListView::Batched);
    view.setModel(&list);
    view.resize(720, 480);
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
    auto model = panel.makeModel();
    panel.settle(*model);
    HistoryListModel list(*model);
    QListView view;
    view.setModel(&list);
    view.resize(720, 480);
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

void BM_HighlightPreview4096(benchmark::State& state)
{
    QString text;
    while (text.size() < 4096) {
        text += QStringLiteral("function f%1(a, b) { // add\n  return a + b * 0x1F + \"str\" /* note */;\n}\n")
                    .arg(text.size());
    }
    text.truncate(4096);
    for (auto _ : state) {
        const HighlightResult result = TextSyntaxHighlighter::highlight(text, TextContentFormat::javascript, 4096);
        benchmark::DoNotOptimize(result.spans.size());
    }
}
BENCHMARK(BM_HighlightPreview4096)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
