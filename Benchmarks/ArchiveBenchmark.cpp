#include "BenchmarkClips.h"
#include "Archive/BrelCipher.h"
#include "Archive/EncryptedHistoryOverlay.h"
#include "Foundation/Crypto.h"
#include "Foundation/SecureFiles.h"
#include "Foundation/SimdJsonObjectReader.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

using namespace tambrel;

namespace {

const QByteArray kKey(32, '\x6b');

// A text clip of about `length` characters.
ClipItem textClip(int index, qsizetype length = 2000)
{
    QString text;
    while (text.size() < length) {
        text += QStringLiteral("Line %1 of a copied note, with \"quotes\", tabs\tand ümlauts. ").arg(index);
    }
    text.truncate(length);
    return bench::textClip(text, 700000000.0 + index, index % 17 == 0, 200);
}

ClipItem imageClip(int index)
{
    // Incompressible bytes stand in for PNG data.
    const QByteArray png = *Crypto::randomBytes(400 * 1024);
    ClipItem clip = bench::imageClip(png, 700100000.0 + index, 1280, 800);
    clip.recognizedText = QStringLiteral("Recognized text of the image %1").arg(index);
    clip.textRecognitionVersion = 2;
    return clip;
}

// About 100 MB of history JSON: 10,000 text clips of 2 KB and 150 images of 400 KB.
const BrelArchive& history()
{
    static const BrelArchive archive = [] {
        BrelArchive a;
        for (int i = 0; i < 10000; ++i) {
            a.items.push_back(textClip(i));
            if (i % 66 == 0 && i / 66 < 150) {
                a.items.push_back(imageClip(i));
            }
        }
        std::fprintf(stderr, "history: %zu clips, %lld bytes of JSON\n", a.items.size(),
                     static_cast<long long>(a.encode().size()));
        return a;
    }();
    return archive;
}

const QByteArray& historyJson()
{
    static const QByteArray json = history().encode();
    return json;
}

const QByteArray& sealedHistory()
{
    static const QByteArray sealed = *BrelCipher::seal(history(), kKey);
    return sealed;
}

// Builds the shared inputs outside the timed loops.
void prepare()
{
    (void)sealedHistory();
    (void)historyJson();
}

void countBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * historyJson().size());
}

void BM_RawAesGcmSeal(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::aesGcmSeal(kKey, historyJson()));
    }
    countBytes(state);
}

void BM_RawAesGcmOpen(benchmark::State& state)
{
    prepare();
    const QByteArray box = *Crypto::aesGcmSeal(kKey, historyJson());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::aesGcmOpen(kKey, box));
    }
    countBytes(state);
}

// The reference for opening: AES-256-GCM decryption of the sealed history into a buffer that
// already exists (its pages touched), in place.
void BM_RawAesGcmOpenInPlace(benchmark::State& state)
{
    prepare();
    QByteArray box;
    for (auto _ : state) {
        state.PauseTiming();
        box = sealedHistory();
        box.detach();
        state.ResumeTiming();
        if (!Crypto::aesGcmOpenInPlace(kKey, box)) {
            state.SkipWithError("decrypt failed");
        }
    }
    countBytes(state);
}

void BM_SealHistory(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BrelCipher::seal(history(), kKey));
    }
    countBytes(state);
}

void BM_OpenHistory(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        auto opened = BrelCipher::open(sealedHistory(), kKey);
        if (!opened.ok()) {
            state.SkipWithError("open failed");
        }
        benchmark::DoNotOptimize(opened);
    }
    countBytes(state);
}

// Opening as the history store does, in the bytes read from the file. Each iteration also times a
// raw in-place decryption of the same bytes (outside the measured time), so the counter
// "of_raw_decrypt_rate" compares the two in one run: the open's rate as a share of the raw
// decryption's.
void BM_OpenHistoryInPlace(benchmark::State& state)
{
    prepare();
    using Clock = std::chrono::steady_clock;
    Clock::duration rawTime{};
    QByteArray raw;
    QByteArray sealed;
    for (auto _ : state) {
        state.PauseTiming();
        raw = sealedHistory();
        raw.detach();
        const Clock::time_point start = Clock::now();
        const bool decrypted = Crypto::aesGcmOpenInPlace(kKey, raw).has_value();
        rawTime += Clock::now() - start;
        Crypto::wipe(raw);
        // A buffer as the store reads it: the file's bytes with the spare capacity asked for.
        sealed.reserve(sealedHistory().size() + BrelCipher::inPlaceSpareCapacity);
        sealed.append(sealedHistory());
        state.ResumeTiming();
        auto opened = BrelCipher::openInPlace(sealed, kKey, BrelCipher::Plaintext::givenBackAsRead);
        if (!decrypted || !opened.ok()) {
            state.SkipWithError("open failed");
        }
        benchmark::DoNotOptimize(opened);
        state.PauseTiming();
        opened = BrelCipherFailure(BrelCipherError::invalidKey());
        state.ResumeTiming();
    }
    countBytes(state);
    const double rawSeconds = std::chrono::duration<double>(rawTime).count();
    state.counters["raw_decrypt_ms"] =
        benchmark::Counter(rawSeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["raw_decrypt_GBps"] =
        double(state.iterations()) * double(sealedHistory().size()) / rawSeconds / 1e9;
}

// The whole load of the archive file: read into a buffer with spare capacity, then opened there.
void BM_ReadAndOpenHistoryFile(benchmark::State& state)
{
    prepare();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history-local.tmbrl"));
    if (!SecureFiles::writeAtomically(path, sealedHistory()).ok()) {
        state.SkipWithError("could not write the archive");
        return;
    }
    for (auto _ : state) {
        auto bytes = SecureFiles::readRegularFile(path, BrelCipher::inPlaceSpareCapacity);
        auto opened = bytes ? BrelCipher::openInPlace(*bytes, kKey, BrelCipher::Plaintext::givenBackAsRead)
                            : BrelCipherFailure(BrelCipherError::invalidKey());
        if (!opened.ok()) {
            state.SkipWithError("open failed");
        }
        benchmark::DoNotOptimize(opened);
        state.PauseTiming();
        opened = BrelCipherFailure(BrelCipherError::invalidKey());
        state.ResumeTiming();
    }
    countBytes(state);
}

// Where the time of seal and open goes, step by step.
void BM_EncodeHistoryJson(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(history().encode());
    }
    countBytes(state);
}

void BM_BuildHistoryJsonValue(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(history().toJson());
    }
    countBytes(state);
}

void BM_ParseHistoryJson(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseJson(historyJson()));
    }
    countBytes(state);
}

void BM_DecodeHistoryJson(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BrelArchive::decode(historyJson()));
    }
    countBytes(state);
}

// The history document read where it lies (as the archive's opening does, after decryption) with
// the On-Demand reader, and with the DOM reader that the overlay's clips use, side by side.
void BM_DecodeHistoryJsonInPlace(benchmark::State& state)
{
    prepare();
    QByteArray text;
    text.reserve(historyJson().size() + SimdJsonDocument::kPadding);
    text.append(historyJson());
    for (auto _ : state) {
        benchmark::DoNotOptimize(BrelArchive::decodePadded(PaddedJsonText{text}));
    }
    countBytes(state);
}

void BM_DecodeHistoryJsonDomInPlace(benchmark::State& state)
{
    prepare();
    QByteArray text;
    text.reserve(historyJson().size() + SimdJsonDocument::kPadding);
    text.append(historyJson());
    for (auto _ : state) {
        const SimdJsonDocument document(PaddedJsonText{text});
        benchmark::DoNotOptimize(BrelArchive::readFields(SimdJsonObjectReader(*document.root(), "BrelArchive")));
    }
    countBytes(state);
}

void BM_OverlayApplyOneTextClip(benchmark::State& state)
{
    QTemporaryDir folder;
    const EncryptedHistoryOverlay overlay(folder.filePath(QStringLiteral("overlay/history-overlay.sqlite")));
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const ClipItem clip = textClip(index++, state.range(0));
        state.ResumeTiming();
        if (!overlay.apply({clip}, {}, kKey).ok()) {
            state.SkipWithError("apply failed");
        }
    }
}

void BM_OverlayLoad10000Rows(benchmark::State& state)
{
    QTemporaryDir folder;
    const EncryptedHistoryOverlay overlay(folder.filePath(QStringLiteral("overlay/history-overlay.sqlite")));
    std::vector<ClipItem> clips;
    for (int i = 0; i < 10000; ++i) {
        clips.push_back(textClip(i, state.range(0)));
    }
    if (!overlay.apply(clips, {}, kKey).ok()) {
        state.SkipWithError("apply failed");
        return;
    }
    for (auto _ : state) {
        auto changes = overlay.load(kKey);
        if (!changes.ok() || changes->upserts.size() != clips.size()) {
            state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(changes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}

} // namespace

BENCHMARK(BM_RawAesGcmSeal)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawAesGcmOpen)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SealHistory)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawAesGcmOpenInPlace)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenHistoryInPlace)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadAndOpenHistoryFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BuildHistoryJsonValue)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_EncodeHistoryJson)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ParseHistoryJson)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeHistoryJson)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeHistoryJsonInPlace)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeHistoryJsonDomInPlace)->Unit(benchmark::kMillisecond)->MinTime(2);
// Argument: characters of text per clip (a short note and a long one).
BENCHMARK(BM_OverlayApplyOneTextClip)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayLoad10000Rows)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(2);
