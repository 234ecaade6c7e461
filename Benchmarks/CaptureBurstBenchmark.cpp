#include "Clipboard/PasteboardTypeMap.h"
#include "Clipboard/X11Pasteboard.h"
#include "TestSupport/XTestEnvironment.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <set>

// Copies made 20 ms apart by a shell loop of xclip (each forking into the background, as users
// run it), on an X server of its own, while the application's main thread runs its event loop:
// how many of them the clipboard reader gets, and how many neighbours arrive swapped. Arguments:
// the number of copies, and the share of each second (percent) the main thread is held up.
//   readEachChange: the worker reads each new owner the server reports, as it happens;
//   readOnNotification: a read is started when the main thread hears of a change, and dropped
//   when the clipboard changed again before it finished (how capture worked before).
// Counters: captured (share of the copies read), swapped (neighbours out of order).
using namespace tambrel;
using namespace tambrel::testing;

namespace {

const std::vector<QString> captureTypes = {PasteboardTypes::plainText, PasteboardTypes::url,  PasteboardTypes::rtf,
                                           PasteboardTypes::html,      PasteboardTypes::png,  PasteboardTypes::tiff,
                                           PasteboardTypes::fileUrl};

std::optional<int> copyNumber(const PasteboardContents& contents)
{
    if (contents.status != PasteboardContents::Status::complete)
        return std::nullopt;
    for (const ClipRepresentation& representation : contents.representations) {
        if (representation.typeIdentifier == PasteboardTypes::plainText &&
            representation.data.startsWith("copy "))
            return representation.data.mid(5).toInt();
    }
    return std::nullopt;
}

// Runs the loop of `copies` copies while the event loop runs, and the last reads after it. The
// main thread is held up for `busyPercent` of every second, in one piece (as loading, sealing or
// showing a large history holds the application's).
void copyInALoop(int copies, int busyPercent)
{
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [busyPercent] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * busyPercent);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    if (busyPercent > 0)
        busy.start(1000);
    QProcess loop;
    loop.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("for i in $(seq 1 %1); do printf 'copy %d' $i | "
                                                     "xclip -selection clipboard; sleep 0.02; done")
                                          .arg(copies)});
    (void)waitUntil([&] { return loop.state() == QProcess::NotRunning; }, std::chrono::minutes(10));
    (void)waitUntil([] { return false; }, std::chrono::seconds(2));
}

void report(benchmark::State& state, const std::vector<int>& read, int copies)
{
    std::set<int> distinct(read.begin(), read.end());
    int swapped = 0;
    for (size_t i = 1; i < read.size(); ++i)
        swapped += read[i] < read[i - 1] ? 1 : 0;
    state.counters["captured"] = double(distinct.size()) / copies;
    state.counters["swapped"] = swapped;
}

void BM_ReadEachChange(benchmark::State& state)
{
    const int copies = int(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<X11Pasteboard> pasteboard = X11Pasteboard::create();
        std::vector<int> read;
        const bool watching = pasteboard->readEachChange({captureTypes}, [&] {
            for (const PasteboardContents& contents : pasteboard->takeChangesRead()) {
                if (const std::optional<int> number = copyNumber(contents))
                    read.push_back(*number);
            }
        });
        if (!watching) {
            state.SkipWithError("the X server cannot report new clipboard owners");
            return;
        }
        copyInALoop(copies, int(state.range(1)));
        report(state, read, copies);
    }
}
BENCHMARK(BM_ReadEachChange)->Args({300, 0})->Args({300, 50})->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReadOnNotification(benchmark::State& state)
{
    const int copies = int(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<X11Pasteboard> pasteboard = X11Pasteboard::create();
        std::vector<int> read;
        QObject receiver;
        int64_t seen = pasteboard->changeCount();
        QObject::connect(
            QGuiApplication::clipboard(), &QClipboard::changed, &receiver,
            [&](QClipboard::Mode mode) {
                if (mode != QClipboard::Clipboard || pasteboard->changeCount() == seen)
                    return;
                seen = pasteboard->changeCount();
                pasteboard->read({captureTypes}, &receiver, [&](PasteboardContents contents) {
                    if (pasteboard->changeCount() != contents.changeCount)
                        return;
                    if (const std::optional<int> number = copyNumber(contents))
                        read.push_back(*number);
                });
            },
            Qt::QueuedConnection);
        copyInALoop(copies, int(state.range(1)));
        report(state, read, copies);
    }
}
BENCHMARK(BM_ReadOnNotification)->Args({300, 0})->Args({300, 50})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
