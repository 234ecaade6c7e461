#include "PasswordViews/ValueTextLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tambrel {

namespace {

// A word wider than this many average characters does not widen the value's minimum.
constexpr int widestWordCharacters = 24;

} // namespace

ValueTextLabel::ValueTextLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), m_maximumLines(std::max(1, maximumLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QStringList ValueTextLabel::shownLines(const QString& text, const QFont& font, int width, int maximumLines)
{
    if (text.isEmpty()) {
        return {};
    }
    const qreal lineWidth = std::max(width, 1);
    // QTextLayout breaks lines only at line separators; the replacement keeps every position.
    QTextLayout layout(QString(text).replace(u'\n', QChar::LineSeparator), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool cut = false;
    int lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        if (lines.size() == maximumLines) {
            cut = true;
            break;
        }
        lastStart = line.textStart();
        QString piece = text.mid(line.textStart(), line.textLength());
        while (piece.endsWith(u'\n')) {
            piece.chop(1);
        }
        lines << piece;
    }
    layout.endLayout();
    if (cut) {
        // The last shown line takes what follows it too, cut with an ellipsis at the width.
        const QString rest = text.mid(lastStart).replace(u'\n', u' ');
        const QString elided = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, lineWidth);
        lines.back() = elided.endsWith(QChar(0x2026)) ? elided : lines.back() + QChar(0x2026);
    }
    return lines;
}

int ValueTextLabel::heightForWidth(int width) const
{
    const int count = std::max<int>(1, int(shownLines(text(), font(), width, m_maximumLines).size()));
    return int(std::ceil(count * QFontMetricsF(font()).lineSpacing()));
}

QSize ValueTextLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& line : text().split(u'\n')) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int width = int(std::ceil(widest));
    return {width, heightForWidth(width)};
}

QSize ValueTextLabel::minimumSizeHint() const
{
    // As narrow as the widest word, so short values keep whole, but no wider than a few dozen
    // characters: a longer word wraps anywhere.
    const QFontMetricsF metrics(font());
    qreal widestWord = 0;
    for (const QString& word : text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
    }
    const int narrowest = int(std::ceil(std::min(widestWord, metrics.averageCharWidth() * widestWordCharacters)));
    // The height the layout gives comes from heightForWidth; the minimum asks only for one line.
    return {narrowest, int(std::ceil(metrics.lineSpacing()))};
}

void ValueTextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetricsF metrics(font());
    qreal y = 0;
    for (const QString& line : shownLines(text(), font(), width(), m_maximumLines)) {
        painter.drawText(QPointF(0, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
}

} // namespace tambrel
