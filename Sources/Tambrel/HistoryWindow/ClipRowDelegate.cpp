/*
 * Lays out, paints and handles the mouse for the rows of the clipboard history list. Measuring,
 * drawing, clicks, tooltips and wheel scrolling of a clip row go by one set of rectangles from
 * geometry(), except that sizeHint() repeats its sums, so the two must change together. Text rows
 * are as tall as their wrapped preview, which preview() lays out and caches; image rows have a
 * fixed height and show the picture beside a pane of recognized text. The hovered row, the pane
 * scroll offsets and the short flash after a copy are kept here rather than in the model, and a
 * change to one of them asks the view to repaint. Rows without a clip show either an embedded card
 * or a plain login card.
 */
#include "HistoryWindow/ClipRowDelegate.h"

#include "Foundation/UnicodeText.h"
#include "HistoryWindow/ClipRowPresentation.h"
#include "HistoryWindow/HistoryListModel.h"
#include "HistoryWindow/HistoryTexts.h"
#include "HistoryWindow/TextSyntaxHighlighter.h"
#include "HistoryWindow/ThumbnailCache.h"
#include "Shell/AppearanceStyle.h"
#include "Style/BrelContentIcon.h"
#include "Style/BrelRowBackground.h"
#include "Style/BrelSymbols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QHelpEvent>
#include <QToolTip>

namespace tambrel {

namespace {

// geometry(), sizeHint() and paintPassword() each apply these margins and paddings themselves.
// Vertically they take 2 * 3 + 2 * 11 = 28 pixels of a row, horizontally 2 * 10 + 2 * 13 = 46.
constexpr int rowMarginX = 10; // the list's padding
constexpr int rowMarginY = 3;  // half the 6-pixel spacing between rows
constexpr int paddingX = 13;
constexpr int paddingY = 11;
constexpr int metadataHeight = 14;
// Used twice: paintClip() stops drawing the highlight after this time, and click() schedules a
// repaint for the same moment. Without that repaint the highlight would stay on screen until
// something else redrew the row.
constexpr int flashMilliseconds = 600;

// Built on each call; paintMetadata() both measures and draws with it, so the advance of x matches
// what is on screen.
QFont metadataFont()
{
    QFont font;
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

// The bundle identifier: the metadata size and weight in the monospaced design.
QFont identifierFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

// Shared by the kind badge of the metadata line and the title of the recognized text pane.
QFont badgeFont()
{
    QFont font;
    font.setPixelSize(9);
    font.setBold(true);
    return font;
}

BrelAppearance appearanceOf(const QStyleOptionViewItem& option)
{
    return BrelAppearance{option.palette, false};
}

} // namespace

// The view is the parent, so it destroys the delegate, and the timer goes with the delegate. The
// model is held by reference and must outlive both.
ClipRowDelegate::ClipRowDelegate(const HistoryListModel& model, ThumbnailCache& thumbnails,
                                 const Clock& clock, QAbstractItemView* view)
    : QStyledItemDelegate(view), m_model(model), m_thumbnails(thumbnails), m_clock(clock), m_view(view),
      m_previews(2000), m_progressTick(new QTimer(this))
{
    m_progressClock.start();
    // Single shot: each tick repaints the viewport, and only a paintProgress() call during that
    // repaint starts the next one. The animation therefore ends by itself once no waiting pane is
    // painted.
    m_progressTick->setSingleShot(true);
    m_progressTick->setInterval(50);
    connect(m_progressTick, &QTimer::timeout, this, [this] {
        if (m_view) {
            m_view->viewport()->update();
        }
    });
}

// Font size and line limit are not part of either cache's key, so both caches have to be emptied
// here or rows would keep their old layout and height.
void ClipRowDelegate::setSettings(const ClipRowSettings& settings)
{
    m_settings = settings;
    m_previews.clear();
    m_heights.clear();
}

void ClipRowDelegate::setHoveredRow(int row)
{
    // Mouse moves within one row arrive here constantly; leaving early spares a repaint for each.
    if (row == m_hoveredRow) {
        return;
    }
    const int previous = m_hoveredRow;
    m_hoveredRow = row;
    if (m_view) {
        // The row left behind must lose its hover look as the new one gains it. A negative row
        // stands for no row and is skipped, so passing -1 clears the hover.
        for (const int changed : {previous, row}) {
            if (changed >= 0) {
                m_view->update(m_view->model()->index(changed, 0));
            }
        }
    }
}

// An image clip whose picture is not available is laid out as a text row, so kind alone must not
// be used to choose the layout.
bool ClipRowDelegate::isImageLayout(const ClipItem& clip) const
{
    return clip.kind == ClipKind::image && m_thumbnails.hasPicture(clip);
}

// The cache holds one layout per clip, for the width last asked for. The returned reference
// belongs to the cache and can die with the next insertion, so use it at once and do not keep it
// across a call for another clip or width.
const ClipRowDelegate::Preview& ClipRowDelegate::preview(const ClipItem& clip, qreal width) const
{
    // Width and text format decide whether the cached layout still fits; a row whose buttons
    // appear or vanish has a new text width and is laid out again.
    if (Preview* cached = m_previews.object(clip.id);
        cached && qFuzzyCompare(cached->width, width) && cached->format == clip.textFormat) {
        return *cached;
    }
    auto preview = std::make_unique<Preview>();
    QFont font;
    QList<QTextLayout::FormatRange> formats;
    QString text = clip.preview;
    if (ClipRowPresentation::usesHighlightedPreview(clip)) {
        const HighlightResult result =
            TextSyntaxHighlighter::highlight(text, *clip.textFormat, TextSyntaxHighlighter::previewLimit);
        // The format ranges are positions in the highlighter's own text, so that text has to
        // replace the clip's preview before the layout is filled.
        text = result.text;
        font = TextSyntaxHighlighter::baseFont(*clip.textFormat, m_settings.previewFontSize);
        formats = TextSyntaxHighlighter::formats(
            result, BrelAppearance{m_view ? m_view->palette() : QPalette(), false});
    } else {
        font = ClipRowPresentation::plainPreviewIsMonospaced(clip)
                   ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                   : QFont();
        // QFont accepts only pixel sizes above zero, hence the floor of 1 for tiny settings.
        font.setPixelSize(std::max(1, qRound(m_settings.previewFontSize)));
    }
    // QTextLayout breaks lines only at line separators; the replacement keeps every position.
    preview->layout.setText(text.replace(u'\n', QChar::LineSeparator));
    preview->layout.setFont(font);
    preview->layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    preview->layout.setTextOption(option);
    preview->layout.setCacheEnabled(true);
    preview->layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    for (QTextLine line = preview->layout.createLine(); line.isValid(); line = preview->layout.createLine()) {
        if (m_settings.previewLineCount > 0 && lines == m_settings.previewLineCount) {
            line.setNumColumns(0);
            line.setPosition(QPointF(0, -100000)); // beyond the limit: laid out nowhere
            break;
        }
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    preview->layout.endLayout();
    preview->width = width;
    preview->format = clip.textFormat;
    // At least one line of the font, so that the preview never collapses to nothing.
    preview->height = std::max<qreal>(y, QFontMetricsF(font).height());
    const Preview& result = *preview;
    // The cache takes ownership here, which is why the reference was taken before release().
    m_previews.insert(clip.id, preview.release());
    return result;
}

// Not cached: painting, clicking and scrolling each build the layout anew. They must all pass the
// pane text's width, since the same font and width are what make a click land on the line that was
// painted.
std::unique_ptr<RecognizedTextLayout> ClipRowDelegate::recognizedLayout(const QString& text,
                                                                        qreal width) const
{
    return std::make_unique<RecognizedTextLayout>(text, RecognizedTextLayout::paneFont(), width);
}

// All rectangles are in the coordinates of `rect`. Those that do not apply to the row's layout,
// and the buttons while they are hidden, stay empty, so contains() is false for them and callers
// need no separate check.
ClipRowGeometry ClipRowDelegate::geometry(const ClipItem& clip, const QRect& rect, bool hovering,
                                          bool selected)
{
    ClipRowGeometry g;
    g.imageLayout = isImageLayout(clip);
    g.background = QRectF(rect).adjusted(rowMarginX, rowMarginY, -rowMarginX, -rowMarginY);
    const QRectF content = g.background.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    const bool buttons = ClipRowPresentation::showsActionButtons(clip, hovering, selected);
    if (g.imageLayout) {
        // Picture and pane share the width with a 10-pixel gap: a content width of 410 gives 200
        // for each.
        const qreal half = (content.width() - 10) / 2;
        g.picture = QRectF(content.left(), content.top(), half, imageRowHeight);
        g.pane = QRectF(g.picture.right() + 10, content.top(), content.width() - half - 10, imageRowHeight);
        // The top inset of 29 is the margin of 10, the 12-pixel header and a gap of 7; the bottom
        // inset of 24 leaves room for the hint line that paintClip() draws there.
        g.paneText = g.pane.adjusted(10, 10 + 12 + 7, -10, -10 - 14);
        g.metadata = QRectF(content.left(), g.picture.bottom() + 10, content.width(), metadataHeight);
        if (buttons) {
            g.remove = QRectF(content.right() - buttonSide, g.metadata.center().y() - buttonSide / 2.0,
                              buttonSide, buttonSide);
            g.favorite = g.remove.translated(-(buttonSide + 6), 0);
            // In an image row the buttons sit on the metadata line and shorten only that; picture
            // and pane do not move when they appear.
            g.metadata.setRight(g.favorite.left() - 6);
        }
        return g;
    }
    g.icon = QRectF(content.left(), content.center().y() - iconSide / 2.0, iconSide, iconSide);
    qreal right = content.right();
    if (buttons) {
        g.remove = QRectF(content.right() - buttonSide, content.center().y() - buttonSide / 2.0, buttonSide,
                          buttonSide);
        g.favorite = g.remove.translated(-(buttonSide + 13), 0);
        // In a text row the buttons take their width from the preview. With 18-pixel buttons that
        // is 2 * (18 + 13) = 62 pixels.
        right = g.favorite.left() - 13;
    }
    const qreal left = g.icon.right() + 13;
    // The floor keeps the width positive when the list is too narrow for icon and buttons.
    const qreal width = std::max<qreal>(right - left, 10);
    const qreal previewHeight = preview(clip, width).height;
    const qreal stack = previewHeight + 5 + metadataHeight;
    // Preview, a gap of 5 and the metadata line are centred as one block: a 32-pixel preview makes
    // 32 + 5 + 14 = 51, so the block starts 25.5 above the middle.
    const qreal top = content.center().y() - stack / 2;
    g.preview = QRectF(left, top, width, previewHeight);
    g.metadata = QRectF(left, top + previewHeight + 5, width, metadataHeight);
    return g;
}

QSize ClipRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The viewport's width counts, not that of the option, because the wrapping and so the height
    // depend on the width the row will really have.
    const int width = m_view ? m_view->viewport()->width() : option.rect.width();
    const ClipItem* clip = m_model.clipAt(index.row());
    if (!clip) {
        // An embedded password card is as tall as it asks to be.
        if (const QWidget* card = m_view ? m_view->indexWidget(index) : nullptr) {
            return {width,
                    card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height()};
        }
        // With no card to ask, the height fits paintPassword(): the icon plus margins and
        // paddings.
        return {width, 2 * rowMarginY + 2 * paddingY + iconSide};
    }
    if (isImageLayout(*clip)) {
        // Fixed, whatever the recognized text's length; longer text scrolls inside its pane.
        return {width, 2 * rowMarginY + 2 * paddingY + imageRowHeight + 10 + metadataHeight};
    }
    // Heights are kept per clip for the width, so a new search result lays out from the cache.
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    // -1 stands for a clip without a text format. The tag is stored with the height because a clip
    // that gains or changes its format may get another font and so another height.
    const int formatTag = clip->textFormat ? int(*clip->textFormat) : -1;
    if (const auto found = m_heights.constFind(clip->id);
        found != m_heights.cend() && found->second == formatTag) {
        return {width, found->first};
    }
    // The preview's width with the buttons shown, so hovering never changes the height.
    const qreal textWidth = width - 2 * rowMarginX - 2 * paddingX - iconSide - 13 - 2 * (buttonSide + 13);
    // The same floor of 10, gap and metadata height as in geometry(); if they differ, the preview
    // no longer fits the row.
    const qreal stack = preview(*clip, std::max<qreal>(textWidth, 10)).height + 5 + metadataHeight;
    // Rounded up, since a fraction cut off would clip the text. A stack of 51 taller than the icon
    // gives 6 + 22 + 51 = 79.
    const int height = 2 * rowMarginY + 2 * paddingY + int(std::ceil(std::max<qreal>(stack, iconSide)));
    m_heights.insert(clip->id, {height, formatTag});
    return {width, height};
}

void ClipRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const ClipItem* clip = m_model.clipAt(index.row());
    if (!clip) {
        // An embedded card paints itself, so nothing is drawn beneath it.
        if (!m_view || !m_view->indexWidget(index)) {
            paintPassword(*painter, option, index);
        }
        return;
    }
    const bool selected = index.data(HistoryListModel::IsSelectedRole).toBool();
    paintClip(*painter, option, *clip, selected, index.row() == m_hoveredRow);
    // While the list has the keyboard, the selected row wears the focus ring: Return, the arrows
    // and the Menu key act on it.
    if (selected && m_view && m_view->hasFocus()) {
        // The cast is needed because geometry() is not const; called from here it changes nothing
        // but the preview cache.
        const ClipRowGeometry g = const_cast<ClipRowDelegate*>(this)->geometry(
            *clip, option.rect, index.row() == m_hoveredRow, selected);
        // Around the row's own outline, in the room between the rows, so the two read apart.
        AppearanceStyle::drawFocusRing(painter, g.background.adjusted(-rowMarginY, -rowMarginY, rowMarginY, rowMarginY),
                                       option.palette);
    }
}

void ClipRowDelegate::paintMetadata(QPainter& painter, const QRectF& rect, const ClipItem& clip,
                                    bool imageLayout, bool selected, const QPalette& palette) const
{
    const BrelAppearance appearance{palette, false};
    painter.save();
    // Members that do not fit are cut at the edge of the rectangle, which geometry() has already
    // shortened to keep clear of the buttons.
    painter.setClipRect(rect);
    qreal x = rect.left();
    painter.setFont(badgeFont());
    painter.setPen(selected ? palette.color(QPalette::WindowText) : BrelStyle::accentSoft(appearance));
    const QString badge = ClipRowPresentation::kindBadge(clip.kind);
    painter.drawText(QRectF(x, rect.top(), rect.width(), rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     badge);
    // x is the running left edge: each piece moves it on by its own width plus 6 pixels.
    x += QFontMetricsF(badgeFont()).horizontalAdvance(badge) + 6;
    painter.setFont(metadataFont());
    painter.setPen(BrelStyle::secondaryText(appearance));
    const QFontMetricsF metrics(metadataFont());
    const QStringList members = ClipRowPresentation::metadataMembers(
        clip, m_settings.showApplicationIdentifiers, imageLayout, m_clock.now());
    // The position counts within the list from metadataMembers(), so both calls must get the same
    // settings and layout flag.
    const auto identifier =
        ClipRowPresentation::bundleIdentifierMember(clip, m_settings.showApplicationIdentifiers, imageLayout);
    for (qsizetype index = 0; index < members.size(); ++index) {
        painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("•"));
        x += metrics.horizontalAdvance(QStringLiteral("•")) + 6;
        // The identifier is drawn and measured in its own font; measuring it with the metadata
        // font would misplace whatever follows.
        const QFont font = index == identifier ? identifierFont() : metadataFont();
        painter.setFont(font);
        painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, members[index]);
        x += QFontMetricsF(font).horizontalAdvance(members[index]) + 6;
        painter.setFont(metadataFont());
    }
    painter.restore();
}

void ClipRowDelegate::paintClip(QPainter& painter, const QStyleOptionViewItem& option, const ClipItem& clip,
                                bool selected, bool hovering) const
{
    const BrelAppearance appearance = appearanceOf(option);
    const ClipRowGeometry g =
        const_cast<ClipRowDelegate*>(this)->geometry(clip, option.rect, hovering, selected);
    BrelRowBackground::look(appearance, selected, hovering).paint(painter, g.background);

    if (g.imageLayout) {
        paintRoundedTile(painter, g.picture, 5, BrelStyle::imageMatte(appearance),
                         BrelStyle::imageMatte(appearance));
        const QImage picture = m_thumbnails.picture(clip);
        const QRectF area = g.picture.adjusted(6, 6, -6, -6);
        // The picture keeps its proportions: one of 400 by 200 in an area of 200 by 150 becomes
        // 200 by 100, with 25 pixels free above and below.
        const QSizeF fitted = QSizeF(picture.size()).scaled(area.size(), Qt::KeepAspectRatio);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted),
                          picture);
        painter.restore();

        paintRoundedTile(painter, g.pane, 5, BrelStyle::faintFill(appearance), BrelStyle::border(appearance));
        painter.save();
        // The header: the symbol, 6 pixels, then the title, on a 12-pixel line.
        const QRectF header(g.pane.left() + 10, g.pane.top() + 10, g.pane.width() - 20, 12);
        BrelSymbols::paint(painter, QRectF(header.topLeft(), QSizeF(12, 12)),
                           QStringLiteral("text.viewfinder"), BrelStyle::accentSoft(appearance));
        painter.setFont(badgeFont());
        painter.setPen(BrelStyle::accentSoft(appearance));
        painter.drawText(header.adjusted(12 + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         HistoryTexts::localized("TEXT IN IMAGE"));
        const RecognizedTextBody body = ClipRowPresentation::recognizedTextBody(clip);
        if (body.state == RecognizedTextBody::State::text) {
            painter.setClipRect(g.paneText);
            const auto layout = recognizedLayout(body.text, g.paneText.width());
            std::optional<std::pair<qsizetype, qsizetype>> flash;
            // The range belongs to one clip's text, so other image rows must not draw it.
            if (m_flashClip == clip.id && m_flashTimer.isValid() &&
                m_flashTimer.elapsed() < flashMilliseconds) {
                flash = m_flashRange;
            }
            QColor flashColor = BrelStyle::accent(appearance);
            flashColor.setAlphaF(0.35f);
            const qreal scroll = recognizedScroll(clip.id, body.text);
            // The text is moved up by the scroll offset and the clip set above hides what leaves
            // the pane. click() adds the same offset back to find the line under the pointer.
            layout->draw(painter, g.paneText.topLeft() - QPointF(0, scroll),
                         BrelStyle::secondaryText(appearance), flash, flashColor);
            // The scroll bar and the hint both lie outside the text area and would be cut away if
            // clipping stayed on.
            painter.setClipping(false);
            // Text beyond the pane: a thin bar in the pane's right margin tells that it scrolls.
            if (const auto cue = RecognizedTextLayout::scrollCue(g.paneText, layout->height(), scroll)) {
                QColor cueColor = BrelStyle::secondaryText(appearance);
                cueColor.setAlphaF(0.6f);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(cueColor);
                painter.drawRoundedRect(cue->translated(6, 0), 1.5, 1.5);
            }
            QFont hint;
            hint.setPixelSize(9);
            hint.setWeight(QFont::Medium);
            painter.setFont(hint);
            QColor hintColor = BrelStyle::secondaryText(appearance);
            hintColor.setAlphaF(0.82f);
            painter.setPen(hintColor);
            painter.drawText(QRectF(g.pane.left() + 10, g.pane.bottom() - 10 - 12, g.pane.width() - 20, 12),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             HistoryTexts::localized(ClipRowPresentation::recognizedTextHint));
        } else {
            // The symbol above the message, 7 pixels apart, the two centred in the pane.
            const QFont font = RecognizedTextLayout::paneFont();
            painter.setFont(font);
            painter.setPen(BrelStyle::secondaryText(appearance));
            const int symbolSide = QFontMetrics(font).height();
            // Measured with the same font, width and flags as the drawing below, because the
            // wrapped height decides where symbol and message start.
            const QRectF message =
                painter.boundingRect(g.paneText, Qt::AlignHCenter | Qt::TextWordWrap, body.text);
            const qreal top = g.paneText.center().y() - (symbolSide + 7 + message.height()) / 2;
            // Only the recognizing state is animated; painting it is what keeps the timer going.
            if (body.state == RecognizedTextBody::State::recognizing) {
                paintProgress(painter,
                              QRectF(g.paneText.center().x() - symbolSide / 2.0, top, symbolSide, symbolSide),
                              BrelStyle::secondaryText(appearance));
            } else {
                BrelSymbols::paint(painter, QRectF(g.paneText.left(), top, g.paneText.width(), symbolSide),
                                   body.symbol, BrelStyle::secondaryText(appearance));
            }
            painter.drawText(
                QRectF(g.paneText.left(), top + symbolSide + 7, g.paneText.width(), message.height()),
                Qt::AlignHCenter | Qt::TextWordWrap, body.text);
        }
        painter.restore();
    } else {
        // A clip that stands for a colour shows that colour in place of its icon.
        if (const auto swatch = ClipRowPresentation::swatchColor(clip)) {
            paintRoundedTile(painter, g.icon, 5, *swatch, BrelStyle::swatchBorder(appearance));
        } else {
            BrelContentIcon::paint(painter, g.icon, ClipRowPresentation::iconSymbol(clip), appearance);
        }
        // geometry() has just laid the preview out at this very width, so this finds it in the
        // cache.
        const Preview& text = preview(clip, g.preview.width());
        painter.save();
        painter.setClipRect(g.preview);
        painter.setPen(option.palette.color(QPalette::Text));
        text.layout.draw(&painter, g.preview.topLeft());
        painter.restore();
    }
    paintMetadata(painter, g.metadata, clip, g.imageLayout, selected, option.palette);

    // geometry() sets both buttons or neither, so one test covers the two.
    if (!g.favorite.isEmpty()) {
        const FavoriteButtonLook look = ClipRowPresentation::favoriteButton(clip);
        // The symbols at the 14-pixel size of the buttons' font, centred in their 18-pixel squares.
        const auto symbolIn = [](const QRectF& button) {
            return QRectF(button.center() - QPointF(7, 7), QSizeF(14, 14));
        };
        BrelSymbols::paint(painter, symbolIn(g.favorite), look.symbol,
                           look.yellow ? QColor(0xFF, 0xCC, 0x00) : BrelStyle::secondaryText(appearance));
        BrelSymbols::paint(painter, symbolIn(g.remove), QStringLiteral("trash"),
                           BrelStyle::secondaryText(appearance));
    }
}

void ClipRowDelegate::paintProgress(QPainter& painter, const QRectF& rect, const QColor& color) const
{
    // A ring with a turning arc; one turn a second, redrawn while a pane waits for its text.
    constexpr int turnMilliseconds = 1000;
    const qreal pen = std::max<qreal>(1.5, rect.width() / 8);
    const QRectF ring = rect.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = color;
    track.setAlphaF(0.25f);
    painter.setPen(QPen(track, pen));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles counter-clockwise in sixteenths of a degree from three o'clock, so the
    // minus turns the arc clockwise from the top. After 250 ms the angle is -90 and the arc starts
    // at three o'clock, sweeping 100 degrees.
    const int angle = -int(m_progressClock.elapsed() % turnMilliseconds * 360 / turnMilliseconds);
    painter.drawArc(ring, (90 + angle) * 16, -100 * 16);
    painter.restore();
    // Several waiting panes share the one timer; starting it again while it runs would push its
    // tick back.
    if (m_view && !m_progressTick->isActive()) {
        m_progressTick->start();
    }
}

void ClipRowDelegate::paintPassword(QPainter& painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // The plain card of a matching login or suggestion, where the password views supply none.
    const BrelAppearance appearance = appearanceOf(option);
    const QRectF background = QRectF(option.rect).adjusted(rowMarginX, rowMarginY, -rowMarginX, -rowMarginY);
    BrelRowBackground::look(appearance, false, index.row() == m_hoveredRow).paint(painter, background);
    const QRectF content = background.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    const QRectF icon(content.left(), content.center().y() - iconSide / 2.0, iconSide, iconSide);
    BrelContentIcon::paint(painter, icon, QStringLiteral("key.fill"), appearance);
    const HistorySearchEntry* entry = m_model.passwordEntryAt(index.row());
    QString title;
    QString detail;
    // An entry is read as a record first, then as a suggestion; with neither, the card shows just
    // its icon and empty texts.
    if (const PasswordRecord* record = entry ? entry->record() : nullptr) {
        title = record->serviceName;
        detail = record->username;
    } else if (const PasswordSuggestion* suggestion = entry ? entry->suggestion() : nullptr) {
        title = suggestion->serviceName.value_or(HistoryTexts::localized("Detected login"));
        detail = HistoryTexts::localized("Suggestion");
    }
    painter.save();
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(option.palette.color(QPalette::Text));
    const QRectF text(icon.right() + 13, content.top(), content.right() - icon.right() - 13,
                      content.height());
    // Names read from outside show without control characters, as on the login cards.
    painter.drawText(text.adjusted(0, 0, 0, -text.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                     UnicodeText::withoutControlCharacters(title));
    painter.setFont(metadataFont());
    painter.setPen(BrelStyle::secondaryText(appearance));
    painter.drawText(text.adjusted(0, text.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                     UnicodeText::withoutControlCharacters(detail));
    painter.restore();
}

// The buttons are tried first, then the recognized text pane; any other point of the row, the
// picture included, selects the clip.
void ClipRowDelegate::click(const ClipItem& clip, const QRect& rect, QPointF point, bool shift, bool selected)
{
    // Hovering is passed as true because the pointer is on the row, even if the hovered row has
    // not been updated yet.
    const ClipRowGeometry g = geometry(clip, rect, true, selected);
    if (g.favorite.contains(point)) {
        if (m_actions.onFavorite) {
            m_actions.onFavorite(clip);
        }
        return;
    }
    if (g.remove.contains(point)) {
        if (m_actions.onDelete) {
            m_actions.onDelete(clip);
        }
        return;
    }
    if (g.imageLayout && g.pane.contains(point)) {
        const RecognizedTextBody body = ClipRowPresentation::recognizedTextBody(clip);
        if (body.state != RecognizedTextBody::State::text || !g.paneText.contains(point)) {
            return; // the pane's messages and margins do nothing
        }
        const auto layout = recognizedLayout(body.text, g.paneText.width());
        // The point is turned from row coordinates into those of the text, which starts above the
        // pane by the scrolled distance.
        const auto chosen = layout->selectionAt(
            point - g.paneText.topLeft() + QPointF(0, recognizedScroll(clip.id, body.text)), shift);
        if (!chosen) {
            if (!body.text.isEmpty() && m_actions.beep) {
                m_actions.beep();
            }
            return;
        }
        if (m_actions.onCopyRecognizedText) {
            m_actions.onCopyRecognizedText(chosen->text);
        }
        // Remembered only after a successful choice; starting the timer again lets a second click
        // begin a full flash of its own.
        m_flashClip = clip.id;
        m_flashRange = {chosen->utf16Location, chosen->utf16Length};
        m_flashTimer.start();
        if (m_view) {
            m_view->viewport()->update();
            // The view is the context object, so the call is dropped if the view is destroyed
            // within the delay.
            QTimer::singleShot(flashMilliseconds, m_view.data(), [view = m_view] {
                if (view) {
                    view->viewport()->update();
                }
            });
        }
        return;
    }
    if (m_actions.onSelect) {
        m_actions.onSelect(clip);
    }
}

qreal ClipRowDelegate::recognizedScroll(const QUuid& id, const QString& text) const
{
    // The offset is stored with a hash of the text it was made for.
    const auto found = m_recognizedScroll.constFind(id);
    // A different text starts at the top again.
    return found != m_recognizedScroll.cend() && found->first == qHash(text) ? found->second : 0;
}

bool ClipRowDelegate::scrollRecognizedText(const ClipItem& clip, const QRect& rect, QPointF point,
                                           qreal delta)
{
    // Both flags may be false here: they affect only the buttons and the metadata line of an image
    // row, never its pane.
    const ClipRowGeometry g = geometry(clip, rect, false, false);
    if (!g.imageLayout || !g.pane.contains(point)) {
        return false;
    }
    const RecognizedTextBody body = ClipRowPresentation::recognizedTextBody(clip);
    if (body.state != RecognizedTextBody::State::text) {
        return false; // nothing to scroll: the list scrolls
    }
    // Negative when the text is shorter than the pane.
    const qreal overflow = recognizedLayout(body.text, g.paneText.width())->height() - g.paneText.height();
    const qreal current = recognizedScroll(clip.id, body.text);
    if (!RecognizedTextLayout::canScroll(current, overflow, delta)) {
        return false; // the text fits or is at its end that way: the list scrolls
    }
    // A positive delta moves towards the start. With an overflow of 100, an offset of 80 and a
    // delta of -40, the sum of 120 is held at 100. The inner maximum keeps the upper bound from
    // falling below the lower one, which std::clamp requires.
    const qreal offset = std::clamp(current - delta, 0.0, std::max<qreal>(overflow, 0));
    m_recognizedScroll.insert(clip.id, {qHash(body.text), offset});
    if (m_view) {
        m_view->viewport()->update(rect);
    }
    return true;
}

bool ClipRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const ClipItem* clip = m_model.clipAt(index.row());
    if (!clip || !event || event->type() != QEvent::ToolTip) {
        // Rows without a clip, and events other than tooltips, get Qt's standard handling.
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const bool selected = index.data(HistoryListModel::IsSelectedRole).toBool();
    const ClipRowGeometry g = geometry(*clip, option.rect, index.row() == m_hoveredRow, selected);
    QString text;
    if (g.favorite.contains(event->pos())) {
        text = ClipRowPresentation::favoriteButton(*clip).helpText;
    } else if (g.remove.contains(event->pos())) {
        text = HistoryTexts::localized("Delete");
    } else if (g.imageLayout && g.paneText.contains(event->pos())) {
        text = HistoryTexts::localized(
            "Click a line to copy it. Shift-click a word. Click empty space to copy all text.");
    }
    // Over a part without help a tooltip still showing from a neighbouring button is taken down.
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPos(), text, view);
    }
    return true;
}

bool ClipRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    const ClipItem* clip = m_model.clipAt(index.row());
    switch (event->type()) {
    case QEvent::MouseMove:
        // Done for every row, with or without a clip, since the plain login card has a hover look
        // too. Returning false leaves the move to the view as well.
        setHoveredRow(index.row());
        return false;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Actions run on release of the left button; releases of other buttons and on rows without
        // a clip are consumed without effect.
        if (clip && mouse->button() == Qt::LeftButton) {
            const ClipItem copy = *clip; // the action may change the list
            click(copy, option.rect, mouse->position(), mouse->modifiers() & Qt::ShiftModifier,
                  index.data(HistoryListModel::IsSelectedRole).toBool());
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Reported as handled, so the view does not go on to open an editor for the row.
        return true;
    case QEvent::ToolTip:
        return false;
    default:
        return false;
    }
}

} // namespace tambrel
