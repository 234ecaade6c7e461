#pragma once

#include <QIcon>
#include <QString>

namespace tambrel {

// The named symbols the windows use ("link", "photo", "trash", …), drawn from the desktop's icon
// theme when it has a matching icon, and otherwise as a text glyph, so a row always shows
// something.
namespace BrelSymbols {

// The freedesktop icon name standing for the symbol; empty for unknown names.
[[nodiscard]] QString themeIconName(const QString& symbolName);
// A one- or two-character glyph standing for the symbol ("?" for unknown names).
[[nodiscard]] QString glyph(const QString& symbolName);
// The theme icon, or a null icon when the theme has none.
[[nodiscard]] QIcon icon(const QString& symbolName);

} // namespace BrelSymbols
} // namespace tambrel
