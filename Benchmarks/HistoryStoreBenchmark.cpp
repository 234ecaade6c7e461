#include "BenchmarkClips.h"
#include "Foundation/Crypto.h"
#include "History/CapturedContentMetadata.h"
#include "History/CredentialDetector.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "TestSupport/DelayedSyncVfs.h"
#include "TestSupport/ResidentMemory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace tambrel;
using tambrel::testing::residentBytes;
using tambrel::testing::restartPeakResident;

namespace {

// A text clip of a typical size, already carrying the current derived data.
ClipItem sampleClip(int index)
{
    const QString text =
        QStringLiteral("Clip %1: the quick brown fox jumps over the lazy dog, and then some more "
                       "words so that the text is about as long as a copied sentence or two.")
            .arg(index);
    return bench::withCurrentDerivedData(bench::textClip(text, 700000000.0 + index, index % 50 == 0));
}

struct Files
{
    Files()
        : keys(std::make_shared<InMemorySecretItemStore>()),
          archive(std::make_shared<EncryptedArchiveStore>(scratch.path() + QStringLiteral("/data"), keys))
    {
    }
    QTemporaryDir scratch;
    ArchiveKeyProvider keys;
    std::shared_ptr<EncryptedArchiveStore> archive;
};

// Start-up: 9,000 clips in the archive and 1,000 more in the overlay, loaded, upgraded, sorted and
// published by a new store.
void BM_StartUpLoad10000Clips(benchmark::State& state)
{
    Files files;
    std::vector<ClipItem> archived;
    std::vector<ClipItem> overlaid;
    for (int i = 0; i < 10000; ++i) {
        (i < 9000 ? archived : overlaid).push_back(sampleClip(i));
    }
    if (!files.archive->save(archived, ArchiveProtectionMode::localFile).ok() ||
        !files.archive->apply(overlaid, {}, ArchiveProtectionMode::localFile).ok()) {
        state.SkipWithError("could not write the file set");
        return;
    }
    for (auto _ : state) {
        ClipboardStore store(ArchiveProtectionMode::localFile, true, files.archive);
        if (store.items().size() != 10000 || store.lastError()) {
            state.SkipWithError("unexpected history");
            return;
        }
        benchmark::DoNotOptimize(store.items().data());
    }
}
BENCHMARK(BM_StartUpLoad10000Clips)->Unit(benchmark::kMillisecond);

// The first opening of a history of about 120 MB sealed in its archive alone (no change row, no
// vault beside it, as before a first quit writes the vault): each time a new file set over the same
// folder, whose key custody starts empty, as at a start. Only the archive can tell whether the key
// file holds its key, so its opening is that check: the archive is read once.
void BM_FirstOpeningOf120MBArchiveAlone(benchmark::State& state)
{
    Files files;
    std::vector<ClipItem> archived;
    for (int i = 0; i < 10000; ++i) {
        const QString text = QStringLiteral("Clip %1 ").arg(i) + QString(8500, QChar(u'a' + i % 26));
        archived.push_back(bench::withCurrentDerivedData(bench::textClip(text, 700000000.0 + i, false)));
    }
    if (!files.archive->save(archived, ArchiveProtectionMode::localFile).ok()) {
        state.SkipWithError("could not write the archive");
        return;
    }
    for (auto _ : state) {
        EncryptedArchiveStore start(files.archive->directoryURL, files.keys);
        auto loaded = start.load(ArchiveProtectionMode::localFile);
        if (!loaded.ok() || loaded->items.size() != archived.size()) {
            state.SkipWithError("the history did not open");
            return;
        }
        benchmark::DoNotOptimize(loaded->items.data());
    }
    state.counters["archive_MB"] = double(QFileInfo(files.archive->localArchiveURL).size()) / 1e6;
}
BENCHMARK(BM_FirstOpeningOf120MBArchiveAlone)->Unit(benchmark::kMillisecond)->MinTime(3);

// 100 changes spread over one second, then the time from the last change until every write is
// on disk.
void BM_BurstOf100ChangesDrains(benchmark::State& state)
{
    for (auto _ : state) {
        Files files;
        ClipboardStore store(ArchiveProtectionMode::localFile, true, files.archive);
        std::chrono::steady_clock::time_point last;
        for (int i = 0; i < 100; ++i) {
            store.ingest(sampleClip(i), 0);
            last = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(9));
        }
        store.flushPersistence();
        const auto drained = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(drained - last).count());
    }
}
BENCHMARK(BM_BurstOf100ChangesDrains)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// An export of `count` short text clips (200,000 make about 150 MB) at `path`; false when it could
// not be written.
bool writeExport(const QString& path, const QString& password, int count)
{
    std::vector<ClipItem> clips;
    clips.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        clips.push_back(bench::withCurrentDerivedData(
            bench::textClip(QStringLiteral("Imported clip %1").arg(i), 600000000.0 + i, i % 97 == 0)));
    }
    const HistoryTransferCodec codec(HistoryTransferCodec::minimumPBKDF2Rounds);
    const auto file = codec.encode(clips, password, QStringLiteral("1.0"), 700000000.0);
    QFile out(path);
    return file && out.open(QIODevice::WriteOnly) && out.write(*file) == file->size();
}

// The counters of an import: the file's size, and the peak resident memory above what the process
// held before, in MiB and as a multiple of the file.
void reportPeak(benchmark::State& state, double fileBytes, int64_t peakAbove)
{
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["peak_MiB"] = double(peakAbove) / double(1 << 20);
    state.counters["peak_of_file"] = double(peakAbove) / fileBytes;
}

// The import of an export of 200,000 short text clips (about 150 MB) into an empty saved history,
// from the call until its completion, with the full save. Counters: the process's peak resident
// memory above what it held before, in MiB and as a multiple of the file, what the imported
// history itself holds once done, and the longest time the main thread did not answer (a 1 ms
// timer's largest gap).
void BM_Import150MBExportOf200000Clips(benchmark::State& state)
{
    constexpr int kClips = 200000;
    const QString password = QStringLiteral("benchmark password");
    QTemporaryDir scratch;
    const QString path = scratch.path() + QStringLiteral("/history.tambrel-history");
    if (!writeExport(path, password, kClips)) {
        state.SkipWithError("could not write the export");
        return;
    }
    ::malloc_trim(0);
    const double fileBytes = double(QFile(path).size());
    int64_t peakAbove = 0;
    int64_t heldAfter = 0;
    double longestStall = 0;
    for (auto _ : state) {
        Files files;
        auto store = std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive);
        const int64_t before = residentBytes("VmRSS");
        restartPeakResident();
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(1);
        auto last = std::chrono::steady_clock::now();
        double stall = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            stall = std::max(stall, std::chrono::duration<double>(now - last).count());
            last = now;
        });
        bool imported = false;
        tick.start();
        last = std::chrono::steady_clock::now();
        store->importHistory(path, password,
                             [&](Expected<HistoryTransferMergeReport, HistoryRunError> result) {
                                 imported = result.ok() && result->inserted == kClips;
                                 loop.quit();
                             });
        loop.exec();
        tick.stop();
        peakAbove = residentBytes("VmHWM") - before;
        ::malloc_trim(0);
        heldAfter = residentBytes("VmRSS") - before;
        longestStall = stall;
        if (!imported) {
            state.SkipWithError("the import failed");
            return;
        }
        store.reset();
        ::malloc_trim(0);
    }
    reportPeak(state, fileBytes, peakAbove);
    state.counters["history_MiB"] = double(heldAfter) / double(1 << 20);
    state.counters["main_stall_ms"] = longestStall * 1000.0;
}
BENCHMARK(BM_Import150MBExportOf200000Clips)->Unit(benchmark::kMillisecond)->Iterations(1);

// How long a quit took, in seconds: the whole, and its last flush alone.
struct QuitTimes
{
    double whole = 0;
    double flush = 0;
};

// Quits as the program does: the last flush, then the end of the store (and of its queues).
QuitTimes quit(std::unique_ptr<ClipboardStore> store)
{
    const auto start = std::chrono::steady_clock::now();
    store->prepareToQuit();
    store->flushPersistence();
    const auto flushed = std::chrono::steady_clock::now();
    store.reset();
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(),
            std::chrono::duration<double>(flushed - start).count()};
}

// The counters of a quit that came `quitAt` seconds into the run: the quit in ms, its last flush
// alone and when it came.
void reportQuit(benchmark::State& state, const QuitTimes& took, double quitAt)
{
    state.counters["quit_ms"] = took.whole * 1000.0;
    state.counters["flush_ms"] = took.flush * 1000.0;
    state.counters["quit_at_ms"] = quitAt * 1000.0;
}

// A quit while the import of a 150 MB export (200,000 clips) into a saved history of 1,000 clips
// runs: the quit comes at the argument's tenth of the import's whole time (its middle: 0 falls
// in the reading and opening of the file, the last ones in the merge and the full save), and the
// time is the quit's as the program does it, from its start until the store is gone (the last
// flush, then the end of the queues). Checked afterwards: the saved history is whole, either as it
// was or with the whole import. Counters: the quit in ms (and its last flush alone) and when it
// came, in ms after the start.
void BM_QuitDuringImport150MB(benchmark::State& state)
{
    constexpr int kClips = 200000;
    constexpr int kStored = 1000;
    const QString password = QStringLiteral("benchmark password");
    static QTemporaryDir scratch;
    static const QString path = scratch.path() + QStringLiteral("/history.tambrel-history");
    static double wholeImport = 0;
    if (!QFile::exists(path) && !writeExport(path, password, kClips)) {
        state.SkipWithError("could not write the export");
        return;
    }
    std::vector<ClipItem> stored;
    for (int i = 0; i < kStored; ++i) {
        stored.push_back(sampleClip(i));
    }
    const auto importInto = [&](Files& files) {
        if (!files.archive->save(stored, ArchiveProtectionMode::localFile).ok()) {
            return std::unique_ptr<ClipboardStore>();
        }
        return std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive);
    };
    if (wholeImport == 0) {
        Files files;
        auto store = importInto(files);
        QEventLoop loop;
        bool imported = false;
        const auto start = std::chrono::steady_clock::now();
        store->importHistory(path, password,
                             [&](Expected<HistoryTransferMergeReport, HistoryRunError> result) {
                                 imported = result.ok();
                                 loop.quit();
                             });
        loop.exec();
        wholeImport = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!imported) {
            state.SkipWithError("the import failed");
            return;
        }
    }
    const double quitAt = wholeImport * (static_cast<double>(state.range(0)) + 0.5) / 10.0;
    QuitTimes took;
    for (auto _ : state) {
        Files files;
        auto store = importInto(files);
        if (!store) {
            state.SkipWithError("could not write the saved history");
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(static_cast<int64_t>(quitAt * 1000)), &loop,
                           &QEventLoop::quit);
        store->importHistory(path, password, [&](Expected<HistoryTransferMergeReport, HistoryRunError>) {});
        loop.exec();
        took = quit(std::move(store));
        state.SetIterationTime(took.whole);

        EncryptedArchiveStore reopened(files.scratch.path() + QStringLiteral("/data"), files.keys);
        const auto loaded = reopened.load(ArchiveProtectionMode::localFile);
        if (!loaded || (loaded->items.size() != kStored && loaded->items.size() != kStored + kClips)) {
            state.SkipWithError("the saved history is not whole after the quit");
            return;
        }
    }
    reportQuit(state, took, quitAt);
    state.counters["import_ms"] = wholeImport * 1000.0;
}
BENCHMARK(BM_QuitDuringImport150MB)
    ->DenseRange(0, 9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A quit while an import is being saved, its clips already shown: 1,000 images of 150 KiB each
// imported into a saved history of 1,000 text clips, whose full save then seals and writes all
// 2,000 (about 200 MB). The quit comes at the argument's tenth of the full save's time (its
// middle), counted from the moment the merged clips are shown, and the time is the quit's as the
// program does it, from its start until the store is gone. Checked afterwards: the saved history
// is whole, as it was or with the import, and an import given up is recorded for the next start.
// Counters: the quit in ms (and its last flush alone), when it came after the clips were shown,
// the full save's whole time, and whether the import was given up.
void BM_QuitWhileAnImportIsSaved(benchmark::State& state)
{
    constexpr int kStored = 1000;
    constexpr int kImported = 1000;
    constexpr qsizetype kImageBytes = 150 * 1024;
    const QString password = QStringLiteral("benchmark password");
    static QTemporaryDir scratch;
    static const QString exportPath = scratch.path() + QStringLiteral("/images.tambrel-history");
    static double fullSave = 0;
    if (!QFile::exists(exportPath)) {
        std::vector<ClipItem> images;
        QRandomGenerator random(47);
        for (int i = 0; i < kImported; ++i) {
            QByteArray png(kImageBytes, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32*>(png.data()), png.size() / 4);
            images.push_back(bench::withCurrentDerivedData(bench::imageClip(png, 600000000.0 + i, 640, 480)));
        }
        const auto file = HistoryTransferCodec(HistoryTransferCodec::minimumPBKDF2Rounds)
                              .encode(images, password, QStringLiteral("1.0"), 700000000.0);
        QFile out(exportPath);
        if (!file || !out.open(QIODevice::WriteOnly) || out.write(*file) != file->size()) {
            state.SkipWithError("could not write the export");
            return;
        }
    }
    std::vector<ClipItem> stored;
    for (int i = 0; i < kStored; ++i) {
        stored.push_back(sampleClip(i));
    }
    // A store over the saved history, with the import's clips shown and its full save under way;
    // the time they were shown in `shown`.
    const auto importShown = [&](Files& files, std::chrono::steady_clock::time_point& shown,
                                 std::function<void()> done) -> std::unique_ptr<ClipboardStore> {
        if (!files.archive->save(stored, ArchiveProtectionMode::localFile).ok()) {
            return nullptr;
        }
        auto store = std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive);
        QEventLoop loop;
        const auto connection = QObject::connect(store.get(), &ClipboardStore::itemsChanged, &loop, [&] {
            if (store->items().size() == kStored + kImported) {
                shown = std::chrono::steady_clock::now();
                loop.quit();
            }
        });
        store->importHistory(exportPath, password,
                             [done = std::move(done)](Expected<HistoryTransferMergeReport, HistoryRunError>) {
                                 if (done) {
                                     done();
                                 }
                             });
        loop.exec();
        QObject::disconnect(connection);
        return store;
    };
    if (fullSave == 0) {
        Files files;
        std::chrono::steady_clock::time_point shown;
        QEventLoop loop;
        bool saved = false;
        auto store = importShown(files, shown, [&] {
            saved = true;
            loop.quit();
        });
        if (!store) {
            state.SkipWithError("could not write the saved history");
            return;
        }
        if (!saved) {
            loop.exec();
        }
        fullSave = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
    }
    const double quitAt = fullSave * (static_cast<double>(state.range(0)) + 0.5) / 10.0;
    QuitTimes took;
    bool givenUp = false;
    for (auto _ : state) {
        Files files;
        std::chrono::steady_clock::time_point shown;
        auto store = importShown(files, shown, {});
        if (!store) {
            state.SkipWithError("could not write the saved history");
            return;
        }
        const QString givenUpRecord = store->importGivenUpRecordURL();
        std::this_thread::sleep_until(shown + std::chrono::duration<double>(quitAt));
        took = quit(std::move(store));
        state.SetIterationTime(took.whole);

        givenUp = QFile::exists(givenUpRecord);
        const auto loaded = files.archive->load(ArchiveProtectionMode::localFile);
        if (!loaded || loaded->items.size() != (givenUp ? kStored : kStored + kImported)) {
            state.SkipWithError("the saved history is not whole after the quit");
            return;
        }
    }
    reportQuit(state, took, quitAt);
    state.counters["full_save_ms"] = fullSave * 1000.0;
    state.counters["given_up"] = givenUp ? 1 : 0;
}
BENCHMARK(BM_QuitWhileAnImportIsSaved)
    ->DenseRange(0, 9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The import of a damaged export: a 150 MB export cut off after half its bytes, from the call
// until it is refused. Counters: the peak resident memory above what the process held before, in
// MiB and as a multiple of the file (a good file of this size needs about 2), and the time.
void BM_ImportOfATruncated75MBExport(benchmark::State& state)
{
    const QString password = QStringLiteral("benchmark password");
    QTemporaryDir scratch;
    const QString path = scratch.path() + QStringLiteral("/history.tambrel-history");
    if (!writeExport(path, password, 200000)) {
        state.SkipWithError("could not write the export");
        return;
    }
    {
        QFile file(path);
        if (!file.resize(file.size() / 2)) {
            state.SkipWithError("could not cut the export");
            return;
        }
    }
    ::malloc_trim(0);
    const double fileBytes = double(QFile(path).size());
    int64_t peakAbove = 0;
    for (auto _ : state) {
        Files files;
        auto store = std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive);
        ::malloc_trim(0);
        const int64_t before = residentBytes("VmRSS");
        restartPeakResident();
        QEventLoop loop;
        bool refused = false;
        store->importHistory(path, password,
                             [&](Expected<HistoryTransferMergeReport, HistoryRunError> result) {
                                 refused = !result.ok();
                                 loop.quit();
                             });
        loop.exec();
        peakAbove = residentBytes("VmHWM") - before;
        if (!refused) {
            state.SkipWithError("the damaged file was imported");
            return;
        }
        store.reset();
        ::malloc_trim(0);
    }
    reportPeak(state, fileBytes, peakAbove);
}
BENCHMARK(BM_ImportOfATruncated75MBExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// A slow disk (each sync 150 ms, so one overlay write takes about 0.75 s) and a copy every 0.35 s,
// faster than one write a copy could keep up with: the time from each copy until its row is in
// the overlay. Reported: the worst copy (the iteration time) and the mean.
void BM_CopyToDiskUnderSlowSync(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kCopies = 12;
    for (auto _ : state) {
        Files files;
        tambrel::testing::DelayedSyncVfs disk(std::chrono::milliseconds(150), "-delta.sqlite3");
        ClipboardStore store(ArchiveProtectionMode::localFile, true, files.archive);
        std::mutex mutex;
        std::vector<std::pair<QString, Clock::time_point>> pending; // by the rows' id text
        std::vector<double> latencies;
        std::atomic<bool> done = false;
        // Reads the ids of the committed rows beside the store, read-only and past the slow disk.
        std::thread watcher([&] {
            const QByteArray path = QFile::encodeName(files.archive->localOverlayURL);
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                QSet<QString> stored;
                sqlite3* db = nullptr;
                if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, "unix") == SQLITE_OK) {
                    sqlite3_stmt* select = nullptr;
                    if (sqlite3_prepare_v2(db, "SELECT id FROM changes", -1, &select, nullptr) == SQLITE_OK) {
                        while (sqlite3_step(select) == SQLITE_ROW) {
                            stored.insert(QString::fromUtf8(
                                reinterpret_cast<const char*>(sqlite3_column_text(select, 0))));
                        }
                    }
                    sqlite3_finalize(select);
                }
                sqlite3_close(db);
                const auto now = Clock::now();
                std::lock_guard lock(mutex);
                std::erase_if(pending, [&](const auto& copy) {
                    const bool isStored = stored.contains(copy.first);
                    if (isStored) {
                        latencies.push_back(std::chrono::duration<double>(now - copy.second).count());
                    }
                    return isStored;
                });
            }
        });
        for (int i = 0; i < kCopies; ++i) {
            const ClipItem clip = sampleClip(i);
            {
                std::lock_guard lock(mutex);
                pending.emplace_back(clip.id.toString(QUuid::WithoutBraces).toUpper(), Clock::now());
            }
            store.ingest(clip, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex);
            if (pending.empty()) {
                break;
            }
        }
        done = true;
        watcher.join();
        store.flushPersistence();
        double total = 0;
        for (const double latency : latencies) {
            total += latency;
        }
        state.SetIterationTime(*std::max_element(latencies.begin(), latencies.end()));
        state.counters["mean_s"] = total / static_cast<double>(latencies.size());
    }
}
BENCHMARK(BM_CopyToDiskUnderSlowSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
