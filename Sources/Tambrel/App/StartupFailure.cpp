#include "App/StartupFailure.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tambrel::StartupFailure {
namespace {

constexpr int kSentenceWidth = 380;

// The pieces of `sentence` a line cannot be broken in (a word, a folder's name between two
// slashes), as the label breaks its lines, each with the spaces after it.
std::vector<QString> unbreakablePieces(const QString& sentence)
{
    std::vector<QString> pieces;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, sentence);
    qsizetype start = 0;
    for (qsizetype next = breaks.toNextBoundary(); next > 0; next = breaks.toNextBoundary()) {
        pieces.push_back(sentence.mid(start, next - start));
        start = next;
    }
    return pieces;
}

} // namespace

bool showsWindow(bool backgroundLaunch, const QString& platformName)
{
    if (backgroundLaunch) {
        return false;
    }
    return platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal") &&
           !platformName.isEmpty();
}

QString windowTitle()
{
    return QStringLiteral("Harnix");
}

QString headline()
{
    return QStringLiteral("Harnix cannot start");
}

int longestPieceWidth(const QString& sentence, const QFontMetrics& metrics)
{
    int widest = 0;
    for (const QString& piece : unbreakablePieces(sentence)) {
        widest = std::max(widest, metrics.horizontalAdvance(piece.trimmed()));
    }
    return widest;
}

QString breakablePieces(const QString& sentence, const QFontMetrics& metrics, int width)
{
    QString shown;
    for (const QString& piece : unbreakablePieces(sentence)) {
        if (metrics.horizontalAdvance(piece.trimmed()) <= width) {
            shown += piece;
            continue;
        }
        // A zero-width space is a chance to break the line that shows nothing.
        QString line;
        for (const QChar character : piece) {
            // Never between the two halves of a character beyond the first plane.
            if (!line.isEmpty() && !character.isLowSurrogate() &&
                metrics.horizontalAdvance(line + character) > width) {
                shown += line + QChar(0x200B);
                line.clear();
            }
            line += character;
        }
        shown += line;
    }
    return shown;
}

int report(const QString& message, bool backgroundLaunch)
{
    std::fprintf(stderr, "Harnix: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        !showsWindow(backgroundLaunch, QGuiApplication::platformName())) {
        return exitStatus;
    }
    QMessageBox box(QMessageBox::Critical, windowTitle(), headline(), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startupFailure"));
    QString sentence = message;
    if (!sentence.isEmpty()) {
        sentence[0] = sentence[0].toUpper();
    }
    // A folder's name wider than the box can grow (about 1000 pixels at most) would be cut: it is
    // broken where it has to be, in the window only (standard error keeps the text as it is).
    const QScreen* screen = box.screen();
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
    const int widest = (screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000)) - 120;
    sentence = breakablePieces(sentence, box.fontMetrics(), std::max(widest, kSentenceWidth));
    box.setInformativeText(sentence);
    // Wide enough that a folder path is not broken into a column of short lines; with a longer
    // piece the box grows to fit it by itself (a set width would cut it instead).
    if (longestPieceWidth(sentence, box.fontMetrics()) <= kSentenceWidth) {
        box.setStyleSheet(
            QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: %1px; }").arg(kSentenceWidth));
    }
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
    return exitStatus;
}

} // namespace tambrel::StartupFailure
