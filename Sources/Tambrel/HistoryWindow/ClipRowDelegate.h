#pragma once

#include "Foundation/Clock.h"
#include "History/ClipItem.h"
#include "HistoryWindow/RecognizedTextLayout.h"

#include <QCache>
#include <QHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QRectF>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

class QAbstractItemView;

namespace tambrel {

class HistoryListModel;
class ThumbnailCache;

// The preferences a row follows.
struct ClipRowSettings
{
    int previewLineCount = 4; // 0: no limit
    double previewFontSize = 13;
    bool showApplicationIdentifiers = false;
};

// What the row's clicks do; set by the panel.
struct ClipRowActions
{
    std::function<void(const ClipItem&)> onSelect;
    std::function<void(const ClipItem&)> onFavorite;
    std::function<void(const ClipItem&)> onDelete;
    std::function<void(const QString&)> onCopyRecognizedText;
    std::function<void()> beep;
};

// Where the parts of a row lie, in view coordinates.
struct ClipRowGeometry
{
    bool imageLayout = false;
    QRectF background;
    QRectF icon;    // text layout: the swatch or content icon
    QRectF preview; // text layout
    QRectF metadata;
    QRectF favorite; // empty when the buttons are hidden
    QRectF remove;
    QRectF picture;  // image layout
    QRectF pane;     // image layout: the recognized-text pane
    QRectF paneText; // image layout: where the recognized text is drawn
};

// Draws the clip rows of the history list (and plain cards for matching logins and suggestions
// that have no embedded password card; a row with one is as tall as the card)
// and turns clicks into the row's actions: a click on the row uses the clip, the star and the bin
// act on it, and a click on an image's recognized text copies a line, a word (Shift) or all of it.
// Pictures come from a cache decoded once per content; highlighted previews are kept per clip.
//
// Thread: main thread. The list model, the thumbnail cache and the clock must outlive it.
class ClipRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int imageRowHeight = 230;
    static constexpr int iconSide = 48;
    static constexpr int buttonSide = 18;

    ClipRowDelegate(const HistoryListModel& model, ThumbnailCache& thumbnails, const Clock& clock,
                    QAbstractItemView* view);

    void setSettings(const ClipRowSettings& settings);
    [[nodiscard]] const ClipRowSettings& settings() const { return m_settings; }
    void setActions(ClipRowActions actions) { m_actions = std::move(actions); }
    [[nodiscard]] const ClipRowActions& actions() const { return m_actions; }
    void setSearchQuery(const QString& query) { m_searchQuery = query; }
    void setHoveredRow(int row);
    [[nodiscard]] int hoveredRow() const { return m_hoveredRow; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The buttons' help texts.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The layout of a clip's row inside `rect`.
    [[nodiscard]] ClipRowGeometry geometry(const ClipItem& clip, const QRect& rect, bool hovering,
                                           bool selected);
    // Handles a click at `point` on the row of `clip` laid out in `rect`.
    void click(const ClipItem& clip, const QRect& rect, QPointF point, bool shift, bool selected);
    // Scrolls an image row's recognized text by `delta` pixels (positive: towards the top) when
    // `point` is over its pane and the text can move that way; whether the pane took the wheel
    // (when not, the list scrolls).
    bool scrollRecognizedText(const ClipItem& clip, const QRect& rect, QPointF point, qreal delta);
    // How far an image row's recognized text is scrolled; 0 for a text not seen before.
    [[nodiscard]] qreal recognizedScroll(const QUuid& id, const QString& text) const;

private:
    // A clip's preview laid out for one width.
    struct Preview
    {
        QTextLayout layout;
        qreal width = 0;
        qreal height = 0;
        std::optional<TextContentFormat> format; // the clip's format when it was laid out
    };
    const Preview& preview(const ClipItem& clip, qreal width) const;
    std::unique_ptr<RecognizedTextLayout> recognizedLayout(const QString& text, qreal width) const;
    [[nodiscard]] bool isImageLayout(const ClipItem& clip) const;
    void paintClip(QPainter& painter, const QStyleOptionViewItem& option, const ClipItem& clip, bool selected,
                   bool hovering) const;
    // The turning ring of a pane whose text is being recognized; keeps the view redrawing.
    void paintProgress(QPainter& painter, const QRectF& rect, const QColor& color) const;
    void paintPassword(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintMetadata(QPainter& painter, const QRectF& rect, const ClipItem& clip, bool imageLayout,
                       bool selected, const QPalette& palette) const;

    const HistoryListModel& m_model;
    ThumbnailCache& m_thumbnails;
    const Clock& m_clock;
    QPointer<QAbstractItemView> m_view;
    ClipRowSettings m_settings;
    ClipRowActions m_actions;
    QString m_searchQuery;
    int m_hoveredRow = -1;
    // Highlighted or plain previews laid out for a width, by clip id.
    mutable QCache<QUuid, Preview> m_previews;
    // Row heights of text clips by id, for the width in m_heightsWidth.
    mutable QHash<QUuid, std::pair<int, int>> m_heights; // height, and the format it was measured in
    mutable int m_heightsWidth = -1;
    // Scroll offsets of recognized texts, with the hash of the text they belong to.
    QHash<QUuid, std::pair<size_t, qreal>> m_recognizedScroll;
    // The piece of recognized text last copied, highlighted briefly.
    std::optional<QUuid> m_flashClip;
    std::pair<qsizetype, qsizetype> m_flashRange;
    QElapsedTimer m_flashTimer;
    // Turns the progress ring; the tick redraws the list while a ring was painted since the last one.
    QElapsedTimer m_progressClock;
    QTimer* m_progressTick = nullptr;
};

} // namespace tambrel
