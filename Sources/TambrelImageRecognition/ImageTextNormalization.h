#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tambrel {

// The one place where recognition hands its raw lines and payloads to the shared image-text rules
// of the core (ImageTextRecognitionPolicy::normalizedText / normalizedCodePayloads).
//
// INTERIM: those rules are not in the core yet. Until they land, the bodies below apply a reduced
// form of them (line splitting, trimming, dropping empty and exactly repeated lines or payloads, the
// 64-payload and 32768-character caps) but not the case-, diacritic- and width-insensitive line
// de-duplication. When ImageTextRecognitionPolicy is available, each function becomes a one-line
// call to it and this note goes.
namespace ImageTextNormalization {

std::optional<QString> normalizedText(const std::vector<QString>& lines);
std::vector<QString> normalizedCodePayloads(const std::vector<QString>& payloads);

} // namespace ImageTextNormalization
} // namespace tambrel
