// TambrelOCRWorker: one pass of the OCR worker's pipe protocol. Reads the bytes of one image on
// standard input, recognizes text and QR codes in it (QR codes alone when its only argument is
// "--codes-only"; other arguments are ignored), writes one JSON result on standard output and exits
// with 0; exits with 2 when the input cannot be read or exceeds the input limit, or the result
// cannot be written. Reads no environment and no files; never writes to standard error.

#include "Foundation/CoreDumps.h"
#include "Foundation/SecureFiles.h"
#include "Recognition/ImageRecognition.h"
#include "Recognition/ImageRecognitionResult.h"
#include "Recognition/RecognitionPasses.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int exitFailure = 2;
constexpr size_t readChunkBytes = 65'536;

// Reads standard input to its end. False on a read error or when the input would grow beyond the
// limit; the limit is checked before each append, so at most the limit is ever held.
bool readInput(QByteArray& input)
{
    char chunk[readChunkBytes];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (static_cast<int64_t>(input.size()) + n > tambrel::ImageRecognition::maximumInputBytes) {
            return false;
        }
        input.append(chunk, n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The images are copies of the user's clipboard (one-time-code setups among them): no core file
    // may hold them. Nothing to report on failure: the worker never writes to standard error.
    (void)tambrel::CoreDumps::disableForProcess();

    // Standard error is never written: image libraries below the recognizer (libpng among them)
    // print their own complaints about broken files, so the descriptor itself goes to the null
    // device.
    const int nullDevice = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nullDevice >= 0) {
        ::dup2(nullDevice, STDERR_FILENO);
        if (nullDevice != STDERR_FILENO) {
            ::close(nullDevice);
        }
    }
    // A reader that goes away must give a write error (exit 2), not kill the worker silently.
    std::signal(SIGPIPE, SIG_IGN);

    tambrel::RecognitionPasses passes = tambrel::RecognitionPasses::codesAndText;
    if (argc == 2 && std::strcmp(argv[1], tambrel::codesOnlyWorkerArgument) == 0) {
        passes = tambrel::RecognitionPasses::codesOnly;
    }

    QByteArray encoded;
    try {
        tambrel::ImageRecognitionResult result;
        {
            QByteArray input;
            if (!readInput(input)) {
                return exitFailure;
            }
            // The input and every decoder buffer are released before the result is encoded.
            result = tambrel::ImageRecognition::analyze(input, passes);
        }
        encoded = result.encode();
    } catch (...) {
        return exitFailure;
    }
    if (!tambrel::SecureFiles::writeAll(STDOUT_FILENO, encoded)) {
        return exitFailure;
    }
    return 0;
}
