#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tambrel {

// What a clip is; stored as its raw text.
enum class ClipKind
{
    text,
    link,
    color,
    image,
    file,
    richText,
};

namespace ClipKinds {

// Every case in declaration order.
inline constexpr std::array<ClipKind, 6> allCases = {ClipKind::text,  ClipKind::link, ClipKind::color,
                                                     ClipKind::image, ClipKind::file, ClipKind::richText};

QString rawValue(ClipKind kind);
std::optional<ClipKind> fromRawValue(QStringView raw);
// The display label ("Rich Text" for richText).
QString label(ClipKind kind);

} // namespace ClipKinds
} // namespace tambrel
