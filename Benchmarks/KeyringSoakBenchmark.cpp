#include "App/AppProfile.h"
#include "App/ProfileSecretItemStore.h"
#include "BenchmarkClips.h"
#include "DesktopBenchmarkRun.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/QtKeychainSecretItemStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "EndToEndSupport.h"
#include "TestSupport/XTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

// The memory a long run in the tray costs per copied clip, in each protection mode: the real
// Harnix program over a history of 1,000 clips, then small distinct texts copied with xclip one
// every 0.15 s (2,000 of them), the program's anonymous memory read every 200 copies. In keyring
// mode every save reads the key from the keyring afresh, so what a keyring read leaves behind shows
// as the difference between the two modes' growth per clip (goal: at most 0.3 KiB).
//
// Needs a secret service on its session bus: run it inside
//   Tests/TambrelPlatform/TestSupport/run-with-keyring.sh <build>/Benchmarks/KeyringSoakBenchmark
// (a private D-Bus session with a throwaway gnome-keyring); it starts its own X server and openbox.
// HARNIX_SOAK_COPIES and HARNIX_SOAK_INTERVAL_MS change the number of copies and their pace;
// HARNIX_SOAK_PROFILER names a command started with the program's process id once its history has
// opened (for instance "heaptrack -p", which attaches a heap profiler for the rest of the run).
using namespace tambrel;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHistoryClips = 1000;
constexpr int kSampleEvery = 200;

int soakCopies()
{
    bool ok = false;
    const int copies = qEnvironmentVariableIntValue("HARNIX_SOAK_COPIES", &ok);
    return ok && copies >= 2 * kSampleEvery ? copies : 2000;
}

std::chrono::milliseconds copyInterval()
{
    bool ok = false;
    const int milliseconds = qEnvironmentVariableIntValue("HARNIX_SOAK_INTERVAL_MS", &ok);
    return std::chrono::milliseconds(ok && milliseconds > 0 ? milliseconds : 150);
}

// A field of /proc/<pid>/status in bytes ("RssAnon", "VmRSS"); -1 when it cannot be read.
int64_t statusBytes(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong() * 1024;
        }
    }
    return -1;
}

// The processor time the process has used so far, user and system, in seconds.
double processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// The slope of a least-squares line through the points.
double slope(const std::vector<std::pair<double, double>>& points)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(points.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Counts the secret service's method calls on the session bus while it lives (dbus-monitor).
class SecretServiceCalls
{
public:
    SecretServiceCalls()
    {
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Service'")});
        m_process.waitForStarted(5000);
        std::this_thread::sleep_for(300ms);
    }
    ~SecretServiceCalls()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // How many calls of `member` were seen since the last reset.
    int count(const QByteArray& member)
    {
        m_seen += m_process.readAllStandardOutput();
        return int(m_seen.count("member=" + member));
    }
    void reset()
    {
        m_process.readAllStandardOutput();
        m_seen.clear();
    }

private:
    QProcess m_process;
    QByteArray m_seen;
};

ClipItem historyClip(int index)
{
    ClipItem clip = bench::textClip(QStringLiteral("Stored line %1 of an earlier day, with a little prose around it.")
                                        .arg(index),
                                    700000000.0 + index, false, 200,
                                    {QStringLiteral("Terminal"), QStringLiteral("org.example.terminal")});
    bench::markCurrent(clip);
    return clip;
}

// The history of 1,000 clips written before the launch, in the mode's files with the mode's key
// (in keyring mode the test run's own item in the session's keyring).
bool writeHistory(const QString& data, ArchiveProtectionMode mode)
{
    std::vector<ClipItem> clips;
    for (int i = 0; i < kHistoryClips; ++i) {
        clips.push_back(historyClip(i));
    }
    const AppProfile profile = AppProfile::fromArguments(endtoend::HarnixProgram::arguments(data));
    ArchiveKeyProvider keys(std::make_shared<ProfileSecretItemStore>(
        std::make_shared<QtKeychainSecretItemStore>(), KeychainKeyStore::archiveKey().service,
        profile.archiveKeyService()));
    const EncryptedArchiveStore files(data, keys);
    if (mode == ArchiveProtectionMode::keychain) {
        endtoend::writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
    }
    return files.save(clips, mode).ok();
}

struct SoakFigures
{
    double growthKiBPerClip = 0;
    double firstToLastKiBPerClip = 0;
    double processorMsPerCopy = 0;
    double searchItemsPerCopy = 0;
    double getSecretsPerCopy = 0;
    int lost = 0;
};

std::map<int, SoakFigures> figuresByMode;

// One soak. Argument: 1 for keyring mode, 0 for the key file.
void BM_SoakGrowthPerClip(benchmark::State& state)
{
    const bool keyring = state.range(0) == 1;
    const ArchiveProtectionMode mode = keyring ? ArchiveProtectionMode::keychain : ArchiveProtectionMode::localFile;
    const int copies = soakCopies();
    const auto interval = copyInterval();
    for (auto _ : state) {
        QTemporaryDir scratch;
        const QString data = scratch.path() + QStringLiteral("/harnix");
        if (!writeHistory(data, mode)) {
            state.SkipWithError("could not write the history");
            return;
        }
        endtoend::HarnixProgram harnix(data, {QStringLiteral("--background")});
        if (!harnix.waitUntilReady()) {
            state.SkipWithError("Harnix did not get ready");
            return;
        }
        const QJsonObject opened = endtoend::report(data);
        if (opened.value(QStringLiteral("historyCount")).toInteger() != kHistoryClips) {
            state.SkipWithError("the history did not open");
            return;
        }
        const qint64 pid = harnix.processId();
        std::unique_ptr<QProcess> profiler;
        if (const QString command = qEnvironmentVariable("HARNIX_SOAK_PROFILER"); !command.isEmpty()) {
            QStringList arguments = QProcess::splitCommand(command);
            profiler = std::make_unique<QProcess>();
            profiler->setProcessChannelMode(QProcess::ForwardedChannels);
            profiler->start(arguments.takeFirst(), arguments << QString::number(pid));
            std::this_thread::sleep_for(10s); // time to attach
        }
        SecretServiceCalls calls;
        // The owners of the last copies: each stays until the next has taken the clipboard.
        std::deque<std::unique_ptr<testing::BackgroundProgram>> owners;
        std::vector<std::pair<double, double>> samples;
        const QString prefix = QStringLiteral("soak copy %1 ").arg(keyring ? "keyring" : "file");
        const auto start = Clock::now();
        double processorAtStart = 0;
        for (int index = 0; index < copies; ++index) {
            if (index == kSampleEvery) {
                // Counted from the first sample on: the first copies settle what a first write
                // makes once (the overlay database, the keyring's session).
                processorAtStart = processorSeconds(pid);
                calls.reset();
            }
            std::this_thread::sleep_until(start + interval * index);
            owners.push_back(endtoend::copyWithXclip((prefix + QString::number(index)).toUtf8()));
            if (owners.size() > 2) {
                owners.pop_front();
            }
            QCoreApplication::processEvents();
            if ((index + 1) % kSampleEvery == 0) {
                const int64_t anonymous = statusBytes(pid, "RssAnon");
                if (anonymous < 0) {
                    state.SkipWithError("Harnix ended during the soak");
                    return;
                }
                samples.emplace_back(double(index + 1), double(anonymous) / 1024.0);
                std::fprintf(stderr, "%s: %d copies, anonymous %.0f KiB\n", keyring ? "keyring" : "key file",
                             index + 1, samples.back().second);
            }
        }
        // The last copies reach the history; then what it holds is counted.
        std::this_thread::sleep_for(3s);
        const double processor = processorSeconds(pid) - processorAtStart;
        const int counted = copies - kSampleEvery;
        // Every copy is a distinct text, and the history has no limit: each one is a clip of its own.
        const QJsonObject last = endtoend::report(data, 10s);
        const qint64 stored = last.value(QStringLiteral("historyCount")).toInteger() - kHistoryClips;
        SoakFigures figures;
        figures.growthKiBPerClip = slope(samples);
        figures.firstToLastKiBPerClip =
            (samples.back().second - samples.front().second) / (samples.back().first - samples.front().first);
        figures.processorMsPerCopy = processor * 1000.0 / counted;
        figures.searchItemsPerCopy = double(calls.count("SearchItems")) / counted;
        figures.getSecretsPerCopy = double(calls.count("GetSecrets")) / counted;
        figures.lost = int(copies - stored);
        figuresByMode[keyring ? 1 : 0] = figures;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["growth_KiB_per_clip"] = figures.growthKiBPerClip;
        state.counters["first_to_last_KiB_per_clip"] = figures.firstToLastKiBPerClip;
        state.counters["cpu_ms_per_copy"] = figures.processorMsPerCopy;
        state.counters["SearchItems_per_copy"] = figures.searchItemsPerCopy;
        state.counters["GetSecrets_per_copy"] = figures.getSecretsPerCopy;
        state.counters["lost"] = figures.lost;
        harnix.signal(SIGTERM);
        harnix.waitForEnd();
        if (profiler) {
            profiler->waitForFinished(120000);
        }
    }
}
BENCHMARK(BM_SoakGrowthPerClip)
    ->ArgName("keyring")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (const int status = tambrel::benchmarks::runOnADesktop(argc, argv); status != 0) {
        return status;
    }
    if (figuresByMode.size() == 2) {
        const double difference = figuresByMode[1].growthKiBPerClip - figuresByMode[0].growthKiBPerClip;
        std::printf("anonymous memory growth: keyring %.2f KiB a clip, key file %.2f KiB a clip; "
                    "difference %.2f KiB (goal: at most 0.3) %s\n",
                    figuresByMode[1].growthKiBPerClip, figuresByMode[0].growthKiBPerClip, difference,
                    difference <= 0.3 ? "met" : "MISSED");
    }
    return 0;
}
