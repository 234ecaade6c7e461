#pragma once

#include "History/ClipItem.h"
#include "History/CredentialClassification.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace tambrel {

// Decides whether copied text looks like a secret: a labelled password, a private key, a known
// vendor's access token, a JSON Web Token, a long random-looking string, a lone e-mail address, or
// anything the copying application marked as concealed. Pure and thread-safe; the patterns are
// compiled once, on first use.
namespace CredentialDetector {

inline constexpr int64_t currentVersion = 1;
// Longer texts (in characters, after trimming) are never examined, which bounds the cost.
inline constexpr qsizetype maximumScannedCharacters = 4096;

// The verdict for a copied text (absent for clips without text) and the concealed marker.
bool isCredential(const std::optional<QString>& text, bool wasConcealed);
CredentialClassification classify(const std::optional<QString>& text, bool wasConcealed);

// The verdict for a stored clip: its first plain-text representation when that is UTF-8, else its
// preview; the concealed marker is not known here and counts as false.
CredentialClassification classify(const ClipItem& item);

struct UpgradeResult
{
    std::vector<ClipItem> items;
    bool changed = false;
};
// Classifies again every clip without a classification or with one of another detector version.
UpgradeResult upgrade(std::vector<ClipItem> items);

// Steps of the verdict, exposed for tests; `text` is the trimmed text.
bool isJWT(QStringView text);
bool isHighEntropyStandaloneToken(QStringView text);

} // namespace CredentialDetector
} // namespace tambrel
