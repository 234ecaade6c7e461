#include "BenchmarkClips.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "Clipboard/WaylandPasteboard.h"
#include "Foundation/Crypto.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "EndToEndSupport.h"
#include "TestSupport/OverlayRowCount.h"
#include "TestSupport/XTestEnvironment.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/prctl.h>
#include <thread>

// The real Harnix program, started in the background with a test profile of its own (its own data
// folder, settings and secret-service names) on this program's X server: the time from launch to
// its ready line and the resident memory of its process tree over prepared histories, and the time
// from a copy made with xclip to the clip's change in the history files.
using namespace tambrel;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kReadyLine = "Harnix: capturing clipboard changes";

// Copies are made on a headless sway (through its clipboard-manager interface) instead of by xclip
// on Xvfb.
bool waylandDesktop = false;

// The program as built, or its copy where run-as-desktop-user.sh put it.
QString harnixPath()
{
    const QString copied = qEnvironmentVariable("HARNIX_TEST_PROGRAM_DIR");
    return copied.isEmpty() ? QStringLiteral(HARNIX_PROGRAM)
                            : copied + u'/' + QFileInfo(QStringLiteral(HARNIX_PROGRAM)).fileName();
}

// A text clip of about `length` characters.
ClipItem textClip(int index, qsizetype length)
{
    QString text = QStringLiteral("Copied line %1 of a long working day, with a path /home/user/project/"
                                  "src/file%1.cpp and a little more prose around it. ")
                       .arg(index);
    while (text.size() < length) {
        text += text;
    }
    text.truncate(length);
    ClipItem clip = bench::textClip(text, 700000000.0 + index, false, 200,
                                    {QStringLiteral("Terminal"), QStringLiteral("org.example.terminal")});
    bench::markCurrent(clip);
    return clip;
}

// A PNG of random pixels (which do not compress), width × height RGBA: about 4 bytes a pixel.
QByteArray noisePng(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        random->fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), width);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    return png;
}

// The PNG made unique by bytes after its end (which readers ignore).
QByteArray uniquePng(const QByteArray& png, int index)
{
    return png + QByteArray::number(index);
}

ClipItem imageClip(int index, const QByteArray& png, int width, int height)
{
    ClipItem clip = bench::imageClip(png, 700100000.0 + index, width, height);
    bench::markCurrent(clip);
    return clip;
}

// A memory figure of /proc/<pid>/status ("VmRSS", "RssAnon", ...) of `pid` and every process below
// it, in bytes.
int64_t residentBytes(qint64 pid, const QByteArray& field = "VmRSS")
{
    int64_t total = 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field + ':')) {
                total += line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong() * 1024;
            }
        }
    }
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray& child : children.readAll().split(' ')) {
            if (!child.trimmed().isEmpty()) {
                total += residentBytes(child.trimmed().toLongLong(), field);
            }
        }
    }
    return total;
}

constexpr double kMiB = 1024.0 * 1024.0;

// A test profile: a temporary home with the history folder given to Harnix as its test data
// folder, written before the launch.
class Profile
{
public:
    Profile()
    {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    QString data() const { return m_home.path() + QStringLiteral("/data"); }
    // The history's change overlay: one row for each clip changed since the archive was written,
    // replaced by its later changes.
    QString overlay() const { return data() + QStringLiteral("/history-local-delta.sqlite3"); }
    QString runtime() const { return m_home.path() + QStringLiteral("/run"); }
    QString log() const { return m_home.path() + QStringLiteral("/harnix.log"); }
    QString scratch(const QString& name) const { return m_home.path() + u'/' + name; }
    QStringList arguments(bool background = true) const
    {
        QStringList list{QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), data()};
        if (background) {
            list << QStringLiteral("--background");
        }
        return list;
    }

    bool write(const std::vector<ClipItem>& archived, const std::vector<ClipItem>& overlaid) const
    {
        ArchiveKeyProvider keys(std::make_shared<InMemorySecretItemStore>());
        const EncryptedArchiveStore files(data(), keys);
        return (archived.empty() || files.save(archived, ArchiveProtectionMode::localFile).ok()) &&
               (overlaid.empty() || files.apply(overlaid, {}, ArchiveProtectionMode::localFile).ok());
    }

    QProcessEnvironment environment;

private:
    QTemporaryDir m_home;
};

// One run of Harnix over a profile, its standard error in the profile's log.
class Run
{
public:
    explicit Run(const Profile& profile, bool background = true) : m_profile(profile)
    {
        QFile::remove(profile.log());
        m_process.setProcessEnvironment(profile.environment);
        m_process.setStandardErrorFile(profile.log());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_started = Clock::now();
        m_process.start(harnixPath(), profile.arguments(background));
    }

    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(30000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    // Seconds from the launch to the ready line; nothing when the program ended or took 60 s.
    std::optional<double> waitUntilReady()
    {
        QFile log(m_profile.log());
        QByteArray seen;
        while (Clock::now() - m_started < std::chrono::seconds(60)) {
            if (!log.isOpen()) {
                (void)log.open(QIODevice::ReadOnly);
            }
            if (log.isOpen()) {
                seen += log.readAll();
                if (seen.contains(kReadyLine)) {
                    return std::chrono::duration<double>(Clock::now() - m_started).count();
                }
            }
            if (m_process.state() == QProcess::NotRunning ||
                m_process.waitForFinished(0) /* reaps an early exit */) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::fprintf(stderr, "Harnix did not get ready:\n%s\n", seen.constData());
        return std::nullopt;
    }

    // Seconds from the launch until the history's files, opened in the background after the ready
    // line, were read (the history message no longer says they are being opened); nothing when the
    // program ended or took 60 s.
    std::optional<double> waitUntilHistoryOpen()
    {
        std::optional<double> seconds;
        while (Clock::now() - m_started < std::chrono::seconds(60) &&
               m_process.state() != QProcess::NotRunning) {
            if (endtoend::historyOpened(report(std::chrono::seconds(2)))) {
                seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seconds;
    }

    // What the program shows (its test report); empty when it does not answer within `timeout`.
    QJsonObject report(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        // The program's socket lies in its own runtime folder.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_profile.runtime()));
        const QJsonObject shown = endtoend::report(m_profile.data(), timeout);
        qputenv("XDG_RUNTIME_DIR", runtime);
        return shown;
    }
    // The program's standard error so far.
    QByteArray errors() const
    {
        QFile log(m_profile.log());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    qint64 pid() const { return m_process.processId(); }
    Clock::time_point started() const { return m_started; }
    // Whether the ready line is in the log yet.
    bool isReady() const
    {
        QFile log(m_profile.log());
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(kReadyLine);
    }

private:
    const Profile& m_profile;
    QProcess m_process;
    Clock::time_point m_started;
};

// Launch to ready over the profile, repeated; counters: the resident memory of the process tree
// after the last start (all of it, and the process's own anonymous part) and its peak during that
// start. With `untilOpen`, also the time from the launch until the history's files were read in
// the background ("open_ms"), and the memory figures are taken after that.
// `beforeEach` runs before each start, outside the measured time.
void measureStartUp(benchmark::State& state, const Profile& profile, bool untilOpen = false,
                    const std::function<void()>& beforeEach = {})
{
    int64_t resident = 0;
    int64_t anonymous = 0;
    int64_t peak = 0;
    double openSeconds = 0;
    for (auto _ : state) {
        if (beforeEach) {
            beforeEach();
        }
        Run harnix(profile);
        const std::optional<double> seconds = harnix.waitUntilReady();
        if (!seconds) {
            state.SkipWithError("no ready line");
            return;
        }
        state.SetIterationTime(*seconds);
        if (untilOpen) {
            const std::optional<double> open = harnix.waitUntilHistoryOpen();
            if (!open) {
                state.SkipWithError("the history did not open");
                return;
            }
            openSeconds += *open;
        }
        resident = residentBytes(harnix.pid());
        anonymous = residentBytes(harnix.pid(), "RssAnon");
        peak = residentBytes(harnix.pid(), "VmHWM");
    }
    state.counters["resident_MiB"] = double(resident) / kMiB;
    state.counters["anonymous_MiB"] = double(anonymous) / kMiB;
    state.counters["peak_MiB"] = double(peak) / kMiB;
    if (untilOpen) {
        state.counters["open_ms"] = openSeconds * 1000.0 / double(state.iterations());
    }
}

// 10,000 short text clips: 9,000 in the archive, 1,000 in the change overlay.
bool writeTenThousandClips(const Profile& profile)
{
    std::vector<ClipItem> archived;
    std::vector<ClipItem> overlaid;
    for (int i = 0; i < 10000; ++i) {
        (i < 9000 ? archived : overlaid).push_back(textClip(i, 120));
    }
    return profile.write(archived, overlaid);
}

// Launch to ready over those clips.
void BM_StartUpToReadyWith10000Clips(benchmark::State& state)
{
    Profile profile;
    if (!writeTenThousandClips(profile)) {
        state.SkipWithError("could not write the history");
        return;
    }
    measureStartUp(state, profile);
}
BENCHMARK(BM_StartUpToReadyWith10000Clips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// About 120 MB of archive: 10,000 texts of 2,000 characters and 150 images of 400 KB. The history
// opens in the background after the ready line: its memory is taken once it has opened.
// About 120 MB of archive: 10,000 texts of 2,000 characters and 150 images of 400 KB.
bool write120MBArchive(const Profile& profile)
{
    std::vector<ClipItem> archived;
    const QByteArray png = noisePng(320, 320); // about 400 KB
    for (int i = 0; i < 10000; ++i) {
        archived.push_back(textClip(i, 2000));
        if (i % 66 == 0 && i / 66 < 150) {
            archived.push_back(imageClip(i, uniquePng(png, i), 320, 320));
        }
    }
    return profile.write(archived, {});
}

void BM_StartUpToReadyWith120MBHistory(benchmark::State& state)
{
    Profile profile;
    if (!write120MBArchive(profile)) {
        state.SkipWithError("could not write the history");
        return;
    }
    QFileInfo file(profile.data() + QStringLiteral("/history-local.tmbrl"));
    measureStartUp(state, profile, true);
    state.counters["archive_MB"] = double(file.size()) / 1e6;
    state.counters["peak_of_archive"] = state.counters["peak_MiB"] * kMiB / double(file.size());
}
BENCHMARK(BM_StartUpToReadyWith120MBHistory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same history sealed in its archive alone: no change row and no vault beside it, as before the
// first quit writes the vault. Every start begins from the archive and its key file only (what a
// start and its quit add is removed first), so the archive is the one file that tells whether
// the key is the history's: its opening is that check.
void BM_StartUpToReadyWith120MBArchiveAlone(benchmark::State& state)
{
    Profile profile;
    if (!write120MBArchive(profile)) {
        state.SkipWithError("could not write the history");
        return;
    }
    const QString archive = QStringLiteral("history-local.tmbrl");
    const QString keyFolder = QStringLiteral("Local Protection");
    measureStartUp(state, profile, true, [&] {
        QDir data(profile.data());
        for (const QString& name : data.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name != archive && name != keyFolder) {
                QFile::remove(data.filePath(name));
            }
        }
    });
}
BENCHMARK(BM_StartUpToReadyWith120MBArchiveAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A first start (no settings yet, the history panel shown) over 10,000 clips while copies come
// in every 25 ms from the launch on: the time from the launch to the making of the first copy
// that reaches the history. Counters: "ready_ms", the ready line; "lost_after_ready", copies made
// after it that never reached the history (0 is right).
void BM_LaunchToFirstStoredCopyWith10000Clips(benchmark::State& state)
{
    Profile profile;
    if (!writeTenThousandClips(profile)) {
        state.SkipWithError("could not write the history");
        return;
    }
    constexpr int kCopies = 60;
    constexpr auto kInterval = std::chrono::milliseconds(25);
    double readyMs = 0;
    int lostAfterReady = 0;
    int round = 0;
    for (auto _ : state) {
        QDir(profile.scratch(QStringLiteral("config"))).removeRecursively();
        const QString prefix = QStringLiteral("start-up copy %1.").arg(round++);
        std::vector<double> madeAt(kCopies, 0.0);
        std::vector<bool> afterReady(kCopies, false);
        std::vector<std::unique_ptr<testing::BackgroundProgram>> owners;
        std::optional<double> ready;
        {
            Run harnix(profile, false);
            for (int index = 0; index < kCopies; ++index) {
                const auto due = harnix.started() + kInterval * index;
                std::this_thread::sleep_until(due);
                afterReady[index] = ready.has_value();
                madeAt[index] = std::chrono::duration<double>(Clock::now() - harnix.started()).count();
                owners.push_back(std::make_unique<testing::BackgroundProgram>(
                    QStringLiteral("xclip"),
                    QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet")},
                    (prefix + QString::number(index)).toUtf8()));
                if (!ready && harnix.isReady()) {
                    ready = std::chrono::duration<double>(Clock::now() - harnix.started()).count();
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Leaving the scope ends the run, which writes the history.
        }
        owners.clear();
        ArchiveKeyProvider keys(std::make_shared<InMemorySecretItemStore>());
        const EncryptedArchiveStore files(profile.data(), keys);
        auto loaded = files.load(ArchiveProtectionMode::localFile);
        if (!loaded.ok() || !ready) {
            state.SkipWithError("no ready line, or the history did not open");
            return;
        }
        std::vector<bool> stored(kCopies, false);
        for (const ClipItem& clip : loaded->items) {
            if (clip.title.startsWith(prefix)) {
                const int index = clip.title.mid(prefix.size()).toInt();
                if (index >= 0 && index < kCopies) {
                    stored[index] = true;
                }
            }
        }
        const auto first = std::find(stored.begin(), stored.end(), true);
        if (first == stored.end()) {
            state.SkipWithError("no copy was stored");
            return;
        }
        if (qEnvironmentVariableIsSet("HARNIX_FIGURES_VERBOSE")) {
            // What became of each copy: the figures of one run, to be read beside the program's log.
            for (int index = 0; index < kCopies; ++index) {
                std::fprintf(stderr, "copy %d at %.0f ms%s: %s\n", index, madeAt[size_t(index)] * 1000.0,
                             afterReady[size_t(index)] ? " (after ready)" : "",
                             stored[size_t(index)] ? "stored" : "lost");
            }
        }
        state.SetIterationTime(madeAt[size_t(first - stored.begin())]);
        readyMs = *ready * 1000.0;
        lostAfterReady = 0;
        for (int index = 0; index < kCopies; ++index) {
            lostAfterReady += (afterReady[index] && !stored[index]) ? 1 : 0;
        }
    }
    state.counters["ready_ms"] = readyMs;
    state.counters["lost_after_ready"] = lostAfterReady;
}
BENCHMARK(BM_LaunchToFirstStoredCopyWith10000Clips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 200 images of 1 MiB (and 100 short texts): the resident memory of the process tree against the
// images' size (counter "of_images": the share).
void BM_ResidentWith200Images1MiB(benchmark::State& state)
{
    Profile profile;
    std::vector<ClipItem> archived;
    const QByteArray png = noisePng(512, 512); // about 1 MiB
    int64_t imageBytes = 0;
    for (int i = 0; i < 200; ++i) {
        archived.push_back(imageClip(i, uniquePng(png, i), 512, 512));
        imageBytes += archived.back().byteCount;
        if (i % 2 == 0) {
            archived.push_back(textClip(i, 120));
        }
    }
    if (!profile.write(archived, {})) {
        state.SkipWithError("could not write the history");
        return;
    }
    measureStartUp(state, profile);
    state.counters["images_MiB"] = double(imageBytes) / kMiB;
    state.counters["of_images"] = state.counters["resident_MiB"] / (double(imageBytes) / kMiB);
}
BENCHMARK(BM_ResidentWith200Images1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// From the moment xclip is started to the new clip's row in the change overlay, 50 copies of distinct
// content; the reported time is the mean, counter "median_ms" the median. Argument: 0 for a text
// of 200 characters, else a PNG of that many MiB.
void BM_CopyToStored(benchmark::State& state)
{
    Profile profile;
    Run harnix(profile);
    if (!harnix.waitUntilReady()) {
        state.SkipWithError("no ready line");
        return;
    }
    const int mebibytes = static_cast<int>(state.range(0));
    QByteArray png;
    if (mebibytes == 1) {
        png = noisePng(512, 508);
    } else if (mebibytes > 1) {
        png = noisePng(1440, 1440); // just under 8 MiB, the most kept of one representation
    }
    const QString content = profile.scratch(QStringLiteral("copy"));
    OverlayRowCount rows(profile.overlay());
    // On the Wayland desktop this program is the copying program.
    std::unique_ptr<WaylandPasteboard> waylandSource = waylandDesktop ? WaylandPasteboard::create() : nullptr;
    if (waylandDesktop && !waylandSource) {
        state.SkipWithError("the compositor offers no clipboard-manager interface");
        return;
    }
    std::vector<double> milliseconds;
    int index = 0;
    for (auto _ : state) {
        QByteArray bytes;
        if (png.isEmpty()) {
            bytes = textClip(index, 200).representations.front().data;
        } else {
            bytes = uniquePng(png, index);
        }
        ++index;
        QFile file(content);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("could not write the content");
            return;
        }
        file.close();
        const int64_t before = rows.count();
        const Clock::time_point start = Clock::now();
        if (waylandSource) {
            // The copy is the moment the compositor takes the new selection; our own source serves
            // it from its worker (a separate program's start-up, over 100 ms under load for wl-copy,
            // would be measured otherwise).
            const QString type = png.isEmpty() ? PasteboardTypes::plainText : PasteboardTypes::png;
            if (!waylandSource->write({PasteboardItem{{{type, bytes}}}}, {})) {
                state.SkipWithError("the compositor refused the selection");
                return;
            }
        } else {
            QStringList arguments{QStringLiteral("-selection"), QStringLiteral("clipboard")};
            if (!png.isEmpty()) {
                arguments << QStringLiteral("-t") << QStringLiteral("image/png");
            }
            arguments << QStringLiteral("-i") << content;
            // xclip takes the selection, then leaves a child behind that serves it.
            if (QProcess::execute(QStringLiteral("xclip"), arguments) != 0) {
                state.SkipWithError("xclip failed");
                return;
            }
        }
        const double xclipSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        bool stored = false;
        while (Clock::now() - start < std::chrono::seconds(10)) {
            if (rows.count() > std::max<int64_t>(before, 0)) {
                stored = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!stored) {
            state.SkipWithError("the copy was not stored within 10 s");
            return;
        }
        state.SetIterationTime(seconds);
        milliseconds.push_back(seconds * 1000.0);
        if (qEnvironmentVariableIsSet("HARNIX_FIGURES_VERBOSE")) {
            std::fprintf(stderr, "copy %d: %.1f ms (xclip %.1f ms), rows %lld -> %lld\n", index,
                         seconds * 1000.0, xclipSeconds * 1000.0, static_cast<long long>(before),
                         static_cast<long long>(rows.count()));
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        const size_t n = milliseconds.size();
        state.counters["median_ms"] =
            n % 2 ? milliseconds[n / 2] : (milliseconds[n / 2 - 1] + milliseconds[n / 2]) / 2.0;
        state.counters["max_ms"] = milliseconds.back();
    }
    state.counters["content_MiB"] = double(png.isEmpty() ? 200 : png.size()) / kMiB;
}
BENCHMARK(BM_CopyToStored)
    ->ArgName("MiB")
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The text of copy `index` of round `round` of the copies made apart.
QByteArray copyText(int index, int round)
{
    return QByteArrayLiteral("copy %1 of round %2 made apart from the others")
        .replace("%1", QByteArray::number(index))
        .replace("%2", QByteArray::number(round));
}

// On the Wayland desktop: 20 texts copied through the clipboard-manager interface `state.range(0)`
// ms apart (the copying program serves each until the next replaces it), then how many the history
// stored once the last has had 5 s to arrive: counter "stored_of_20". The time is that of the run.
void BM_CopiesApartStored(benchmark::State& state)
{
    if (!waylandDesktop) {
        state.SkipWithError("copies are made on the Wayland desktop (--wayland)");
        return;
    }
    constexpr int copies = 20;
    const auto apart = std::chrono::milliseconds(state.range(0));
    Profile profile;
    Run harnix(profile);
    if (!harnix.waitUntilReady()) {
        state.SkipWithError("no ready line");
        return;
    }
    OverlayRowCount rows(profile.overlay());
    std::unique_ptr<WaylandPasteboard> source = WaylandPasteboard::create();
    if (!source) {
        state.SkipWithError("the compositor offers no clipboard-manager interface");
        return;
    }
    int64_t stored = 0;
    int round = 0;
    for (auto _ : state) {
        const int64_t before = std::max<int64_t>(rows.count(), 0);
        Clock::time_point next = Clock::now();
        for (int index = 0; index < copies; ++index) {
            std::this_thread::sleep_until(next);
            next += apart;
            const QByteArray text = copyText(index, round);
            if (!source->write({PasteboardItem{{{PasteboardTypes::plainText, text}}}}, {})) {
                state.SkipWithError("the compositor refused the selection");
                return;
            }
        }
        ++round;
        // Our own source serves the last copy while it is read.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline && rows.count() - before < copies) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stored = rows.count() - before;
        if (stored < copies) {
            // Which copies the history lacks, and what Harnix said meanwhile: the figure alone
            // cannot tell a copy never read from one read and not written.
            const QStringList shown = endtoend::titles(harnix.report().value(QStringLiteral("history")).toArray());
            QStringList lacking;
            for (int index = 0; index < copies; ++index) {
                // Titles may be cut short; the words up to the round name the copy.
                const QString start = QString::fromUtf8(copyText(index, round - 1)).section(u' ', 0, 4) + u' ';
                if (std::none_of(shown.begin(), shown.end(),
                                 [&](const QString& title) { return title.startsWith(start); })) {
                    lacking << QString::number(index);
                }
            }
            std::fprintf(stderr,
                         "%lld of %d copies %lld ms apart in the change database; not in the history shown: "
                         "%s\nHarnix's standard error:\n%s\n",
                         static_cast<long long>(stored), copies, static_cast<long long>(state.range(0)),
                         qPrintable(lacking.isEmpty() ? QStringLiteral("none") : lacking.join(u' ')),
                         harnix.errors().constData());
        }
    }
    state.counters["stored_of_20"] = double(stored);
}
BENCHMARK(BM_CopiesApartStored)->ArgName("ms")->Arg(30)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// With "--wayland" the program runs on a headless sway with XWayland of its own instead of Xvfb and
// openbox (as an unprivileged user: sway refuses root; see Tests/EndToEnd/run-as-desktop-user.sh).
int main(int argc, char** argv)
{
    waylandDesktop = argc > 1 && std::strcmp(argv[1], "--wayland") == 0;
    if (waylandDesktop) {
        std::copy(argv + 2, argv + argc + 1, argv + 1);
        --argc;
    }
    testing::XServer server;
    if (!waylandDesktop && !server.start()) {
        return 1;
    }
    QCoreApplication application(argc, argv);
    endtoend::WaylandDesktop wayland;
    std::unique_ptr<testing::BackgroundProgram> windowManager;
    if (waylandDesktop) {
        if (!wayland.start()) {
            return 1;
        }
    } else {
        windowManager = testing::startWindowManager();
        if (!windowManager) {
            std::fprintf(stderr, "openbox did not start\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
