#include "Style/BrelSymbols.h"

#include <QHash>

namespace tambrel::BrelSymbols {

namespace {

struct Symbol
{
    const char* themeName;
    const char16_t* glyph;
};

const QHash<QString, Symbol>& symbols()
{
    static const QHash<QString, Symbol> table = {
        {QStringLiteral("text.alignleft"), {"format-justify-left", u"\u2261"}},
        {QStringLiteral("link"), {"insert-link", u"\U0001F517"}},
        {QStringLiteral("photo"), {"image-x-generic", u"\U0001F5BC"}},
        {QStringLiteral("doc.fill"), {"text-x-generic", u"\U0001F4C4"}},
        {QStringLiteral("textformat"), {"format-text-bold", u"Aa"}},
        {QStringLiteral("star"), {"non-starred", u"\u2606"}},
        {QStringLiteral("star.fill"), {"starred", u"\u2605"}},
        {QStringLiteral("trash"), {"edit-delete", u"\U0001F5D1"}},
        {QStringLiteral("gearshape"), {"preferences-system", u"\u2699"}},
        {QStringLiteral("lock.shield"), {"security-high", u"\U0001F512"}},
        {QStringLiteral("pause.circle.fill"), {"media-playback-pause", u"\u23F8"}},
        {QStringLiteral("doc.on.clipboard"), {"edit-paste", u"\U0001F4CB"}},
        {QStringLiteral("magnifyingglass"), {"edit-find", u"\U0001F50D"}},
        {QStringLiteral("text.viewfinder"), {"insert-text", u"\u2398"}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", u"\u26A0"}},
        {QStringLiteral("text.magnifyingglass"), {"edit-find", u"\U0001F50D"}},
        {QStringLiteral("key.fill"), {"dialog-password", u"\U0001F511"}},
    };
    return table;
}

} // namespace

QString themeIconName(const QString& symbolName)
{
    const auto found = symbols().constFind(symbolName);
    return found == symbols().cend() ? QString() : QString::fromLatin1(found->themeName);
}

QString glyph(const QString& symbolName)
{
    const auto found = symbols().constFind(symbolName);
    return found == symbols().cend() ? QStringLiteral("?") : QString::fromUtf16(found->glyph);
}

QIcon icon(const QString& symbolName)
{
    const QString name = themeIconName(symbolName);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

} // namespace tambrel::BrelSymbols
