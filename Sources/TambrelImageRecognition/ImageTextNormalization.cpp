/*
 * Cleans recognised text lines and code payloads in two independent functions. Both trim, drop
 * empty and exactly repeated entries and keep first-seen order. Overlong text is cut, whereas a
 * payload is kept whole or left out.
 */
#include "ImageTextNormalization.h"

#include "UnicodeText.h"

#include <QStringList>

#include <algorithm>

namespace tambrel::ImageTextNormalization {
namespace {

constexpr qsizetype maximumCharacters = 32768;
constexpr size_t maximumCodePayloads = 64;

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x000A || u == 0x000B || u == 0x000C || u == 0x000D || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

} // namespace

std::optional<QString> normalizedText(const std::vector<QString>& lines)
{
    QStringList kept;
    for (const QString& input : lines) {
        qsizetype start = 0;
        // Running one step past the end closes the last line; "a\r\nb" gives "a", "" and "b", and
        // the empty piece is dropped.
        for (qsizetype i = 0; i <= input.size(); ++i) {
            if (i < input.size() && !isLineBreak(input[i])) {
                continue;
            }
            const QString line = UnicodeText::trimmed(QStringView(input).mid(start, i - start));
            start = i + 1;
            if (!line.isEmpty() && !kept.contains(line)) {
                kept.push_back(line);
            }
        }
    }
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    QString text = kept.join(QChar(u'\n'));
    if (UnicodeText::hasMoreCharactersThan(text, maximumCharacters)) {
        // The cut can fall just after a line break or space, hence the second trim.
        text = UnicodeText::trimmed(UnicodeText::characterPrefix(text, maximumCharacters));
    }
    return text;
}

std::vector<QString> normalizedCodePayloads(const std::vector<QString>& payloads)
{
    std::vector<QString> kept;
    qsizetype characters = 0;
    for (const QString& raw : payloads) {
        const QString payload = UnicodeText::trimmed(raw);
        if (payload.isEmpty() || std::find(kept.begin(), kept.end(), payload) != kept.end()) {
            continue;
        }
        if (kept.size() >= maximumCodePayloads) {
            break;
        }
        const qsizetype length = UnicodeText::characterCount(payload);
        // Stops rather than skips: with 32760 characters kept, a 10-character payload ends the
        // loop even if a 3-character one follows.
        if (characters + length > maximumCharacters) {
            break;
        }
        kept.push_back(payload);
        characters += length;
    }
    return kept;
}

} // namespace tambrel::ImageTextNormalization
