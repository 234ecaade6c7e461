#pragma once

#include "Foundation/Crypto.h"
#include "History/CapturedContentMetadata.h"
#include "History/ClipItem.h"
#include "History/CredentialDetector.h"
#include "History/ImageTextRecognitionPolicy.h"
#include "History/TextFormatDetector.h"

#include <QUuid>

#include <vector>

namespace tambrel::bench {

// The application a benchmark clip was copied from.
struct ClipSource
{
    QString name = QStringLiteral("Editor");
    QString bundleIdentifier = QStringLiteral("org.example.editor");
};

// A plain-text clip built the way capture builds one: a 40-character title, a preview of
// `previewLength` characters and the content hash of the text's UTF-8 bytes.
inline ClipItem textClip(const QString& text, double copiedAt, bool favorite = false,
                         qsizetype previewLength = 80, const ClipSource& source = {})
{
    const QByteArray bytes = text.toUtf8();
    return ClipItem(QUuid::createUuid(), copiedAt, std::nullopt, ClipKind::text, favorite, text.left(40),
                    text.left(previewLength), source.name, source.bundleIdentifier,
                    Crypto::hexLower(Crypto::sha256(bytes)), bytes.size(),
                    {{0, QStringLiteral("public.utf8-plain-text"), bytes}});
}

// A PNG image clip of `png` with its pixel size and an 8 KiB stand-in thumbnail.
inline ClipItem imageClip(const QByteArray& png, double copiedAt, int width, int height)
{
    ClipItem clip(QUuid::createUuid(), copiedAt, std::nullopt, ClipKind::image, false,
                  QStringLiteral("Image"), QStringLiteral("Image"), QStringLiteral("Viewer"),
                  QStringLiteral("org.example.viewer"), Crypto::hexLower(Crypto::sha256(png)), png.size(),
                  {{0, QStringLiteral("public.png"), png}});
    clip.thumbnailData = png.left(8 * 1024);
    clip.imagePixelWidth = width;
    clip.imagePixelHeight = height;
    return clip;
}

// The clip with its content metadata and credential classification as the store upgrades them.
inline ClipItem withCurrentDerivedData(ClipItem clip)
{
    std::vector<ClipItem> one{std::move(clip)};
    auto metadata = CapturedContentMetadata::upgrade(std::move(one));
    return CredentialDetector::upgrade(std::move(metadata.items)).items.front();
}

// Derived data marked as the application leaves it (plain text, no recognized text, nothing taken
// for a credential), so that no upgrade or recognition pass runs when a history of such clips opens.
inline void markCurrent(ClipItem& clip)
{
    clip.contentMetadataVersion = CapturedContentMetadata::currentVersion;
    clip.credentialClassification = CredentialClassification{CredentialDetector::currentVersion, false};
    if (clip.kind == ClipKind::image) {
        clip.recognizedText = QString();
        clip.recognizedCodePayloads = QStringList();
        clip.textRecognitionVersion = ImageTextRecognitionPolicy::currentVersion;
    } else {
        clip.textFormat = TextContentFormat::plain;
        clip.textFormatVersion = TextFormatDetector::currentVersion;
    }
}

} // namespace tambrel::bench
