#pragma once

#include <QString>

class QFontMetrics;

namespace tambrel {

// A failure that ends the program while it starts (no data folder, a copy that does not answer,
// no display): said on standard error as "Harnix: <message>" and, when the run may show windows
// (not "--background", the login item) and a display is there, in a small message window the user
// closes. The caller then ends the program with `exitStatus`.
//
// Main thread; the message window needs the application object, and without one (or on a display
// that shows nothing) only standard error gets the message.
namespace StartupFailure {

inline constexpr int exitStatus = 1;

// Whether the message window is shown: not for a background run, and only on a platform that
// puts windows on a screen.
[[nodiscard]] bool showsWindow(bool backgroundLaunch, const QString& platformName);

// The window's title and its first line.
[[nodiscard]] QString windowTitle();
[[nodiscard]] QString headline();

// The width of the longest piece of `sentence` that a line cannot be broken in (a word, a folder's
// name between two slashes).
[[nodiscard]] int longestPieceWidth(const QString& sentence, const QFontMetrics& metrics);
// `sentence` with every such piece wider than `width` given chances to break (zero-width spaces)
// so that its lines fit.
[[nodiscard]] QString breakablePieces(const QString& sentence, const QFontMetrics& metrics, int width);

// Says `message` and returns exitStatus. Blocks until the user closes the message window.
int report(const QString& message, bool backgroundLaunch);

} // namespace StartupFailure
} // namespace tambrel
