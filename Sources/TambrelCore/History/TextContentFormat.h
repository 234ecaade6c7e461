#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tambrel {

// The detected format of a text clip, stored as its raw text.
enum class TextContentFormat
{
    plain,
    markdown,
    json,
    yaml,
    shell,
    swift,
    python,
    javascript,
    sql,
    sourceCode,
};

namespace TextContentFormats {

// Every case in declaration order.
inline constexpr std::array<TextContentFormat, 10> allCases = {
    TextContentFormat::plain,  TextContentFormat::markdown, TextContentFormat::json,
    TextContentFormat::yaml,   TextContentFormat::shell,    TextContentFormat::swift,
    TextContentFormat::python, TextContentFormat::javascript, TextContentFormat::sql,
    TextContentFormat::sourceCode,
};

QString rawValue(TextContentFormat format);
std::optional<TextContentFormat> fromRawValue(QStringView raw);
QString label(TextContentFormat format);
// True for every case except plain and markdown.
bool isCodeLike(TextContentFormat format);

} // namespace TextContentFormats
} // namespace tambrel
