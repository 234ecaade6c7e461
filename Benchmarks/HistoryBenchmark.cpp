/*
 * Times searching and ingesting in a history engine filled with generated text clips. The two
 * plain search benchmarks share engines cached by size and already folded, while the ingest
 * benchmarks build their own, since they change it. The first-search benchmark instead copies an
 * engine that was never searched and drops the folded texts before each timed search.
 */
#include "History/ClipItem.h"
#include "History/HistoryEngine.h"
#include "History/SearchFolding.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace tambrel;

namespace {

// Text clips of about 300 bytes: prose with some accents, links, code and numbers, from a fixed
// seed so every run searches the same history.
std::vector<ClipItem> makeHistory(int count)
{
    static const char* common[] = {
        "the", "meeting", "budget", "invoice", "total", "draft", "review", "project", "Straße", "café",
        "résumé", "deploy", "server", "config", "const", "return", "value", "function", "customer", "order",
        "shipping", "address", "password", "report", "quarterly", "déjà", "naïve", "ＡＢＣ", "schedule", "update",
        "release", "notes", "timeline", "contract", "signature", "payment", "reminder", "Zürich", "København", "api",
    };
    // A vocabulary of the words above and 4000 made-up ones, drawn with a skewed distribution
    // (a few words are frequent, most are rare), as in real text.
    static const char* syllables[] = {"ka", "lo", "me", "ti", "ran", "sel", "do", "vi", "nor", "pe", "qua", "zen",
                                      "bri", "tu", "gal", "mo"};
    std::vector<QByteArray> words;
    for (const char* w : common) {
        words.push_back(w);
    }
    for (int i = 0; i < 4000; ++i) {
        QByteArray w;
        // Spells i in base 16, lowest digit first, one syllable a digit, so different numbers give
        // different syllable sequences. For i = 20 the digits are 4 and 1, giving "ranlo"; 21
        // gives "sello", and as it divides by 7 it becomes "sellos".
        for (int n = i; ; n /= 16) {
            w += syllables[n % 16];
            if (n < 16) {
                break;
            }
        }
        words.push_back(w + (i % 7 == 0 ? "s" : ""));
    }
    std::mt19937 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Cubing u pushes the draw towards the front of the list, where the real words are. With 4,040
    // words, u = 0.5 gives position 505, and about a fifth of the draws land on the first 40.
    auto word = [&](std::mt19937&) {
        const double u = unit(random);
        return static_cast<size_t>(u * u * u * static_cast<double>(words.size()));
    };
    std::uniform_int_distribution<int> shape(0, 9);
    std::vector<ClipItem> items;
    items.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        QString text;
        const int s = shape(random);
        if (s == 0) {
            text = QStringLiteral("https://example.com/%1/%2?id=%3 ").arg(QString::fromUtf8(words[word(random)]),
                                                                           QString::fromUtf8(words[word(random)]))
                       .arg(i);
        } else if (s == 1) {
            text = QStringLiteral("const %1 = compute(%2, %3);\nreturn %1;\n").arg(QString::fromUtf8(words[word(random)]))
                       .arg(i)
                       .arg(i * 7);
        }
        // Measured in UTF-8 bytes, where an accented letter takes two, so the text ends at 300
        // bytes or slightly above.
        while (text.toUtf8().size() < 300) {
            text += QString::fromUtf8(words[word(random)]);
            text += (shape(random) == 0) ? QStringLiteral(".\n") : QStringLiteral(" ");
        }
        // The clip's number padded to 64 digits: no two clips share a hash, so none is a duplicate
        // of another.
        const QString hash = QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0'));
        ClipItem item(QUuid::createUuid(), 1000.0 + i, std::nullopt, ClipKind::text, i % 500 == 0, text.left(80),
                      text, QStringLiteral("Editor"), QStringLiteral("org.example.editor"), hash, text.size(),
                      {{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}});
        item.textFormat = TextContentFormat::plain;
        item.textFormatVersion = 1;
        items.push_back(std::move(item));
    }
    return items;
}

const HistoryEngine& warmEngine(int count)
{
    // Kept for the whole process, because the library calls a benchmark function several times
    // while it settles the iteration count. References into a std::map stay valid when another
    // size is added.
    static std::map<int, HistoryEngine> engines;
    auto found = engines.find(count);
    if (found == engines.end()) {
        found = engines.emplace(count, HistoryEngine(makeHistory(count))).first;
        (void)found->second.filtered(u"warm", {}); // fold every clip once
    }
    return found->second;
}

// All three words stand near the front of the vocabulary, so they are frequent enough for both the
// terms and the exclusion to matter.
const QString query = QStringLiteral("invoice total -draft");

void BM_SearchPositionsOnly(benchmark::State& state)
{
    const HistoryEngine& engine = warmEngine(static_cast<int>(state.range(0)));
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<size_t> result = engine.matchingPositions(query, {});
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchPositionsOnly)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SearchTwoTermsOneExclusion(benchmark::State& state)
{
    // A static's initialiser runs on the first call alone. Setting the locale on each call would
    // drop the folded texts again and turn a warm search into a cold one.
    static const bool pinned = [] {
        SearchFolding::setCurrentLocale(icu::Locale("en", "US"));
        return true;
    }();
    benchmark::DoNotOptimize(pinned);
    const HistoryEngine& engine = warmEngine(static_cast<int>(state.range(0)));
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<ClipItem> result = engine.filtered(query, {});
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchTwoTermsOneExclusion)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

ClipItem freshClip(int64_t n)
{
    const QString text = QStringLiteral("freshly copied text number %1").arg(n);
    // The time 1e6 + n is later than any in a generated history of 100,000 clips (at most
    // 100,999), and the hash's leading "f" cannot occur in their all-digit hashes.
    ClipItem item(QUuid::createUuid(), 1e6 + double(n), std::nullopt, ClipKind::text, false, text, text, std::nullopt,
                  std::nullopt, QStringLiteral("f%1").arg(n, 63, 10, QLatin1Char('0')), text.size(),
                  {{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}});
    return item;
}

void BM_IngestNewClip(benchmark::State& state)
{
    HistoryEngine engine(makeHistory(100'000));
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.ingest(freshClip(++n), 100'000));
    }
}
BENCHMARK(BM_IngestNewClip)->Unit(benchmark::kMicrosecond);

// The worst duplicate: the oldest clip is found last, then moves to the top.
void BM_IngestDuplicateOfOldestClip(benchmark::State& state)
{
    HistoryEngine engine(makeHistory(100'000));
    int64_t n = 0;
    for (auto _ : state) {
        ClipItem copy = freshClip(++n);
        // Read anew each time, since the previous round moved the clip that was last to the top.
        copy.contentHash = engine.items().back().contentHash;
        benchmark::DoNotOptimize(engine.ingest(std::move(copy), 100'000));
    }
}
BENCHMARK(BM_IngestDuplicateOfOldestClip)->Unit(benchmark::kMicrosecond);

// The first search after loading folds every clip once.
void BM_FirstSearchAfterLoad(benchmark::State& state)
{
    const HistoryEngine loaded(makeHistory(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // Copying 100,000 clips and dropping the folded texts stay out of the measurement; the
        // search that folds them again is timed.
        state.PauseTiming();
        HistoryEngine engine = loaded;
        SearchFolding::setCurrentLocale(SearchFolding::currentLocale()); // forget the folded texts
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.filtered(query, {}).size());
    }
}
BENCHMARK(BM_FirstSearchAfterLoad)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
