/*
 * Decides what one clip row shows and says: icon or swatch, preview style, metadata line, buttons,
 * recognized-text pane and spoken description. The functions keep no state and take the current
 * time as an argument, so a result follows from the clip, the settings passed in and the
 * translations. The metadata line and the position of the identifier in it are worked out by two
 * separate functions that must agree on the order. The spoken description reuses the shown title,
 * the clip's detail and the search excerpt.
 */
#include "HistoryWindow/ClipRowPresentation.h"

#include "History/ClipPresentationMetadata.h"
#include "History/ContentClassifier.h"
#include "History/ImageTextRecognitionPolicy.h"
#include "History/TextContentFormat.h"
#include "HistoryWindow/HistoryTexts.h"

#include <cmath>

namespace tambrel::ClipRowPresentation {

using HistoryTexts::localized;
using HistoryTexts::localizedFormat;

std::optional<QColor> colorFromHexString(const QString& text)
{
    // A view over the text, so trimming copies nothing. "##F80#" leaves "F80"; a string of "#"
    // alone leaves nothing and fails the length check.
    QStringView digits(text);
    while (digits.startsWith(u'#')) {
        digits = digits.mid(1);
    }
    while (digits.endsWith(u'#')) {
        digits.chop(1);
    }
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8) {
        return std::nullopt;
    }
    // At most 8 digits get this far, which is 32 bits, so the value cannot overflow.
    uint64_t value = 0;
    for (const QChar c : digits) {
        int digit = -1;
        if (c >= u'0' && c <= u'9') {
            digit = c.unicode() - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c.unicode() - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c.unicode() - u'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + uint64_t(digit);
    }
    // Cuts one channel out of the value and scales it to 0..1. "F80" is 0xF80, so red is 15/15 =
    // 1, green 8/15 = 0.53 and blue 0; in "FF800040" the alpha is 0x40/255 = 0.25.
    const auto part = [value](int shift, uint64_t mask, double scale) {
        return float(double((value >> shift) & mask) / scale);
    };
    switch (digits.size()) {
    case 3:
        return QColor::fromRgbF(part(8, 0xF, 15), part(4, 0xF, 15), part(0, 0xF, 15), 1);
    case 6:
        return QColor::fromRgbF(part(16, 0xFF, 255), part(8, 0xFF, 255), part(0, 0xFF, 255), 1);
    default:
        return QColor::fromRgbF(part(24, 0xFF, 255), part(16, 0xFF, 255), part(8, 0xFF, 255),
                                part(0, 0xFF, 255));
    }
}

std::optional<QColor> swatchColor(const ClipItem& clip)
{
    return clip.kind == ClipKind::color ? colorFromHexString(clip.title) : std::nullopt;
}

QString iconSymbol(const ClipItem& clip)
{
    // There is no default case, so a compiler that warns about switches can point out a new kind;
    // the return after it serves only values outside the enumerators.
    switch (clip.kind) {
    case ClipKind::text:
    case ClipKind::color:
        return QStringLiteral("text.alignleft");
    case ClipKind::link:
        return QStringLiteral("link");
    case ClipKind::image:
        return QStringLiteral("photo");
    case ClipKind::file:
        return QStringLiteral("doc.fill");
    case ClipKind::richText:
        return QStringLiteral("textformat");
    }
    return QStringLiteral("text.alignleft");
}

bool usesHighlightedPreview(const ClipItem& clip)
{
    return (clip.kind == ClipKind::text || clip.kind == ClipKind::richText) && clip.textFormat &&
           *clip.textFormat != TextContentFormat::plain;
}

bool plainPreviewIsMonospaced(const ClipItem& clip)
{
    return clip.kind == ClipKind::text;
}

QString kindBadge(ClipKind kind)
{
    // The untranslated label is the lookup key, so upper case is applied to the translation and
    // not to the key.
    return localized(ClipKinds::label(kind).toUtf8().constData()).toUpper();
}

QString relativeDate(Date date, Date now)
{
    // Positive for a date in the past. The sign picks "ago" or "in", the size picks the unit.
    const double delta = now - date;
    const double seconds = std::abs(delta);
    if (seconds < 1) {
        return localized("now");
    }
    struct Unit
    {
        double seconds;
        const char* name;
    };
    // Largest first, because the first unit that fits wins. A month counts as 30 days and a year
    // as 365.
    static constexpr Unit units[] = {{31536000, "yr."}, {2592000, "mo."}, {604800, "wk."}, {86400, "day"},
                                     {3600, "hr."},     {60, "min."},     {1, "sec."}};
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds) {
            // Rounds down: 90 seconds give "1 min. ago", 172800 give "2 days ago", and 7200
            // seconds ahead give "in 2 hr.". Only the day has a plural of its own.
            const auto count = int64_t(std::floor(seconds / unit.seconds));
            QString name = localized(unit.name);
            if (QLatin1String(unit.name) == QLatin1String("day") && count != 1) {
                name = localized("days");
            }
            const QString amount = HistoryTexts::number(count) + u' ' + name;
            return delta >= 0 ? localizedFormat("%@ ago", {amount}) : localizedFormat("in %@", {amount});
        }
    }
    return localized("now");
}

QStringList metadataMembers(const ClipItem& clip, bool showApplicationIdentifiers, bool imageLayout, Date now)
{
    // The order up to the identifier is repeated in bundleIdentifierMember; change both together.
    QStringList members;
    if (!imageLayout && clip.textFormat && *clip.textFormat != TextContentFormat::plain) {
        members << localized(TextContentFormats::label(*clip.textFormat).toUtf8().constData()).toUpper();
    }
    if (clip.sourceAppName) {
        members << *clip.sourceAppName;
    }
    if (showApplicationIdentifiers && clip.sourceBundleIdentifier) {
        members << *clip.sourceBundleIdentifier;
    }
    if (const auto detail = ClipPresentationMetadata::detail(clip)) {
        members << *detail;
    }
    // Added without a condition, so the list is never empty.
    members << relativeDate(clip.lastUsedAt, now);
    return members;
}

std::optional<qsizetype> bundleIdentifierMember(const ClipItem& clip, bool showApplicationIdentifiers,
                                                bool imageLayout)
{
    if (!showApplicationIdentifiers || !clip.sourceBundleIdentifier) {
        return std::nullopt;
    }
    // Counts the members that metadataMembers puts before the identifier, under the same
    // conditions. With a format and an application name the index is 2; in an image row without an
    // application name it is 0.
    qsizetype index = 0;
    if (!imageLayout && clip.textFormat && *clip.textFormat != TextContentFormat::plain) {
        ++index;
    }
    if (clip.sourceAppName) {
        ++index;
    }
    return index;
}

bool showsActionButtons(const ClipItem& clip, bool hovering, bool selected)
{
    return hovering || selected || clip.isFavorite;
}

FavoriteButtonLook favoriteButton(const ClipItem& clip)
{
    if (clip.isFavorite) {
        return {QStringLiteral("star.fill"), true, localized("Remove favorite")};
    }
    return {QStringLiteral("star"), false, localized("Favorite")};
}

RecognizedTextBody recognizedTextBody(const ClipItem& clip)
{
    // Text is looked for before the failure flag and the version, so a clip that has some keeps
    // showing it even if it is marked failed or was recognized by other rules.
    const auto display = ImageTextRecognitionPolicy::displayText(
        clip.recognizedText, clip.recognizedCodePayloads.value_or(QStringList()));
    if (display && !display->isEmpty()) {
        return {RecognizedTextBody::State::text, *display, QString()};
    }
    if (clip.textRecognitionFailed.value_or(false)) {
        return {RecognizedTextBody::State::failed,
                localized("Recognition failed. Harnix will retry after restarting."),
                QStringLiteral("exclamationmark.triangle")};
    }
    // Asked after the failure flag, or a failed clip with another version would look as if it were
    // still being recognized.
    if (clip.textRecognitionVersion != ImageTextRecognitionPolicy::currentVersion) {
        return {RecognizedTextBody::State::recognizing, localized("Recognizing text…"), QString()};
    }
    return {RecognizedTextBody::State::noText, localized("No text detected"),
            QStringLiteral("text.magnifyingglass")};
}

std::optional<QString> recognizedTextExcerpt(const ClipItem& clip, const QString& searchQuery)
{
    QStringList parts;
    if (clip.recognizedText) {
        parts << *clip.recognizedText;
    }
    parts << ImageTextRecognitionPolicy::searchableCodeText(
        clip.recognizedCodePayloads.value_or(QStringList()));
    return ImageTextRecognitionPolicy::matchingExcerpt(parts.join(u'\n'), searchQuery, 180);
}

QString shownTitle(const QString& title, QStringView text)
{
    // A title that already ends in an ellipsis does not get a second one.
    if (!ContentClassifier::titleIsCut(text) || title.endsWith(u'\u2026')) {
        return title;
    }
    return title + u'\u2026';
}

QString shownTitle(const ClipItem& clip)
{
    if (clip.kind == ClipKind::image || clip.kind == ClipKind::file) {
        return clip.title;
    }
    return shownTitle(clip.title, clip.preview);
}

QString accessibilityLabel(const ClipItem& clip, bool showApplicationIdentifiers, const QString& searchQuery)
{
    QStringList parts;
    const QString kind = localized(ClipKinds::label(clip.kind).toUtf8().constData());
    // An image is spoken as "Image" without its title; other kinds are spoken as their label and
    // title.
    parts << (clip.kind == ClipKind::image ? localized("Image") : kind + u' ' + shownTitle(clip));
    if (clip.sourceAppName) {
        parts << localizedFormat("from %@", {*clip.sourceAppName});
    }
    if (showApplicationIdentifiers && clip.sourceBundleIdentifier) {
        parts << *clip.sourceBundleIdentifier;
    }
    if (const auto detail = ClipPresentationMetadata::detail(clip)) {
        parts << *detail;
    }
    // Present only when the search query gives an excerpt, so the listener hears why the image
    // matched.
    if (const auto excerpt = recognizedTextExcerpt(clip, searchQuery)) {
        parts << localizedFormat("Text in image: %@", {*excerpt});
    }
    // What the filled star says on screen.
    if (clip.isFavorite) {
        parts << localized("Favorite");
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace tambrel::ClipRowPresentation
