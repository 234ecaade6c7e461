/*
 * Maps text formats to their stored names, back again, and to the labels people see. fromRawValue
 * searches through rawValue, so the two directions cannot drift apart, but a new format must be
 * added to both switches and to allCases.
 */
#include "History/TextContentFormat.h"

namespace tambrel::TextContentFormats {

// Changing one of these strings makes values stored under the old one unknown to fromRawValue. The
// empty result is reached only by a value outside the enumeration.
QString rawValue(TextContentFormat format)
{
    switch (format) {
    case TextContentFormat::plain: return QStringLiteral("plain");
    case TextContentFormat::markdown: return QStringLiteral("markdown");
    case TextContentFormat::json: return QStringLiteral("json");
    case TextContentFormat::yaml: return QStringLiteral("yaml");
    case TextContentFormat::shell: return QStringLiteral("shell");
    case TextContentFormat::swift: return QStringLiteral("swift");
    case TextContentFormat::python: return QStringLiteral("python");
    case TextContentFormat::javascript: return QStringLiteral("javascript");
    case TextContentFormat::sql: return QStringLiteral("sql");
    case TextContentFormat::sourceCode: return QStringLiteral("sourceCode");
    }
    return QString();
}

// The comparison is exact: "json" is found, "JSON" is not.
std::optional<TextContentFormat> fromRawValue(QStringView raw)
{
    for (TextContentFormat format : allCases) {
        if (rawValue(format) == raw) {
            return format;
        }
    }
    return std::nullopt;
}

// For display and not for lookup: sourceCode reads "Code" here, which fromRawValue does not know.
QString label(TextContentFormat format)
{
    switch (format) {
    case TextContentFormat::plain: return QStringLiteral("Plain Text");
    case TextContentFormat::markdown: return QStringLiteral("Markdown");
    case TextContentFormat::json: return QStringLiteral("JSON");
    case TextContentFormat::yaml: return QStringLiteral("YAML");
    case TextContentFormat::shell: return QStringLiteral("Shell");
    case TextContentFormat::swift: return QStringLiteral("Swift");
    case TextContentFormat::python: return QStringLiteral("Python");
    case TextContentFormat::javascript: return QStringLiteral("JavaScript");
    case TextContentFormat::sql: return QStringLiteral("SQL");
    case TextContentFormat::sourceCode: return QStringLiteral("Code");
    }
    return QString();
}

// Decided by exclusion, so a newly added format counts as code unless it is named here.
bool isCodeLike(TextContentFormat format)
{
    return format != TextContentFormat::plain && format != TextContentFormat::markdown;
}

} // namespace tambrel::TextContentFormats
