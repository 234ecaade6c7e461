#pragma once

#include "Foundation/Expected.h"
#include "OneTimeCodes/OTPImportCandidate.h"

#include <functional>
#include <vector>

namespace tambrel {

// Why an import of one-time-code setups from the clipboard or an image found nothing to offer.
// The views word every reason but `cancelled` as one sentence; `cancelled` shows nothing.
enum class OTPImportError
{
    cancelled,         // the file chooser was closed without a file
    nothingFound,      // no setup in the text, the QR codes or the recognized text
    setupRejected,     // the clipboard held an otpauth text that the setup parser refused
    recognitionFailed, // the recognizer could not read the image
    unreadableFile,    // the chosen file could not be opened or read
    imageTooLarge,     // more bytes or more pixels than recognition accepts
    unsupportedImage,  // not a PNG, TIFF or JPEG image
};

// A successful import always holds at least one candidate.
using OTPImportResult = Expected<std::vector<OTPImportCandidate>, OTPImportError>;
using OTPImportCompletion = std::function<void(OTPImportResult)>;
// One import operation (the clipboard, a chosen file): runs and calls the completion exactly once,
// at once or later, on the main thread.
using OTPImportOperation = std::function<void(OTPImportCompletion)>;

} // namespace tambrel
