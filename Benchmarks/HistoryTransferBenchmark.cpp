/*
 * Times turning clip histories into a password-protected transfer file, reading it back, and
 * merging an imported history into an existing one. Synthetic clips come from one generator, so
 * runs differ only in ids. One pair of benchmarks goes through the codec and pays for key
 * derivation in every iteration; the other builds payload, ciphertext and envelope by hand with a
 * fixed key. Import benchmarks prepare their file before the loop, so sealing it is not timed.
 */
#include "Foundation/Crypto.h"
#include "Foundation/UuidText.h"
#include "History/ContentClassifier.h"
#include "Transfer/HistoryTransferCodec.h"
#include "Transfer/HistoryTransferEnvelope.h"
#include "Transfer/HistoryTransferMerger.h"
#include "Transfer/HistoryTransferPayload.h"

#include <benchmark/benchmark.h>

using namespace tambrel;

namespace {

const QString kPassword = QStringLiteral("benchmark password");

// Text clips of about 200 bytes, each with its own content, the newest first.
std::vector<ClipItem> history(int count, int firstContent = 0)
{
    std::vector<ClipItem> items;
    items.reserve(static_cast<size_t>(count));
    const QString filler = QString(180, u'x');
    for (int k = 0; k < count; ++k) {
        // The text is plain ASCII, so characters equal bytes: content 0 gives 7 + 180 = 187 bytes,
        // content 9999 gives 190.
        const QString text = QStringLiteral("clip %1 ").arg(firstContent + k) + filler;
        std::vector<ClipRepresentation> reps{{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}};
        // The hash must be taken here, because reps is moved into the clip below.
        const QString hash = ContentClassifier::hash(reps);
        ClipItem clip(UuidText::create(), 1000.0 + k, std::nullopt, ClipKind::text, k % 50 == 0,
                      text.left(80), text, QStringLiteral("Editor"), QStringLiteral("org.example.editor"),
                      hash, text.toUtf8().size(), std::move(reps));
        clip.contentMetadataVersion = 1;
        clip.credentialClassification = CredentialClassification{1, false};
        clip.textFormat = TextContentFormat::plain;
        clip.textFormatVersion = 1;
        items.push_back(std::move(clip));
    }
    return items;
}

void BM_KeyDerivation(benchmark::State& state)
{
    const QByteArray salt(16, 's');
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::pbkdf2HmacSha256(
            kPassword.toUtf8(), salt, static_cast<int>(HistoryTransferCodec::defaultPBKDF2Rounds), 32));
    }
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond);

// The whole export and import of 10,000 clips, key derivation included.
void BM_Export10k(benchmark::State& state)
{
    const std::vector<ClipItem> items = history(10000);
    const HistoryTransferCodec codec;
    for (auto _ : state) {
        auto file = codec.encode(items, kPassword, QStringLiteral("1.0"), 1e6);
        benchmark::DoNotOptimize(file.ok());
    }
}
BENCHMARK(BM_Export10k)->Unit(benchmark::kMillisecond);

void BM_Import10k(benchmark::State& state)
{
    const HistoryTransferCodec codec;
    // value() needs a successful encode, and the password must be the one used for decoding in the
    // loop.
    const QByteArray file = codec.encode(history(10000), kPassword, QStringLiteral("1.0"), 1e6).value();
    for (auto _ : state) {
        auto decoded = codec.decode(file, kPassword);
        benchmark::DoNotOptimize(decoded.ok());
    }
    // Throughput is counted in bytes of the encrypted file, not of the decoded clips.
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_Import10k)->Unit(benchmark::kMillisecond);

// The same two without the key derivation: payload, cipher and envelope only.
void BM_Export10kWithoutKeyDerivation(benchmark::State& state)
{
    const std::vector<ClipItem> items = history(10000);
    const QByteArray key(32, 'k');
    for (auto _ : state) {
        HistoryTransferPayload payload;
        // This copies all 10,000 clips inside the timed loop, so the copy is part of the result.
        payload.archive.items = items;
        payload.exportedAt = 1e6;
        payload.sourceAppVersion = QStringLiteral("1.0");
        QByteArray plaintext = payload.encode();
        HistoryTransferEnvelope envelope;
        // The rounds and salt are only written into the envelope here; no key is derived from
        // them.
        envelope.keyDerivationRounds = HistoryTransferCodec::defaultPBKDF2Rounds;
        envelope.salt = QByteArray(16, 's');
        envelope.ciphertext = *Crypto::aesGcmSeal(key, plaintext);
        // Wiping has to follow sealing, which still reads the plaintext; its cost is timed too.
        Crypto::wipe(plaintext);
        benchmark::DoNotOptimize(envelope.encode());
    }
}
BENCHMARK(BM_Export10kWithoutKeyDerivation)->Unit(benchmark::kMillisecond);

void BM_Import10kWithoutKeyDerivation(benchmark::State& state)
{
    const QByteArray key(32, 'k');
    HistoryTransferPayload payload;
    payload.archive.items = history(10000);
    HistoryTransferEnvelope sealed;
    sealed.keyDerivationRounds = HistoryTransferCodec::defaultPBKDF2Rounds;
    sealed.salt = QByteArray(16, 's');
    sealed.ciphertext = *Crypto::aesGcmSeal(key, payload.encode());
    const QByteArray file = sealed.encode();
    for (auto _ : state) {
        auto envelope = HistoryTransferEnvelope::decode(file);
        // The key must match the one that sealed the file: authentication fails otherwise, leaving
        // no plaintext to dereference below.
        std::optional<QByteArray> plaintext = Crypto::aesGcmOpen(key, envelope->ciphertext);
        auto decoded = HistoryTransferPayload::decode(*plaintext);
        Crypto::wipe(*plaintext);
        benchmark::DoNotOptimize(decoded.ok());
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_Import10kWithoutKeyDerivation)->Unit(benchmark::kMillisecond);

// 50,000 existing clips and 50,000 imported ones, of which the argument says how many carry
// content that is already known (each used later than the known copy, so it updates it).
void BM_Merge50kPlus50k(benchmark::State& state)
{
    const int known = static_cast<int>(state.range(0));
    const std::vector<ClipItem> existing = history(50000);
    std::vector<ClipItem> imported = history(known);
    for (ClipItem& clip : imported) {
        clip.id = UuidText::create();
        clip.lastUsedAt += 100000;
    }
    // Numbering starts at 50000, just past the existing contents 0 to 49999. With 25,000 known
    // clips this adds contents 50000 to 74999; with 50,000 known it adds none.
    std::vector<ClipItem> fresh = history(50000 - known, 50000);
    imported.insert(imported.end(), fresh.begin(), fresh.end());
    for (auto _ : state) {
        // The merge consumes both vectors, so each iteration needs new copies, made while the
        // clock is stopped. Destroying the result at the end of the iteration is still timed.
        state.PauseTiming();
        std::vector<ClipItem> existingCopy = existing;
        std::vector<ClipItem> importedCopy = imported;
        state.ResumeTiming();
        HistoryTransferMergeResult result =
            HistoryTransferMerger::merge(std::move(existingCopy), std::move(importedCopy));
        benchmark::DoNotOptimize(result.report.totalItems);
    }
}
BENCHMARK(BM_Merge50kPlus50k)->Arg(0)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
