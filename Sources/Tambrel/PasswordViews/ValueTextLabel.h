#pragma once

#include <QLabel>
#include <QStringList>

namespace tambrel {

// The text of a copyable value: wrapped to its width, long words and single long lines included,
// and cut after a number of lines, the last shown line ending in "…". text() stays the whole
// text shown; the cut applies only to what is painted and to the height asked for.
//
// Thread: main thread.
class ValueTextLabel final : public QLabel
{
    Q_OBJECT

public:
    ValueTextLabel(int maximumLines, QWidget* parent = nullptr);

    // The lines of `text` wrapped to `width`, at most `maximumLines` of them.
    [[nodiscard]] static QStringList shownLines(const QString& text, const QFont& font, int width,
                                                int maximumLines);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_maximumLines;
};

} // namespace tambrel
