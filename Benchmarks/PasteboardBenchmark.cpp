/*
 * Measures how long it takes to turn a set of offered clipboard formats into pasteboard contents,
 * without a real clipboard. Each benchmark prepares a map from format name to bytes, and
 * translate() plays the part of the clipboard owner: it offers the names, hands over the bytes
 * asked for and has the result assembled.
 */
#include "Clipboard/PasteboardTypeMap.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace tambrel;

namespace {

const std::vector<QString> captureTypes = {PasteboardTypes::plainText, PasteboardTypes::url,  PasteboardTypes::rtf,
                                           PasteboardTypes::html,      PasteboardTypes::png,  PasteboardTypes::tiff,
                                           PasteboardTypes::fileUrl};

PasteboardContents translate(const std::map<QByteArray, QByteArray>& formats)
{
    // The names are offered in the map's byte order, not in an owner's order of preference:
    // uppercase sorts first, so "TARGETS" and "UTF8_STRING" come before "text/html" and
    // "text/plain".
    std::vector<QByteArray> offered;
    for (const auto& entry : formats)
        offered.push_back(entry.first);
    const PasteboardReadRequest request{captureTypes};
    std::map<QByteArray, QByteArray> fetched;
    // at() throws for a name that is not in the map, so this relies on formatsToFetch() returning
    // only names that were offered.
    for (const QByteArray& format : PasteboardTypeMap::formatsToFetch(offered, request.types))
        fetched.emplace(format, formats.at(format));
    return PasteboardTypeMap::assemble(offered, fetched, request);
}

// A typical text copy from an editor: the translation cost per captured change.
void BM_TranslateText(benchmark::State& state)
{
    const std::map<QByteArray, QByteArray> formats = {
        {"TARGETS", ""}, {"UTF8_STRING", QByteArray(2000, 'a')}, {"text/plain", QByteArray(2000, 'a')},
        {"text/html", QByteArray(4000, 'h')}};
    for (auto _ : state)
        benchmark::DoNotOptimize(translate(formats));
}
BENCHMARK(BM_TranslateText);

// A file manager copy of many files: one item per file.
void BM_TranslateFileList(benchmark::State& state)
{
    QByteArray list;
    for (int i = 0; i < state.range(0); ++i)
        list += "file:///home/user/Pictures/holiday/IMG_" + QByteArray::number(i) + ".jpg\r\n";
    const std::map<QByteArray, QByteArray> formats = {{"text/uri-list", list}};
    for (auto _ : state)
        benchmark::DoNotOptimize(translate(formats));
    // Counts files rather than passes, so the rates for 2, 1000 and 10000 files can be compared
    // directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TranslateFileList)->Arg(2)->Arg(1000)->Arg(10000);

// An 8 MiB screenshot: the bytes are shared, not copied.
void BM_TranslateLargeImage(benchmark::State& state)
{
    const std::map<QByteArray, QByteArray> formats = {{"image/png", QByteArray(8 * 1024 * 1024, 'p')}};
    for (auto _ : state)
        benchmark::DoNotOptimize(translate(formats));
}
BENCHMARK(BM_TranslateLargeImage);

} // namespace
