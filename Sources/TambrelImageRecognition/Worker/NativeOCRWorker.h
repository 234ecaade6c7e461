#pragma once

#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "Recognition/ImageRecognitionResult.h"
#include "Recognition/RecognitionPasses.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <string>
#include <variant>

namespace tambrel {

// The application's side of the OCR worker's pipe protocol: starts TambrelOCRWorker, writes the
// image to its standard input, reads one JSON result from its standard output and checks the exit
// status and the reply limits. A worker that hangs, floods its output or answers nonsense costs one
// recognition, never the caller.
//
// Every call owns its process, pipes and buffers; nothing outlives it (a worker still running after
// the time limit is killed and reaped). Calls block the calling thread and may run concurrently on
// different threads; never call from the GUI thread.
namespace NativeOCRWorker {

// Protocol limits (the image limit is ImageRecognition::maximumInputBytes).
inline constexpr int64_t maximumReplyBytes = 524'288;
inline constexpr int64_t maximumTextBytes = 131'072;         // UTF-8 bytes of "text"
inline constexpr size_t maximumCodePayloads = 64;
inline constexpr int64_t maximumCodePayloadBytes = 131'072;  // UTF-8 bytes of all payloads together
inline constexpr double defaultTimeoutSeconds = 90;
inline constexpr double minimumTimeoutSeconds = 0.01;
// The whole environment the worker gets, replacing the caller's.
inline constexpr const char* workerEnvironment[] = {"PATH=/usr/bin:/bin", "LANG=en_US.UTF-8"};
inline constexpr const char* workerFileName = "TambrelOCRWorker";

enum class WorkerError
{
    invalidInput,    // empty image or more than maximumInputBytes; no process was started
    invalidResponse, // exit status not 0, I/O failed or unfinished, reply too long or over a limit
    timeout,         // no exit within the time limit; the worker was killed
};

// The worker could not be started (posix_spawn's error number; EINVAL for a relative path).
struct LaunchError
{
    int code = 0;
    bool operator==(const LaunchError&) const = default;
};

// The worker exited with 0 but its reply is not a result document. The message names the key and
// rule that failed and never holds reply bytes (they may be recognized passwords).
struct ReplyDecodingError
{
    std::string message;
    bool operator==(const ReplyDecodingError&) const = default;
};

// Why a run gave no result.
using Failure = std::variant<WorkerError, LaunchError, ReplyDecodingError>;

// Grace periods after the worker's exit (for its output to be drained) and after a kill (for it
// to die). Tests shorten them.
struct GracePeriods
{
    double afterExitSeconds = 2;
    double afterKillSeconds = 2;
};

// Linux has no binary translation: always false. Callers choose the worker or the in-process
// recognizer themselves (the application uses the worker for every captured image).
bool isTranslated();

// `TambrelOCRWorker` in the folder of the running program's executable (from /proc/self/exe);
// empty when that cannot be read.
QString executableBesideApplication();

// Runs the worker program at the absolute path `executable` (no PATH search, the fixed environment
// above, standard error to the null device) on `image`, with a time limit of
// max(timeoutSeconds, minimumTimeoutSeconds) from launch to exit. Both passes run without
// arguments; the QR pass alone with codesOnlyWorkerArgument (a text in that reply is dropped).
Expected<ImageRecognitionResult, Failure> analyze(QByteArrayView image, const QString& executable,
                                                  double timeoutSeconds, const GracePeriods& grace = {},
                                                  RecognitionPasses passes = RecognitionPasses::codesAndText);

// Decodes a complete reply and checks it, in this order, against maximumTextBytes,
// maximumCodePayloads and maximumCodePayloadBytes (WorkerError::invalidResponse).
Expected<ImageRecognitionResult, Failure> decodeReply(QByteArrayView reply);

// A sentence for logs; holds no reply bytes.
std::string describe(const Failure& failure);

} // namespace NativeOCRWorker
} // namespace tambrel
