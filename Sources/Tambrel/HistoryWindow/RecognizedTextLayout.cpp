/*
 * Breaks a recognized text into lines once, in the constructor, and answers every later click and
 * draw from that stored layout. A click goes through intentAt, which finds the line and then the
 * character under the point, and selectionAt passes that intent to the copy policy together with
 * the original text. Both steps rely on positions in the layout and in the text being the same.
 * The scroll helpers are static and work only on the numbers their caller passes in.
 */
#include "HistoryWindow/RecognizedTextLayout.h"

#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace tambrel {

QFont RecognizedTextLayout::paneFont()
{
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

std::optional<QRectF> RecognizedTextLayout::scrollCue(const QRectF& viewport, qreal contentHeight,
                                                      qreal offset)
{
    const qreal overflow = contentHeight - viewport.height();
    // Half a pixel of overflow still counts as fitting, so rounding does not bring up a bar. Past
    // this check contentHeight is above zero, which the division below needs.
    if (overflow <= 0.5 || viewport.height() <= 0) {
        return std::nullopt;
    }
    constexpr qreal thickness = 3;
    constexpr qreal shortest = 12;
    // A viewport 100 high over a text 400 high gives a bar of 25. With an offset of 150 out of an
    // overflow of 300 the share is 0.5, so the bar starts 37.5 below the top. The outer minimum
    // matters for viewports lower than the shortest bar.
    const qreal length = std::min(viewport.height(),
                                  std::max(shortest, viewport.height() * viewport.height() / contentHeight));
    const qreal share = std::clamp(offset / overflow, 0.0, 1.0);
    return QRectF(viewport.right() - thickness, viewport.top() + (viewport.height() - length) * share,
                  thickness, length);
}

bool RecognizedTextLayout::canScroll(qreal offset, qreal overflow, qreal delta)
{
    if (overflow <= 0 || delta == 0) {
        return false;
    }
    return delta > 0 ? offset > 0 : offset < overflow;
}

// m_text must be declared before m_layout, because the layout is built from the already moved-in
// member. m_text keeps its line feeds, and intentAt looks for them there.
RecognizedTextLayout::RecognizedTextLayout(QString text, const QFont& font, qreal width)
    : m_text(std::move(text)),
      m_layout(std::make_unique<QTextLayout>(QString(m_text).replace(u'\n', QChar::LineSeparator), font))
{
    // QTextLayout breaks lines only at line separators; the replacement keeps every position.
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    m_layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        // The width has to be set before height() is read, since setting it is what fills the line
        // with text. The minimum of 1 covers a zero or negative width.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout->endLayout();
    m_height = y;
}

std::optional<ImageTextCopyIntent> RecognizedTextLayout::intentAt(QPointF point, bool shift) const
{
    if (m_text.isEmpty()) {
        return std::nullopt;
    }
    const ImageTextCopyIntent whole = ImageTextCopyIntent::wholeText();
    for (int lineIndex = 0; lineIndex < m_layout->lineCount(); ++lineIndex) {
        const QTextLine line = m_layout->lineAt(lineIndex);
        // The range is half open, so a point on the border of two lines belongs to the lower one.
        // A point above or below all lines leaves the loop and means the whole text.
        if (point.y() < line.y() || point.y() >= line.y() + line.height()) {
            continue;
        }
        // Beyond the end of a line the nearest character is the line's last one (not its break).
        int index = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        const int end = line.textStart() + line.textLength();
        // For a line holding "ab" and its break, end is 3: the first step back lands on the break
        // at 2, the second on "b" at 1. An empty line stays on its break and is caught by the
        // white-space test below.
        if (index >= end) {
            index = m_layout->previousCursorPosition(end);
            if (index > line.textStart() && m_text.at(index) == u'\n') {
                index = m_layout->previousCursorPosition(index);
            }
        }
        if (index < line.textStart() || index >= m_text.size()) {
            return whole;
        }
        const QChar unit = m_text.at(index);
        if (!unit.isSurrogate() && (unit.isSpace() || unit == u'\n' || unit == u'\r')) {
            return whole;
        }
        const int next = m_layout->nextCursorPosition(index);
        const qreal left = line.cursorToX(index);
        // The last character of a line has no following position on that line, so the width of the
        // line's text serves as its right edge. In right-to-left text the right edge can be
        // smaller than the left, hence the min and max below.
        const qreal right =
            next <= line.textStart() + line.textLength() ? line.cursorToX(next) : line.naturalTextWidth();
        const QRectF glyph = QRectF(QPointF(std::min(left, right), line.y()),
                                    QPointF(std::max(left, right), line.y() + line.height()))
                                 .adjusted(-2, -2, 2, 2);
        if (!glyph.contains(point)) {
            return whole;
        }
        return shift ? ImageTextCopyIntent::word(index) : ImageTextCopyIntent::line(index);
    }
    return whole;
}

std::optional<ImageTextCopySelection> RecognizedTextLayout::selectionAt(QPointF point, bool shift) const
{
    const auto intent = intentAt(point, shift);
    if (!intent) {
        return std::nullopt;
    }
    return ImageTextCopyPolicy::selection(m_text, *intent);
}

void RecognizedTextLayout::draw(QPainter& painter, QPointF origin, const QColor& color,
                                std::optional<std::pair<qsizetype, qsizetype>> flash,
                                const QColor& flashColor) const
{
    // The flash range needs no conversion, because text and layout share their positions.
    QList<QTextLayout::FormatRange> selections;
    if (flash) {
        QTextLayout::FormatRange range;
        range.start = int(flash->first);
        range.length = int(flash->second);
        range.format.setBackground(flashColor);
        selections.push_back(range);
    }
    painter.save();
    painter.setPen(color);
    m_layout->draw(&painter, origin, selections);
    painter.restore();
}

} // namespace tambrel
