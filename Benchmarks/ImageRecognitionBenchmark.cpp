/*
 * Times the recognition of text and a QR code in one generated screenshot along three routes:
 * inside this process, through the worker program, and by the tesseract command, which runs once
 * with its default threads and once with a single one. The image is drawn once and shared, so the
 * figures differ by route and not by picture. The first two routes must return exactly one code
 * payload and some text, while the command only has to exit with 0; anything else marks the run as
 * an error.
 */
#include "Recognition/ImageRecognition.h"
#include "TestSupport/RecognitionFixtures.h"
#include "Worker/NativeOCRWorker.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace tambrel;

namespace {

// A 1920x1080 screenshot: a window of prose in two columns, a status line, and one QR code.
const QByteArray& screenshot()
{
    static const QByteArray png = [] {
        testing::FixtureCanvas canvas(1920, 1080);
        const char* words[] = {"invoice", "payment", "customer", "shipping", "address", "order", "total",
                               "account", "delivery", "reference", "balance", "receipt", "number", "service"};
        // A fixed seed gives the same words and numbers in each run, which keeps the timings
        // comparable.
        uint32_t seed = 7;
        for (int column = 0; column < 2; ++column) {
            for (int row = 0; row < 26; ++row) {
                std::string line;
                for (int w = 0; w < 4; ++w) {
                    // The unsigned product wraps and the mask keeps 31 bits. From seed 7 the first
                    // step gives 1282168116, and that modulo 14 is 12, so the first word is
                    // "number".
                    seed = (seed * 1103515245u + 12345u) & 0x7fffffffu;
                    line += words[seed % 14];
                    line += ' ';
                    // The second word is followed by a number from 100 to 9099, so each line mixes
                    // letters with digits.
                    if (w == 1) {
                        line += std::to_string(seed % 9000 + 100);
                        line += ' ';
                    }
                }
                // The columns start at x 40 and 800, and the rows run from y 60 to 1010, inside
                // the 1080 pixels of height.
                canvas.drawText(line, 40 + column * 760, 60 + row * 38, 10);
            }
        }
        canvas.drawText("Scan to pay", 1520, 120, 10);
        canvas.drawTextCode("https://pay.example.org/invoice/4217?amount=129.90&currency=EUR", 1520, 170, 320);
        return canvas.png();
    }();
    return png;
}

QString workerPath()
{
    return QStringLiteral(TAMBREL_OCR_WORKER_PATH);
}

void InProcess(benchmark::State& state)
{
    for (auto _ : state) {
        const ImageRecognitionResult result = ImageRecognition::analyze(screenshot());
        if (result.codePayloads.size() != 1 || !result.text) {
            state.SkipWithError("the screenshot was not recognized");
        }
    }
}

void ThroughWorker(benchmark::State& state)
{
    for (auto _ : state) {
        const auto result = NativeOCRWorker::analyze(screenshot(), workerPath(), NativeOCRWorker::defaultTimeoutSeconds);
        if (!result.ok() || result->codePayloads.size() != 1 || !result->text) {
            state.SkipWithError("the worker did not recognize the screenshot");
        }
    }
}

// The tesseract command on the same image saved as a file, text to /dev/null. With
// `singleThread` it runs as the library does (OMP_THREAD_LIMIT=1); otherwise with its defaults.
void TesseractCommand(benchmark::State& state, bool singleThread)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("screenshot.png"));
    {
        // The inner scope closes the file, which flushes it, before another process reads it by
        // name.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(screenshot()) != screenshot().size()) {
            state.SkipWithError("cannot write the image");
            return;
        }
    }
    const std::string path = file.toStdString();
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        environment.emplace_back(*e);
    }
    if (singleThread) {
        environment.emplace_back("OMP_THREAD_LIMIT=1");
    }
    // Pointers are taken only after the last string has been added: a growing vector moves its
    // strings, and pointers taken earlier could dangle.
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string program = "/usr/bin/tesseract", image = path, output = "stdout";
        // The output name "stdout" makes tesseract print the text, which the file action above
        // sends to /dev/null.
        char* argv[] = {program.data(), image.data(), output.data(), nullptr};
        pid_t pid = 0;
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // posix_spawn returns its error instead of setting errno, and after a failure there is no
        // child to wait for, so that test comes first. The wait belongs to the measured time.
        if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the tesseract command failed");
        }
    }
}

void TesseractCommandDefault(benchmark::State& state)
{
    TesseractCommand(state, false);
}

void TesseractCommandSingleThread(benchmark::State& state)
{
    TesseractCommand(state, true);
}

} // namespace

// Real time is needed because the worker and the command do their work in other processes, whose
// processor time is not counted as this one's.
BENCHMARK(InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(ThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(TesseractCommandDefault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(TesseractCommandSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
