/*
 * Gives the password views' widgets their fonts, colours, symbols and message labels. Colours are
 * read from the widget's palette at the moment of the call and then stay as set, so after a
 * palette change the caller has to apply them again.
 */
#include "PasswordViews/PasswordWidgetLook.h"

#include "Style/BrelStyle.h"
#include "Style/BrelSymbols.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QWidget>

namespace tambrel::PasswordWidgetLook {

QFont font(double pointSize, QFont::Weight weight, bool monospaced)
{
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // Adding 0.5 before the cut rounds to the nearest pixel: 12.5 becomes 13, 12.4 becomes 12.
    result.setPixelSize(static_cast<int>(pointSize + 0.5));
    result.setWeight(weight);
    return result;
}

void setFont(QWidget* widget, double pointSize, QFont::Weight weight, bool monospaced)
{
    widget->setFont(font(pointSize, weight, monospaced));
}

QColor secondaryText(const QWidget* widget)
{
    return BrelStyle::secondaryText(BrelAppearance{widget->palette(), false});
}

QColor accentSoft(const QWidget* widget)
{
    return BrelStyle::accentSoft(BrelAppearance{widget->palette(), false});
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // Labels draw with WindowText, buttons with ButtonText and text fields with Text; setting all
    // three lets one call serve each kind of widget.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void applySymbol(QAbstractButton* button, const QString& symbolName)
{
    // The icon is made in the button's present text colour, so `setTextColor` has to come before
    // this call to have an effect on it.
    button->setIcon(BrelSymbols::icon(symbolName, button->palette().color(QPalette::ButtonText)));
    button->setText(QString());
}

QString notesBoxStyle(const QWidget* widget)
{
    const BrelAppearance appearance{widget->palette(), false};
    QColor idle = BrelStyle::secondaryText(appearance);
    // Scales the alpha the colour already has: 0.6 becomes 0.27, not 0.45.
    idle.setAlphaF(idle.alphaF() * 0.45f);
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha());
    };
    return QStringLiteral(
               "QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 5px; padding: 6px; }"
               "QPlainTextEdit:focus { border-color: %3; }")
        .arg(rgba(BrelStyle::faintFill(appearance)), rgba(idle), rgba(BrelStyle::accentSoft(appearance)));
}

QLabel* messageLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Plain text, so a file name with angle brackets in a message shows literally and is not read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setFont(label, 11);
    setTextColor(label, QColor(255, 149, 0));
    return label;
}

QLabel* caption(const QString& text, double pointSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    setFont(label, pointSize);
    setTextColor(label, secondaryText(label));
    return label;
}

} // namespace tambrel::PasswordWidgetLook
