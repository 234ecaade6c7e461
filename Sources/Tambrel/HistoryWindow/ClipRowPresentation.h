#pragma once

#include "Foundation/Date.h"
#include "History/ClipItem.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace tambrel {

// What the body of an image row's recognized-text pane shows.
struct RecognizedTextBody
{
    enum class State
    {
        text,        // the recognized text and QR payloads, copyable
        failed,      // recognition failed
        recognizing, // not recognized by the current rules yet
        noText,      // recognized, nothing found
    };
    State state = State::recognizing;
    QString text;   // the copyable text (state text) or the message
    QString symbol; // the symbol beside a message; empty for state text
};

// The state of a row's favourite button.
struct FavoriteButtonLook
{
    QString symbol; // "star.fill" or "star"
    bool yellow = false;
    QString helpText;
};

// The rules of one clip row of the history list: which layout, icon, preview style, metadata line,
// recognized-text pane, buttons and spoken description a clip gets. Pure functions over the clip
// and the row's settings; texts are looked up in the translations. Main thread (translations).
namespace ClipRowPresentation {

// The colour of a colour clip's title: "#" trimmed from both ends, then exactly 3 (RGB), 6
// (RRGGBB) or 8 (RRGGBBAA) hexadecimal digits, nothing else.
[[nodiscard]] std::optional<QColor> colorFromHexString(const QString& text);

// The swatch colour of a colour clip whose title parses; none otherwise.
[[nodiscard]] std::optional<QColor> swatchColor(const ClipItem& clip);
// The content icon of the text layout ("text.alignleft", "link", "photo", "doc.fill", "textformat").
[[nodiscard]] QString iconSymbol(const ClipItem& clip);

// Text and rich-text clips of a format other than plain text get a coloured preview.
[[nodiscard]] bool usesHighlightedPreview(const ClipItem& clip);
// The plain preview of text clips is monospaced; every other kind uses the default design.
[[nodiscard]] bool plainPreviewIsMonospaced(const ClipItem& clip);

// The kind's label, translated, in upper case.
[[nodiscard]] QString kindBadge(ClipKind kind);
// The members after the kind badge, each to be shown after a "•": the format (text layout only,
// not for plain text), the source application, the bundle identifier (when shown), the file size
// or pixel size, and the last use told relative to `now`.
[[nodiscard]] QStringList metadataMembers(const ClipItem& clip, bool showApplicationIdentifiers,
                                          bool imageLayout, Date now);
// Which of `metadataMembers` is the bundle identifier, shown in the monospaced design; none when
// the line holds no identifier.
[[nodiscard]] std::optional<qsizetype> bundleIdentifierMember(const ClipItem& clip, bool showApplicationIdentifiers,
                                                              bool imageLayout);
// `date` relative to `now` in short units ("now", "5 min. ago", "in 2 hr.").
[[nodiscard]] QString relativeDate(Date date, Date now);

// Buttons show while hovered or selected, and always for a favourite.
[[nodiscard]] bool showsActionButtons(const ClipItem& clip, bool hovering, bool selected);
[[nodiscard]] FavoriteButtonLook favoriteButton(const ClipItem& clip);

[[nodiscard]] RecognizedTextBody recognizedTextBody(const ClipItem& clip);
// The line of recognized text (and QR text) that matches the query, cut to 180 characters.
[[nodiscard]] std::optional<QString> recognizedTextExcerpt(const ClipItem& clip, const QString& searchQuery);
// A title as it is shown and spoken: one cut from a longer text (`text`, the clip's text or its
// preview) ends in "…", so it does not read as the whole.
[[nodiscard]] QString shownTitle(const QString& title, QStringView text);
// The clip's title as shown and spoken (see above); image and file titles stand as they are.
[[nodiscard]] QString shownTitle(const ClipItem& clip);
// The spoken description of the row; a favourite's ends in "Favorite", as its filled star shows.
[[nodiscard]] QString accessibilityLabel(const ClipItem& clip, bool showApplicationIdentifiers,
                                         const QString& searchQuery);

inline constexpr const char* recognizedTextHint = "Line: click  •  Word: Shift+click  •  All: empty space";

} // namespace ClipRowPresentation
} // namespace tambrel
