#pragma once

#include "History/TextContentFormat.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tambrel {

// Guesses the format of a text clip from its first 4096 characters with a fixed cascade of
// scorers. Pure and thread-safe; detection never fails (the fallback is plain).
namespace TextFormatDetector {

inline constexpr int currentVersion = 1;
inline constexpr qsizetype classificationCharacterLimit = 4096;

TextContentFormat detect(QStringView text);

// The steps of the cascade, exposed for tests. `sample` is the prepared sample S.
bool isJSON(QStringView sample);
bool looksLikeTruncatedJSON(QStringView sample, bool fullTextWasLonger);
int markdownScore(QStringView sample);
int sqlScore(QStringView sample);
int swiftScore(QStringView sample);
int pythonScore(QStringView sample);
int javascriptScore(QStringView sample);
int shellScore(QStringView sample);
int yamlScore(QStringView sample);
int genericCodeScore(QStringView sample);

// The pieces between line-break characters (U+000A to U+000D, U+0085, U+2028, U+2029).
QStringList lines(QStringView sample);

} // namespace TextFormatDetector
} // namespace tambrel
