/*
 * Stores a window frame as text and restores it through a chain: restore reads the setting, parse
 * checks it, and clamped fits it to the screens. Any step may give none, which ends the chain.
 * save writes the same format under the same key.
 */
#include "App/WindowFrameAutosave.h"

#include "Shell/SettingsDomain.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace tambrel::WindowFrameAutosave {

QString key(const QString& autosaveName)
{
    return QStringLiteral("NSWindow Frame ") + autosaveName;
}

QString format(const QRect& frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> parse(const QString& stored)
{
    // Repeated spaces are tolerated, but "10 20 800" or "10 20 800 x" gives none.
    const QStringList parts = stored.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    int numbers[4] = {};
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        numbers[index] = parts[index].toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    // Only the size must be positive; x and y may be negative, as on a screen left of the primary
    // one.
    if (numbers[2] <= 0 || numbers[3] <= 0) {
        return std::nullopt;
    }
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

std::optional<QRect> clamped(const QRect& frame, const QList<QRect>& screens, const QSize& minimum)
{
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& screen : screens) {
        const QRect overlap = screen.intersected(frame);
        // Widened before multiplying, so a large overlap cannot overflow int.
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        // Strictly greater, so a screen without overlap is never chosen and a tie keeps the
        // earlier one.
        if (area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    QRect fitted = frame;
    // The size is settled before the position, whose limits depend on it. The minimum wins over
    // the screen's size.
    fitted.setWidth(std::max(minimum.width(), std::min(frame.width(), best->width())));
    fitted.setHeight(std::max(minimum.height(), std::min(frame.height(), best->height())));
    // On a 1920 pixel wide screen at 0, a frame 800 wide at 1800 moves to 1120. The inner max
    // keeps the limits in order when the minimum is wider than the screen; the left edge then
    // stays at the screen's.
    fitted.moveLeft(std::clamp(fitted.left(), best->left(), std::max(best->left(), best->right() + 1 - fitted.width())));
    fitted.moveTop(std::clamp(fitted.top(), best->top(), std::max(best->top(), best->bottom() + 1 - fitted.height())));
    return fitted;
}

std::optional<QRect> restore(const SettingsDomain& settings, const QString& autosaveName, const QSize& minimum)
{
    const std::optional<QString> stored = settings.stringValue(key(autosaveName));
    const std::optional<QRect> frame = stored ? parse(*stored) : std::nullopt;
    if (!frame) {
        return std::nullopt;
    }
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // The available area leaves out space reserved by panels and docks, where the system
        // reports it.
        screens << screen->availableGeometry();
    }
    return clamped(*frame, screens, minimum);
}

void save(SettingsDomain& settings, const QString& autosaveName, const QRect& frame)
{
    // An empty frame never replaces a stored one, and an unchanged frame causes no write. With
    // nothing stored the comparison differs, so the first frame is written.
    if (frame.isValid() && settings.stringValue(key(autosaveName)) != format(frame)) {
        settings.setString(key(autosaveName), format(frame));
    }
}

} // namespace tambrel::WindowFrameAutosave
