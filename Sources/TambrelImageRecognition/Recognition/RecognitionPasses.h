#pragma once

namespace tambrel {

// Which passes a recognition runs. The QR pass alone is much cheaper than the text pass; callers
// that only need a code when there is one (one-time-code setups) ask for it first.
enum class RecognitionPasses
{
    codesAndText,
    codesOnly, // the result holds no text and never reports a text failure
};

// The OCR worker's only argument: present, the worker runs the QR pass alone. Without arguments it
// runs both passes, so either side may be older than the other without a wrong result.
inline constexpr const char* codesOnlyWorkerArgument = "--codes-only";

} // namespace tambrel
