#pragma once

#include <QString>
#include <QWidget>

namespace tambrel {

// A key or shortcut text drawn as a small key cap: 10-pixel monospaced text in the secondary text
// colour, padded 6 by 3, on the control fill with a 1-pixel outline (radius 3). The text is shown
// verbatim, never translated, and the cap keeps its own font whatever its container sets.
class KeyCap final : public QWidget
{
public:
    explicit KeyCap(QString text, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The cap's own font.
    [[nodiscard]] static QFont capFont();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
};

} // namespace tambrel
