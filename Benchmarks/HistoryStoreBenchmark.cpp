#include "BenchmarkClips.h"
#include "Foundation/Crypto.h"
#include "History/CapturedContentMetadata.h"
#include "History/CredentialDetector.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "TestSupport/DelayedSyncVfs.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tambrel;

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
