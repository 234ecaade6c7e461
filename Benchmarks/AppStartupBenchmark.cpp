#include "Foundation/Crypto.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "TestSupport/XTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <sys/prctl.h>

// The real Harnix program, started in the background on an X server of its own over a history of
// 10,000 clips (9,000 in the archive, 1,000 in the change overlay): the time from launch to its
// ready line, and the resident memory of its process tree right after.
using namespace tambrel;

namespace {

ClipItem historyClip(int index)
{
    const QByteArray text =
        QStringLiteral("Copied line %1 of a long working day, with a path /home/user/project/"
                       "src/file%1.cpp and a little more prose around it.")
            .arg(index)
            .toUtf8();
    return ClipItem(QUuid::createUuid(), 700000000.0 + index, std::nullopt, ClipKind::text, false,
                    QString::fromUtf8(text.left(40)), QString::fromUtf8(text.left(80)),
                    QStringLiteral("Terminal"), QStringLiteral("org.example.terminal"),
                    Crypto::hexLower(Crypto::sha256(text)), text.size(),
                    {{0, QStringLiteral("public.utf8-plain-text"), text}});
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

void BM_StartUpToReadyWith10000Clips(benchmark::State& state)
{
    QTemporaryDir home;
    const QString data = home.path() + QStringLiteral("/data");
    const QString runtime = home.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        ArchiveKeyProvider keys(std::make_shared<InMemorySecretItemStore>());
        EncryptedArchiveStore files(data + QStringLiteral("/com.pelgrove.Tambrel"), keys);
        std::vector<ClipItem> archived;
        std::vector<ClipItem> overlaid;
        for (int i = 0; i < 10000; ++i) {
            (i < 9000 ? archived : overlaid).push_back(historyClip(i));
        }
        if (!files.save(archived, ArchiveProtectionMode::localFile).ok() ||
            !files.apply(overlaid, {}, ArchiveProtectionMode::localFile).ok()) {
            state.SkipWithError("could not write the history");
            return;
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    int64_t resident = 0;
    int64_t anonymous = 0;
    int64_t residentWithPanel = 0;
    for (auto _ : state) {
        QProcess harnix;
        harnix.setProcessEnvironment(environment);
        harnix.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QByteArray errors;
        QElapsedTimer timer;
        timer.start();
        harnix.start(QStringLiteral(HARNIX_PROGRAM), {QStringLiteral("--background")});
        const bool ready = testing::waitUntil(
            [&] {
                errors += harnix.readAllStandardError();
                return errors.contains("Harnix: capturing clipboard changes") ||
                       harnix.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(30));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!ready || !errors.contains("Harnix: capturing")) {
            state.SkipWithError(errors.isEmpty() ? "no ready line" : errors.constData());
            harnix.kill();
            harnix.waitForFinished(5000);
            return;
        }
        state.SetIterationTime(seconds);
        resident = residentBytes(harnix.processId());
        anonymous = residentBytes(harnix.processId(), "RssAnon");
        // A second launch brings the history panel up (its search model indexes the whole history).
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(HARNIX_PROGRAM), {});
        testing::waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
        QElapsedTimer settle;
        settle.start();
        testing::waitUntil([&] { return settle.elapsed() > 1500; }, std::chrono::seconds(5));
        residentWithPanel = residentBytes(harnix.processId());
        ::kill(static_cast<pid_t>(harnix.processId()), SIGTERM);
        testing::waitUntil([&] { return harnix.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    }
    // The whole resident set, and the part that is the process's own (not shared library pages).
    state.counters["resident_MiB"] = double(resident) / (1024.0 * 1024.0);
    state.counters["anonymous_MiB"] = double(anonymous) / (1024.0 * 1024.0);
    // After the history panel was shown once.
    state.counters["resident_with_panel_MiB"] = double(residentWithPanel) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StartUpToReadyWith10000Clips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    testing::XServer server;
    if (!server.start()) {
        return 1;
    }
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
