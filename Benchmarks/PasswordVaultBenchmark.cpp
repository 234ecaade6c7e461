/*
 * Times four vault operations on generated data: sealing, opening, a combined search and a repair
 * pass. The small builders at the top turn an index into a record or suggestion, and each
 * benchmark assembles its input from them before its timed loop starts. Building that input is
 * therefore not measured, while everything inside the loop is.
 */
#include "Vault/HistorySearchEntry.h"
#include "Vault/PasswordVaultCipher.h"
#include "Vault/PasswordVaultEngine.h"

#include <benchmark/benchmark.h>

using namespace tambrel;

namespace {

// Sealing and opening share this one key, since BM_VaultOpen has to open what it sealed itself.
const QByteArray kRootKey(32, '\x11');

OTPConfiguration setup(int i)
{
    return OTPConfiguration(QByteArray("12345678901234567890"), QStringLiteral("Issuer %1").arg(i),
                            QStringLiteral("user%1@example.com").arg(i), OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
}

PasswordRecord record(int i)
{
    // Indexes divisible by 3 carry an OTPConfiguration, so an archive of 1000 records holds 334 of
    // them (0, 3, up to 999). The identifier is new on each call, so two archives of the same size
    // are not equal.
    PasswordRecord r(QUuid::createUuid(), QStringLiteral("Service %1").arg(i), QStringLiteral("https://site%1.example.com").arg(i),
                     QStringLiteral("user%1@example.com").arg(i), QStringLiteral("P@ssw0rd-%1").arg(i), {},
                     i % 3 == 0 ? std::optional<OTPConfiguration>(setup(i)) : std::nullopt,
                     QStringLiteral("Notes for account number %1").arg(i), i, i, i);
    return r;
}

// The quotes and trailing comma in the password text are deliberate: BM_Repair500 writes the same
// title, user and password into its clips, so suggestion and clip must be changed together.
PasswordSuggestion suggestion(int i, std::vector<QUuid> clips = {})
{
    return PasswordSuggestion(QUuid::createUuid(), PasswordSuggestionKind::newRecord(), QStringLiteral("Detected %1").arg(i),
                              std::nullopt, QStringLiteral("person%1").arg(i), QStringLiteral("\"Secr3t!%1\",").arg(i),
                              std::nullopt, PasswordSuggestionConfidence::high, QStringLiteral("reason"),
                              std::move(clips), i);
}

PasswordVaultArchive archiveOf(int records)
{
    PasswordVaultArchive archive;
    for (int i = 0; i < records; ++i) {
        archive.records.push_back(record(i));
    }
    return archive;
}

void BM_VaultSeal(benchmark::State& state)
{
    const PasswordVaultArchive archive = archiveOf(1000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PasswordVaultCipher::seal(archive, kRootKey).ok());
    }
}
BENCHMARK(BM_VaultSeal)->Unit(benchmark::kMillisecond);

void BM_VaultOpen(benchmark::State& state)
{
    // Sealed once, outside the loop, so that only opening is timed.
    const QByteArray sealed = PasswordVaultCipher::seal(archiveOf(1000), kRootKey).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PasswordVaultCipher::open(sealed, kRootKey).ok());
    }
}
BENCHMARK(BM_VaultOpen)->Unit(benchmark::kMillisecond);

void BM_UnifiedSearch(benchmark::State& state)
{
    std::vector<PasswordRecord> records;
    std::vector<PasswordSuggestion> suggestions;
    for (int i = 0; i < 1000; ++i) {
        records.push_back(record(i));
        suggestions.push_back(suggestion(i));
    }
    std::vector<ClipItem> clips;
    for (int i = 0; i < 5000; ++i) {
        clips.emplace_back(QUuid::createUuid(), i, std::nullopt, ClipKind::text, i % 50 == 0, QStringLiteral("clip %1").arg(i),
                           QStringLiteral("preview"), std::nullopt, std::nullopt, QString(64, u'0'), 10,
                           std::vector<ClipRepresentation>{});
    }
    for (auto _ : state) {
        // Both the search and the merge are timed. "example" occurs in every record's address and
        // user name, "person" in every suggestion's user name and in no record.
        const PasswordSearchResults passwords(records, suggestions, QStringLiteral("example -person"), true);
        benchmark::DoNotOptimize(HistorySearchEntry::merged(clips, passwords).size());
    }
}
BENCHMARK(BM_UnifiedSearch)->Unit(benchmark::kMillisecond);

void BM_Repair500(benchmark::State& state)
{
    std::vector<ClipItem> clips;
    PasswordVaultEngine engine;
    for (int i = 0; i < 500; ++i) {
        // One arg() call replaces all three %1 markers, so clip 7 names "Detected 7", "person7"
        // and "Secr3t!7".
        const QString text = QStringLiteral("site: Detected %1\nuser: person%1\npassword: \"Secr3t!%1\",").arg(i);
        clips.emplace_back(QUuid::createUuid(), i, std::nullopt, ClipKind::text, false, QString(), QString(), std::nullopt,
                           QStringLiteral("org.example.app"), QString(64, u'0'), text.size(),
                           std::vector<ClipRepresentation>{{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}});
        // The clip has to be added first, because the suggestion refers to it by the identifier of
        // the last element.
        engine.suggestions.push_back(suggestion(i, {clips.back().id}));
    }
    for (auto _ : state) {
        // A fresh copy gives each pass the same starting state, whatever the call changes. The
        // cost of copying is part of the result.
        PasswordVaultEngine copy = engine;
        benchmark::DoNotOptimize(copy.repairDetectedSuggestions(clips));
    }
}
BENCHMARK(BM_Repair500)->Unit(benchmark::kMillisecond);

} // namespace
