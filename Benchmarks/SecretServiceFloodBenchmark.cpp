#include "App/AppProfile.h"
#include "BenchmarkClips.h"
#include "DesktopBenchmarkRun.h"
#include "EndToEndSupport.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Keychain/KeychainKeyStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "TestSupport/XTestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

// What a flood of CollectionChanged signals costs the real Harnix in keyring mode: any program of
// the user can own the Secret Service's name and send 10,000 of them a second. The tests' own
// Secret Service program (FakeSecretService) holds the archive key and floods on SIGUSR2. Reported:
// the resident memory before, at the end of a 10 s flood and 5 s after it; whether the clip copied
// during the flood was kept; and the time from SIGTERM to the end of the program while a second
// flood is under way (goal: at most 0.5 s).
//
// Needs a private session bus without a keyring of its own:
//   Tests/TambrelPlatform/TestSupport/run-with-keyring.sh --no-keyring \
//       <build>/Benchmarks/SecretServiceFloodBenchmark
// It starts its own X server and openbox. HARNIX_FLOOD_SECONDS changes the length of the flood.
// Meant for a Release build: in a sanitized one the freed memory AddressSanitizer holds back shows
// as growth and its leak check lengthens the exit (ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0
// leaves the program's own figures).
using namespace tambrel;
using namespace std::chrono_literals;

namespace {

// The resident memory of the process in KiB; -1 when it cannot be read.
int64_t residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLongLong();
        }
    }
    return -1;
}

// The tests' Secret Service program, holding `key` in the item QtKeychain would have written.
class FloodingSecretService
{
public:
    FloodingSecretService(const QString& data, const QByteArray& key)
    {
        const AppProfile profile = AppProfile::fromArguments(endtoend::HarnixProgram::arguments(data));
        m_process.start(QStringLiteral(FAKE_SECRET_SERVICE_PROGRAM),
                        {QStringLiteral("honest"), QString::fromLatin1(key.toBase64().toBase64()),
                         QStringLiteral("server=") + profile.archiveKeyService(),
                         QStringLiteral("user=primary"), QStringLiteral("type=base64")});
    }
    ~FloodingSecretService()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    FloodingSecretService(const FloodingSecretService&) = delete;
    FloodingSecretService& operator=(const FloodingSecretService&) = delete;

    bool waitUntilReady()
    {
        while (!m_output.contains("ready\n")) {
            if (!m_process.waitForReadyRead(10000)) {
                return false;
            }
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }
    // Starts a flood, or ends the one under way.
    void toggleFlood() { ::kill(static_cast<pid_t>(m_process.processId()), SIGUSR2); }
    // The number of calls of `member` it was sent so far.
    int calls(const QByteArray& member)
    {
        while (m_process.waitForReadyRead(300)) {
            m_output += m_process.readAllStandardOutput();
        }
        return int(m_output.count("call " + member + '\n'));
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

bool writeKeyringHistory(const QString& data, const QByteArray& key)
{
    auto secrets = std::make_shared<InMemorySecretItemStore>();
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();
    if (secrets->write(item.service, item.account, key)) {
        return false;
    }
    ArchiveKeyProvider keys(secrets);
    const EncryptedArchiveStore files(data, keys);
    endtoend::writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
    ClipItem clip = bench::textClip(QStringLiteral("stored before the flood"), 700000000.0, false, 200,
                                    {QStringLiteral("Terminal"), QStringLiteral("org.example.terminal")});
    bench::markCurrent(clip);
    return files.save({clip}, ArchiveProtectionMode::keychain).ok();
}

std::chrono::seconds floodLength()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("HARNIX_FLOOD_SECONDS", &ok);
    return std::chrono::seconds(ok && seconds > 0 ? seconds : 10);
}

void BM_QuitAndMemoryUnderASignalFlood(benchmark::State& state)
{
    const QByteArray key =
        QByteArray::fromHex("8899aabbccddeeff00112233445566770123456789abcdeffedcba9876543210");
    for (auto _ : state) {
        QTemporaryDir scratch;
        const QString data = scratch.path() + QStringLiteral("/harnix");
        if (!writeKeyringHistory(data, key)) {
            state.SkipWithError("could not write the history");
            return;
        }
        FloodingSecretService service(data, key);
        if (!service.waitUntilReady()) {
            state.SkipWithError("the Secret Service program did not start");
            return;
        }
        endtoend::HarnixProgram harnix(data, {QStringLiteral("--background")});
        if (!harnix.waitUntilReady() ||
            endtoend::report(data).value(QStringLiteral("historyCount")).toInt() != 1) {
            state.SkipWithError("Harnix did not open the history");
            return;
        }
        const qint64 pid = harnix.processId();
        std::this_thread::sleep_for(2s);
        const int64_t before = residentKiB(pid);
        const int getsBefore = service.calls("Get");

        service.toggleFlood();
        std::this_thread::sleep_for(1s);
        const QString copied = QStringLiteral("copied during the flood");
        auto owner = endtoend::copyWithXclip(copied.toUtf8());
        std::this_thread::sleep_for(floodLength() - 1s);
        const int64_t atTheEnd = residentKiB(pid);
        service.toggleFlood();
        std::this_thread::sleep_for(5s);
        const int64_t after = residentKiB(pid);
        const int gets = service.calls("Get") - getsBefore;
        const QJsonObject shown = endtoend::report(data, 10s);
        const bool kept = endtoend::titles(shown.value(QStringLiteral("history")).toArray()).contains(copied);

        // The quit, two seconds into a second flood.
        service.toggleFlood();
        std::this_thread::sleep_for(2s);
        QElapsedTimer quit;
        quit.start();
        harnix.signal(SIGTERM);
        const bool ended = harnix.waitForEnd(30s);
        const qint64 quitMs = quit.elapsed();
        service.toggleFlood();
        if (!ended) {
            state.SkipWithError("Harnix did not end within 30 s of SIGTERM");
            return;
        }
        state.SetIterationTime(double(quitMs) / 1000.0);
        state.counters["quit_ms"] = double(quitMs);
        state.counters["rss_before_MiB"] = double(before) / 1024.0;
        state.counters["rss_growth_in_flood_MiB"] = double(atTheEnd - before) / 1024.0;
        state.counters["rss_growth_after_flood_MiB"] = double(after - atTheEnd) / 1024.0;
        state.counters["Properties_Get"] = gets;
        state.counters["clip_kept"] = kept ? 1 : 0;
        std::fprintf(
            stderr,
            "quit %lld ms (goal: at most 500); RSS %.1f MiB before, %+.1f MiB in the flood, %+.1f MiB in "
            "the 5 s after; %d Properties.Get; the clip copied in the flood %s\n",
            static_cast<long long>(quitMs), double(before) / 1024.0, double(atTheEnd - before) / 1024.0,
            double(after - atTheEnd) / 1024.0, gets, kept ? "kept" : "LOST");
    }
}
BENCHMARK(BM_QuitAndMemoryUnderASignalFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return tambrel::benchmarks::runOnADesktop(argc, argv);
}
