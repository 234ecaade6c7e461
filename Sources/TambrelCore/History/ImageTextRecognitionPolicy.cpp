/*
 * Turns the lines and code payloads read from an image into text for storage, search and display.
 * Input is split into lines or payloads, trimmed, freed of duplicates by a comparison key and
 * capped in size. Both searchableCodeText and displayText take payloads through
 * normalizedCodePayloads first, so the two share the same limits; searchableCodeText then rewrites
 * one-time-code links. matchingExcerpt works on finished text and uses the same folding as
 * SmartSearch, so it finds the line that a search hit.
 */
#include "History/ImageTextRecognitionPolicy.h"

#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"
#include "History/SearchFolding.h"
#include "History/SmartSearch.h"

#include <QSet>

#include <algorithm>

namespace tambrel::ImageTextRecognitionPolicy {
namespace {

// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separator.
bool isNewline(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Gives at least one piece, even for empty text. A CR LF pair counts as two breaks, so "a\r\nb"
// gives "a", "" and "b"; callers must cope with the empty piece. The pieces are views, so the text
// has to outlive them.
QList<QStringView> splitAtNewlines(QStringView text)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text[i].unicode())) {
            pieces.push_back(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.sliced(start));
    return pieces;
}

// One-time-code links as words: scheme, host, decoded path and every query item except the
// shared secret and the migration data.
bool hasOneTimeCodeScheme(QStringView payload)
{
    // Works on the raw text because it is needed exactly when parsing gave no usable URL.
    const qsizetype colon = payload.indexOf(u':');
    if (colon < 0) {
        return false;
    }
    const QStringView scheme = payload.first(colon);
    return scheme.compare(u"otpauth", Qt::CaseInsensitive) == 0 ||
           scheme.compare(u"otpauth-migration", Qt::CaseInsensitive) == 0;
}

// Absent means "not a one-time-code link", and the caller then uses the payload as it is. For a
// query of secret=X&issuer=Acme the first item is skipped and the second adds the words "issuer"
// and "Acme".
std::optional<QString> renderOneTimeCodeLink(QStringView payload)
{
    const std::optional<UrlReference> url = UrlReference::parse(payload);
    if (!url || !url->scheme) {
        // A malformed one-time-code link keeps only what precedes its query, where the secret is.
        if (hasOneTimeCodeScheme(payload)) {
            return payload.first(payload.indexOf(u'?') < 0 ? payload.size() : payload.indexOf(u'?')).toString();
        }
        return std::nullopt;
    }
    const QString scheme = url->scheme->toLower();
    if (scheme != u"otpauth" && scheme != u"otpauth-migration") {
        return std::nullopt;
    }
    QStringList words{*url->scheme};
    if (url->host) {
        words.push_back(*url->host);
    }
    // A path or query with escapes that are not UTF-8 is left out rather than shown undecoded:
    // its text could be the secret itself.
    words.push_back(url->decodedPath().value_or(QString()));
    for (const UrlReference::QueryItem& item : url->queryItems().value_or(std::vector<UrlReference::QueryItem>{})) {
        // Compared in lower case so that "Secret" or "DATA" is dropped as well; skipping the item
        // leaves out its name along with its value.
        const QString name = item.name.toLower();
        if (name == u"secret" || name == u"data") {
            continue;
        }
        words.push_back(item.name);
        if (item.value) {
            words.push_back(*item.value);
        }
    }
    return words.join(u' ');
}

} // namespace

bool needsRecognition(const ClipItem& item)
{
    if (item.kind != ClipKind::image) {
        return false;
    }
    // Tests for inequality, so a clip marked with a higher version is recognized again too. A
    // missing failure flag counts as no failure.
    return item.textRecognitionVersion != currentVersion || item.textRecognitionFailed.value_or(false);
}

std::optional<QString> normalizedText(const QStringList& inputs)
{
    QSet<QString> seen;
    QStringList kept;
    for (const QString& input : inputs) {
        for (QStringView piece : splitAtNewlines(input)) {
            const QString line = UnicodeText::trimmed(piece);
            if (line.isEmpty()) {
                continue;
            }
            // The key serves comparison alone; the line keeps its own spelling. Of "Total" and a
            // later "TOTAL", "Total" stays.
            const QString key = SearchFolding::fold(line);
            if (seen.contains(key)) {
                continue;
            }
            seen.insert(key);
            kept.push_back(line);
        }
    }
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    const QString joined = kept.join(u'\n');
    if (UnicodeText::hasMoreCharactersThan(joined, maximumCharacters)) {
        // Trimmed once more because the cut can fall right after a space or line feed.
        return UnicodeText::trimmed(UnicodeText::characterPrefix(joined, maximumCharacters));
    }
    return joined;
}

QStringList normalizedCodePayloads(const QStringList& payloads)
{
    QStringList kept;
    QSet<QString> seen;
    qsizetype total = 0;
    for (const QString& payload : payloads) {
        const QString trimmed = UnicodeText::trimmed(payload);
        const QString key = UnicodeText::toNfc(trimmed); // text equality is canonical equivalence
        if (trimmed.isEmpty() || seen.contains(key)) {
            continue;
        }
        // Tested after the duplicate check, so repeated payloads neither use up a place nor end
        // the list.
        if (kept.size() >= maximumCodePayloads) {
            break;
        }
        const qsizetype length = UnicodeText::characterCount(trimmed);
        // With 32000 characters kept, a payload of 1000 would make 33000, above 32768, and ends
        // the list even if a later one is short enough. The line feeds that join payloads later
        // are not counted.
        if (total + length > maximumCharacters) {
            break;
        }
        seen.insert(key);
        kept.push_back(trimmed);
        total += length;
    }
    return kept;
}

QString searchableCodeText(const QStringList& payloads)
{
    QStringList rendered;
    for (const QString& payload : normalizedCodePayloads(payloads)) {
        rendered.push_back(renderOneTimeCodeLink(payload).value_or(payload));
    }
    return rendered.join(u'\n');
}

std::optional<QString> displayText(const std::optional<QString>& recognizedText, const QStringList& codePayloads)
{
    // Absent text enters as an empty string, which normalizedText drops. Recognized text comes
    // first, so when the total is too long the payloads at the end are what gets cut.
    QStringList inputs{recognizedText.value_or(QString())};
    inputs.append(normalizedCodePayloads(codePayloads));
    return normalizedText(inputs);
}

std::optional<QString> matchingExcerpt(const std::optional<QString>& text, QStringView query,
                                       qsizetype maximum)
{
    if (!text || text->isEmpty() || maximum <= 0) {
        return std::nullopt;
    }
    const SmartSearch search(query);
    // A query made of exclusions alone ends here, as it names nothing to show.
    if (search.requiredTerms().isEmpty()) {
        return std::nullopt;
    }
    for (QStringView line : splitAtNewlines(*text)) {
        const QString folded = SearchFolding::fold(line);
        // One term is enough here, while SmartSearch::matches demands all of them, since the terms
        // may be spread over several lines.
        const bool matched = std::any_of(search.requiredTerms().begin(), search.requiredTerms().end(),
                                         [&](const QString& term) { return folded.contains(term); });
        if (!matched) {
            continue;
        }
        const QString trimmed = UnicodeText::trimmed(line);
        if (!UnicodeText::hasMoreCharactersThan(trimmed, maximum)) {
            return trimmed;
        }
        // The ellipsis comes on top of the limit: a maximum of 10 can give 11 characters.
        return UnicodeText::trimmed(UnicodeText::characterPrefix(trimmed, maximum)) + QChar(0x2026);
    }
    return std::nullopt;
}

} // namespace tambrel::ImageTextRecognitionPolicy
