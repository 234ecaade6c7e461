/*
 * Times two costs of the password manager: the first search of a 10,000-clip history for logins,
 * and the sealed write of a vault of 1,000 records. Both use real files in a temporary directory
 * with the secret items held in memory. The scan is driven by turning the event loop until the
 * store reports that it has finished, and the longest stretch on the main thread is reported
 * beside the total time.
 */
#include "BenchmarkClips.h"
#include "Capture/MainThreadScheduler.h"
#include "Foundation/Crypto.h"
#include "History/CapturedContentMetadata.h"
#include "History/CredentialDetector.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Store/EncryptedArchiveStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace tambrel;

namespace {

using Clock = std::chrono::steady_clock;

// A text clip of a typical size; every 50th holds a login, copied from one of a few applications.
ClipItem sampleClip(int index)
{
    // Indices 0, 50, 100 and so on become logins, 200 among 10,000 clips.
    const QString text =
        index % 50 == 0
            ? QStringLiteral("GitHub\nlogin: user%1\npassword: Pw%1!secret").arg(index)
            : QStringLiteral("Clip %1: the quick brown fox jumps over the lazy dog, and then some more "
                             "words so that the text is about as long as a copied sentence or two.")
                  .arg(index);
    // The identifier rotates through three values. Logins reach all of them: index 0 gives
    // editor0, 50 gives editor2 and 100 gives editor1.
    const bench::ClipSource source{QStringLiteral("Editor"),
                                   QStringLiteral("org.example.editor%1").arg(index % 3)};
    return bench::withCurrentDerivedData(
        bench::textClip(text, 700000000.0 + index * 60.0, false, 80, source));
}

PasswordRecord sampleRecord(int index)
{
    PasswordRecord record(
        QUuid::createUuid(), QStringLiteral("Service %1").arg(index),
        QStringLiteral("https://service%1.example.com/login").arg(index),
        QStringLiteral("user%1@example.com").arg(index), QStringLiteral("Pw%1!secret-value").arg(index),
        {SecretVersion(QUuid::createUuid(), QStringLiteral("old%1").arg(index), 700000000.0)}, std::nullopt,
        QStringLiteral("Notes for login %1").arg(index), 700000000.0 + index);
    // Every fourth record has a one-time code, 250 of 1,000. The secret repeats the low byte of
    // the index, so records 4 and 260 share one.
    if (index % 4 == 0) {
        record.otp = OTPConfiguration(QByteArray(20, char(index)), record.serviceName, record.username,
                                      OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
    }
    return record;
}

// Members are built in the order of their declaration: the directory and the keys must exist
// before the history store that uses them, and the vault store needs the history store.
// Destruction runs in reverse, so the directory goes last.
struct Files
{
    Files()
        : keys(std::make_shared<InMemorySecretItemStore>()),
          history(std::make_shared<EncryptedArchiveStore>(scratch.path() + QStringLiteral("/data"), keys)),
          vaults(std::make_shared<EncryptedPasswordArchiveStore>(history))
    {
    }
    QTemporaryDir scratch;
    ArchiveKeyProvider keys;
    std::shared_ptr<EncryptedArchiveStore> history;
    std::shared_ptr<EncryptedPasswordArchiveStore> vaults;
};

// The first scan of a history of 10,000 clips, from the grant of access until the scan has
// finished, with the main thread running its event loop. Reports the longest single stretch the
// main thread spent on the scan's work.
void BM_ScanOf10000ClipsForLogins(benchmark::State& state)
{
    std::vector<ClipItem> clips;
    clips.reserve(10000);
    // Counting down puts the clip with the latest date first.
    for (int i = 9999; i >= 0; --i) {
        clips.push_back(sampleClip(i));
    }
    double longest = 0;
    size_t suggestions = 0;
    for (auto _ : state) {
        // A fresh directory and store in each iteration make every scan a first one, with no saved
        // result to start from.
        Files files;
        QtMainThreadScheduler scheduler;
        PasswordManagerStore store(ArchiveProtectionMode::localFile, true, files.vaults, scheduler);
        // Both callbacks are set before reconcileAccess(), which starts the scan. The second one
        // returns a copy of the whole clip list.
        store.setCanModify([] { return true; });
        store.setHistoryItems([&clips] { return clips; });

        const auto start = Clock::now();
        store.reconcileAccess();
        // The starting call also runs on the main thread, so it counts as a candidate for the
        // longest stretch.
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        while (store.isScanningHistory()) {
            const auto before = Clock::now();
            // This call returns without waiting when no event is pending, so the loop polls. One
            // turn may handle several events, and the figure is for the whole turn: turns of 2, 9
            // and 4 ms leave 9.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const auto after = Clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(after - before).count());
            std::this_thread::yield();
        }
        const auto finished = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(finished - start).count());
        suggestions = store.suggestions().size();
        // Called after the time is taken, so waiting for the saves is not measured. It has to come
        // before the end of the scope, where the temporary directory is removed.
        store.waitForSaveQueue();
    }
    // The maximum covers all iterations together, while the number of suggestions is from the last
    // one.
    state.counters["longestMainThreadMs"] = longest;
    state.counters["suggestions"] = static_cast<double>(suggestions);
}
BENCHMARK(BM_ScanOf10000ClipsForLogins)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One whole sealed write of a vault of 1,000 saved logins.
void BM_VaultSaveOf1000Records(benchmark::State& state)
{
    // Created once outside the loop, so from the second iteration on a save meets the vault
    // written by the one before.
    Files files;
    PasswordVaultArchive vault;
    for (int i = 0; i < 1000; ++i) {
        vault.records.push_back(sampleRecord(i));
    }
    vault.historyScanVersion = 5;
    for (auto _ : state) {
        if (!files.vaults->save(vault, ArchiveProtectionMode::localFile).ok()) {
            state.SkipWithError("could not write the vault");
            return;
        }
    }
}
BENCHMARK(BM_VaultSaveOf1000Records)->Unit(benchmark::kMillisecond);

} // namespace
