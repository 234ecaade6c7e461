/*
 * Times format detection, credential detection and the encoding and decoding of an archive. Both
 * detectors run over the same table of sample texts, picked by the benchmark's argument, while the
 * archive benchmarks share a builder for 10000 equal-sized text clips. Samples and archives are
 * made before the timed loops.
 */
#include "History/BrelArchive.h"
#include "History/CredentialDetector.h"
#include "History/TextFormatDetector.h"

#include <benchmark/benchmark.h>

using namespace tambrel;

namespace {

// Appends whole units until the length reaches 4096, then cuts the excess, so the last unit may be
// incomplete. A unit of 45 characters is added 92 times to give 4140, and the cut leaves 91 whole
// units and one character. The unit must not be empty, or the loop would not end.
QString repeatTo4096(const QString& unit)
{
    QString s;
    while (s.size() < 4096) {
        s += unit;
    }
    return s.left(4096);
}

const std::vector<std::pair<const char*, QString>>& samples()
{
    // The JSON sample stays well formed because of its numbers: the unit has 26 characters, and
    // 4096 less 40 is 4056, exactly 156 units. The text thus ends after a comma, ready for the
    // closing element. Changing the unit means working out the 40 again.
    static const std::vector<std::pair<const char*, QString>> all = {
        {"plain", repeatTo4096(QStringLiteral("The quick brown fox jumps over the lazy dog. "))},
        {"markdown", repeatTo4096(QStringLiteral("## Heading\n- item one\n- item two\nSee [x](http://y).\n"))},
        {"json", QStringLiteral("[") + repeatTo4096(QStringLiteral("{\"key\": \"value\", \"n\": 12},")).chopped(40) +
                     QStringLiteral("{\"end\": 1}]")},
        {"sql", repeatTo4096(QStringLiteral("SELECT id, name FROM users WHERE id = 1;\n"))},
        {"python", repeatTo4096(QStringLiteral("def f(x):\n    return x + 1\n"))},
        {"shell", repeatTo4096(QStringLiteral("cd /tmp && ls -la $HOME\n"))},
        {"yaml", repeatTo4096(QStringLiteral("name: app\n  version: 2\n- item: x\n"))},
        {"code", repeatTo4096(QStringLiteral("if (a == b) { c(); d(); }\n"))},
    };
    return all;
}

void BM_DetectFormat(benchmark::State& state)
{
    const auto& [name, text] = samples()[static_cast<size_t>(state.range(0))];
    state.SetLabel(name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextFormatDetector::detect(text));
    }
}
// The arguments 0 to 7 index the eight samples, here and for BM_DetectCredential. Adding or
// removing a sample means changing both ranges.
BENCHMARK(BM_DetectFormat)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

void BM_DetectCredential(benchmark::State& state)
{
    const auto& [name, text] = samples()[static_cast<size_t>(state.range(0))];
    state.SetLabel(name);
    const std::optional<QString> input = text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CredentialDetector::isCredential(input, false));
    }
}
BENCHMARK(BM_DetectCredential)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

BrelArchive archiveOf(int count)
{
    BrelArchive archive;
    const QString body = QString(200, u'x');
    for (int i = 0; i < count; ++i) {
        // The body is plain ASCII, so its 200 characters are also 200 bytes in UTF-8, which
        // matches the size passed here.
        ClipItem c(QUuid::createUuid(), 1000.0 + i, std::nullopt, ClipKind::text, false, body.left(40), body.left(120),
                   QStringLiteral("Editor"), QStringLiteral("org.example.editor"), QString(64, u'a'), 200,
                   {{0, QStringLiteral("public.utf8-plain-text"), body.toUtf8()}});
        c.textFormat = TextContentFormat::plain;
        c.textFormatVersion = 1;
        archive.items.push_back(std::move(c));
    }
    return archive;
}

void BM_ArchiveEncode(benchmark::State& state)
{
    const BrelArchive archive = archiveOf(10000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.encode());
    }
}
BENCHMARK(BM_ArchiveEncode)->Unit(benchmark::kMillisecond);

void BM_ArchiveDecode(benchmark::State& state)
{
    const QByteArray bytes = archiveOf(10000).encode();
    for (auto _ : state) {
        // The decoded archive is destroyed at the end of each pass, so freeing its items counts
        // towards the time as well.
        auto decoded = BrelArchive::decode(bytes);
        benchmark::DoNotOptimize(decoded.ok());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ArchiveDecode)->Unit(benchmark::kMillisecond);

} // namespace
