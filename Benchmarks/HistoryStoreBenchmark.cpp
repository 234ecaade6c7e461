#include "BenchmarkClips.h"
#include "Foundation/Crypto.h"
#include "History/CapturedContentMetadata.h"
#include "History/CredentialDetector.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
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

} // namespace
