/*
 * Times the credential parser on one ordinary note and on a text near its length limit, then the
 * fragment analysis over 10,000 clips. Inputs are built before the timed loops, so their cost is
 * not measured. DoNotOptimize keeps the compiler from dropping results that nothing else reads.
 */
#include "Credentials/CredentialFragmentParser.h"
#include "Credentials/PasswordHistoryAnalysis.h"

#include <benchmark/benchmark.h>

using namespace tambrel;

namespace {

// About 1 KB: a note with a labelled login among prose and a link.
QString typicalClip()
{
    QString s = QStringLiteral("Staging account\nSee https://staging.example.com/login for details.\n"
                               "user: deploy-bot\npassword: Zq8!rT2#vLm\n");
    while (s.size() < 1000) {
        s += QStringLiteral("The deployment runs nightly; ask the on-call engineer before changing it.\n");
    }
    return s;
}

void BM_ParseTypicalClip(benchmark::State& state)
{
    const QString text = typicalClip();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CredentialFragmentParser::parseRecords(QUuid(), QStringLiteral("h"), 0, std::nullopt, text));
    }
}
BENCHMARK(BM_ParseTypicalClip)->Unit(benchmark::kMicrosecond);

void BM_ParseLargestClip(benchmark::State& state)
{
    QString text;
    while (text.size() < CredentialFragmentParser::maximumCharacters - 40) {
        text += QStringLiteral("key: value, user: someone; more text here \"quoted\" ");
        // A piece has 51 characters, so the length first divides by 7 after seven pieces (357);
        // counting the newline, it does so again after every three more (358 + 153 = 511). Lines
        // of two lengths result.
        if (text.size() % 7 == 0) {
            text += u'\n';
        }
    }
    // The last piece can overshoot the limit by a few characters; the cut brings the text back
    // within it.
    text = text.left(CredentialFragmentParser::maximumCharacters);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CredentialFragmentParser::parseRecords(QUuid(), QStringLiteral("h"), 0, std::nullopt, text));
    }
}
BENCHMARK(BM_ParseLargestClip)->Unit(benchmark::kMillisecond);

void BM_ScanHistory(benchmark::State& state)
{
    std::vector<ClipItem> clips;
    const QString samples[] = {
        typicalClip(),
        QStringLiteral("https://example.com/some/page"),
        QStringLiteral("Meeting notes: discuss the roadmap and the budget for next quarter."),
        QStringLiteral("a@example.com"),
        QStringLiteral("{\"user\": \"x\", \"password\": \"Y7!kkk\", \"site\": \"Z\"}"),
    };
    // The samples take turns, 2,000 clips each, so clips with a login lie among links, prose and
    // bare addresses.
    for (int i = 0; i < 10000; ++i) {
        const QString& text = samples[i % 5];
        clips.emplace_back(QUuid::createUuid(), i, std::nullopt, ClipKind::text, false, QString(), QString(), std::nullopt,
                           QStringLiteral("org.example.app"), QStringLiteral("h"), text.size(),
                           std::vector<ClipRepresentation>{{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}});
    }
    for (auto _ : state) {
        size_t found = 0;
        for (const ClipItem& clip : clips) {
            found += PasswordHistoryAnalysis::fragments(clip, true).size();
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
