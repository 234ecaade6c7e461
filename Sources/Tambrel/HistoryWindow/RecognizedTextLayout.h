#pragma once

#include "History/ImageTextCopyPolicy.h"

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>

class QPainter;

namespace tambrel {

// Text recognized in an image, laid out to a width, and what a click on it asks to copy: a click
// on a line's characters means that line, a Shift-click the word there, and a click on white space,
// beyond the end of a line or below the text means the whole text. A character counts as hit
// within 2 pixels around its glyph. The text never takes focus and shows no caret or selection.
//
// Thread: main thread (text layout).
class RecognizedTextLayout
{
public:
    // The pane's font: 11 pixels, medium weight.
    [[nodiscard]] static QFont paneFont();
    // The scroll cue of a text `contentHeight` high shown in `viewport` and scrolled by `offset`:
    // a thin bar along the viewport's right edge whose length and place tell the visible share;
    // none when the whole text fits.
    [[nodiscard]] static std::optional<QRectF> scrollCue(const QRectF& viewport, qreal contentHeight,
                                                         qreal offset);

    // Whether a wheel turn of `delta` pixels (positive: towards the top) moves a text that
    // overflows its viewport by `overflow` pixels and is scrolled by `offset`: not when it fits,
    // nor when it already stands at its end that way.
    [[nodiscard]] static bool canScroll(qreal offset, qreal overflow, qreal delta);

    RecognizedTextLayout(QString text, const QFont& font, qreal width);

    [[nodiscard]] const QString& text() const { return m_text; }
    // The height of all lines.
    [[nodiscard]] qreal height() const { return m_height; }

    // What a click at `point` (relative to the text's top left) asks for; none for an empty text.
    [[nodiscard]] std::optional<ImageTextCopyIntent> intentAt(QPointF point, bool shift) const;
    // The piece to copy for a click, after the copy rules; none when the click yields nothing (the
    // caller beeps), or for an empty text (the caller does nothing).
    [[nodiscard]] std::optional<ImageTextCopySelection> selectionAt(QPointF point, bool shift) const;

    // Draws the text at `origin`, with `flash` (UTF-16 range) highlighted when given.
    void draw(QPainter& painter, QPointF origin, const QColor& color,
              std::optional<std::pair<qsizetype, qsizetype>> flash = std::nullopt,
              const QColor& flashColor = QColor()) const;

private:
    QString m_text;
    std::unique_ptr<QTextLayout> m_layout;
    qreal m_height = 0;
};

} // namespace tambrel
