/*
 * Looks for one-time-code setups in text, image bytes, an image file or the clipboard. Image and
 * file work runs on a serial queue, one job after another, and deliver() posts the result back to
 * this object. Clipboard text is tried first and answered directly in the read callback; an image
 * goes to the queue only when the text holds no setup. Images pass checkImage() before the
 * recognizer sees them, and codes in the picture take precedence over its text.
 */
#include "PasswordViews/OTPImageImporter.h"

#include "Capture/ClipImageReader.h"
#include "Clipboard/Pasteboard.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/UnicodeText.h"
#include "History/CapturedContentMetadata.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "Recognition/ImageRecognition.h"
#include "Recognition/ImageTextRecognizer.h"

#include <QFile>
#include <QFileInfo>

namespace tambrel {

namespace {

constexpr int64_t maximumImageBytes = ImageRecognition::maximumInputBytes;

// Keeps the rule that a successful result holds at least one candidate.
OTPImportResult nonEmpty(std::vector<OTPImportCandidate> candidates)
{
    if (candidates.empty()) {
        return OTPImportError::nothingFound;
    }
    return candidates;
}

} // namespace

// The recognizer may be null; recognize() then answers recognitionFailed.
OTPImageImporter::OTPImageImporter(Pasteboard& pasteboard,
                                   std::shared_ptr<const ImageTextRecognizer> recognizer, QObject* parent)
    : QObject(parent), m_pasteboard(pasteboard), m_recognizer(std::move(recognizer)),
      m_queue(std::make_unique<SerialQueue>(QString::fromLatin1(queueLabel)))
{
}

// Queued jobs hold a plain `this` and use the recognizer, so they must be finished before the
// members are destroyed.
OTPImageImporter::~OTPImageImporter()
{
    // Drain the queue while this object still exists, so the posts of the last jobs find a
    // receiver; Qt drops them once the object is gone.
    m_queue.reset();
}

// There are three outcomes: candidates, an error when the text presents itself as a setup but is
// rejected, and no value when it is not a setup at all. The last lets currentClipboard() go on to
// an image.
std::optional<OTPImportResult> OTPImageImporter::candidatesFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // Compared in lower case, so "OTPAUTH" matches too, as do longer scheme names that begin with
    // these letters.
    if (trimmed.toLower().startsWith(QLatin1String("otpauth"))) {
        auto parsed = OTPProvisioningParser::parse(trimmed);
        if (!parsed.ok()) {
            return OTPImportResult(OTPImportError::setupRejected);
        }
        return nonEmpty(std::move(parsed).value());
    }
    // A failure here counts as ordinary text without a setup, not as an error.
    auto found = OTPProvisioningParser::setupCandidates(trimmed, false);
    if (!found.ok() || found.value().empty()) {
        return std::nullopt;
    }
    return OTPImportResult(std::move(found).value());
}

OTPImportResult OTPImageImporter::candidatesFromRecognition(const ImageRecognitionResult& recognition)
{
    std::vector<OTPImportCandidate> candidates;
    for (const QString& payload : recognition.codePayloads) {
        auto parsed = OTPProvisioningParser::parse(payload);
        // A payload that does not parse is skipped, so an unrelated code in the picture does not
        // spoil the others. The candidates of several codes are gathered into one list.
        if (parsed.ok()) {
            for (OTPImportCandidate& candidate : parsed.value()) {
                candidates.push_back(std::move(candidate));
            }
        }
    }
    // Checked before the failure flags: a setup found in a code stands even if the text pass
    // failed.
    if (!candidates.empty()) {
        return candidates;
    }
    // The QR pass decides first: when it failed, the text is not looked at.
    if (recognition.codesFailed || recognition.textFailed) {
        return OTPImportError::recognitionFailed;
    }
    // With codes read but no text given, this answer is what makes recognize() go on to the text
    // pass.
    if (!recognition.text || recognition.text->isEmpty()) {
        return OTPImportError::nothingFound;
    }
    auto found = OTPProvisioningParser::setupCandidates(*recognition.text, true);
    if (!found.ok()) {
        return OTPImportError::nothingFound;
    }
    return nonEmpty(std::move(found).value());
}

// Returns no value when the image is acceptable. The byte size is checked first, then the pixel
// dimensions.
std::optional<OTPImportError> OTPImageImporter::checkImage(const QByteArray& image)
{
    if (image.isEmpty()) {
        return OTPImportError::unsupportedImage;
    }
    if (image.size() > maximumImageBytes) {
        return OTPImportError::imageTooLarge;
    }
    int64_t width = 0;
    int64_t height = 0;
    if (const auto dimensions = CapturedContentMetadata::imagePixelDimensions(image)) {
        width = dimensions->width;
        height = dimensions->height;
    } else {
        // JPEG: the header alone, read by the JPEG decoder only (no other format's decoder is
        // asked what the bytes are); nothing is decoded here.
        const QSize size = ClipImageReader::size(image, QByteArrayLiteral("jpeg"));
        if (!size.isValid() || size.isEmpty()) {
            return OTPImportError::unsupportedImage;
        }
        width = size.width();
        height = size.height();
    }
    // Also keeps the division below from dividing by zero.
    if (width <= 0 || height <= 0) {
        return OTPImportError::unsupportedImage;
    }
    // Dividing avoids the overflow that width times height could cause, with the same outcome.
    // With a limit of 100 pixels and a height of 30, the quotient is 3: a width of 3 (90 pixels)
    // passes and 4 (120 pixels) is refused.
    if (width > ImageRecognition::maximumPixels / height) {
        return OTPImportError::imageTooLarge;
    }
    return std::nullopt;
}

Expected<QByteArray, OTPImportError> OTPImageImporter::readImageFile(const QString& path)
{
    const QFileInfo info(path);
    // A regular file only: a FIFO or device would block or never end.
    if (!info.exists() || !info.isFile()) {
        return OTPImportError::unreadableFile;
    }
    // Refuses a large file by its reported size, before any of it is read.
    if (info.size() > maximumImageBytes) {
        return OTPImportError::imageTooLarge;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return OTPImportError::unreadableFile;
    }
    // One byte more than accepted tells a file that grew since it was looked at.
    QByteArray bytes = file.read(maximumImageBytes + 1);
    // Tells a failed read from an empty file. An empty file is returned as empty bytes, which
    // checkImage() then refuses as unsupported.
    if (file.error() != QFileDevice::NoError) {
        return OTPImportError::unreadableFile;
    }
    if (bytes.size() > maximumImageBytes) {
        return OTPImportError::imageTooLarge;
    }
    return bytes;
}

OTPImportResult OTPImageImporter::recognize(const QByteArray& image) const
{
    if (const auto refused = checkImage(image)) {
        return *refused;
    }
    if (!m_recognizer) {
        return OTPImportError::recognitionFailed;
    }
    // The QR pass alone first: the far slower text pass runs only when no code holds a setup.
    auto codes = m_recognizer->recognizeCodes(image);
    if (!codes.ok()) {
        return OTPImportError::recognitionFailed;
    }
    OTPImportResult fromCodes = candidatesFromRecognition(codes.value());
    // Of the two errors possible here, only nothingFound leads on to the text pass; a failed code
    // pass ends the search.
    if (fromCodes.ok() || fromCodes.error() == OTPImportError::recognitionFailed) {
        return fromCodes;
    }
    auto recognition = m_recognizer->recognize(image);
    if (!recognition.ok()) {
        return OTPImportError::recognitionFailed;
    }
    // The full result goes through the same function, so a code found in this pass still wins over
    // the text.
    return candidatesFromRecognition(recognition.value());
}

// Called from the jobs on the queue; posting to this object takes the completion off the queue's
// thread.
void OTPImageImporter::deliver(OTPImportCompletion completion, OTPImportResult result)
{
    postToReceiver(this, [completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

void OTPImageImporter::analyze(QByteArray image, OTPImportCompletion completion)
{
    // Capturing `this` is sound because the destructor drains the queue before the object goes.
    m_queue->async([this, image = std::move(image), completion = std::move(completion)]() mutable {
        deliver(std::move(completion), recognize(image));
    });
}

void OTPImageImporter::importFile(const QString& path, OTPImportCompletion completion)
{
    // The file is read inside the job as well, so a slow disk does not hold up the caller.
    m_queue->async([this, path, completion = std::move(completion)]() mutable {
        auto bytes = readImageFile(path);
        if (!bytes.ok()) {
            deliver(std::move(completion), bytes.error());
            return;
        }
        deliver(std::move(completion), recognize(bytes.value()));
    });
}

void OTPImageImporter::currentClipboard(OTPImportCompletion completion)
{
    PasteboardReadRequest request;
    request.types = {PasteboardTypes::plainText, PasteboardTypes::png, PasteboardTypes::tiff};
    request.perRepresentationLimit = maximumImageBytes;
    request.totalLimit = 2 * maximumImageBytes;
    m_pasteboard.read(request, this,
                      [this, completion = std::move(completion)](PasteboardContents contents) mutable {
                          // The returned pointer leads into `contents` and is valid only during
                          // this callback.
                          auto first = [&contents](const QString& type) -> const QByteArray* {
                              for (const ClipRepresentation& representation : contents.representations) {
                                  if (representation.typeIdentifier == type) {
                                      return &representation.data;
                                  }
                              }
                              return nullptr;
                          };
                          if (const QByteArray* text = first(PasteboardTypes::plainText)) {
                              // A rejected setup is also a result and ends the import here,
                              // without a look at the image.
                              if (auto result = candidatesFromText(UnicodeText::fromUtf8(*text))) {
                                  completion(std::move(*result));
                                  return;
                              }
                          }
                          // PNG is preferred, and TIFF is used only when there is no PNG.
                          const QByteArray* image = first(PasteboardTypes::png);
                          if (!image) {
                              image = first(PasteboardTypes::tiff);
                          }
                          if (!image) {
                              completion(OTPImportError::nothingFound);
                              return;
                          }
                          // The bytes are passed by value, so the job keeps its own hold on them
                          // after `contents` is gone.
                          analyze(*image, std::move(completion));
                      });
}

OTPImportOperation OTPImageImporter::clipboardOperation()
{
    // The operation holds a plain `this`, so it must not be run after the importer is destroyed.
    return [this](OTPImportCompletion completion) { currentClipboard(std::move(completion)); };
}

OTPImportOperation OTPImageImporter::fileOperation(const QString& path)
{
    // The path is copied, but the file is opened only when the operation runs, so its content at
    // that time counts.
    return [this, path](OTPImportCompletion completion) { importFile(path, std::move(completion)); };
}

} // namespace tambrel
