#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

// Small helpers shared by the password views' widgets: fonts, the style's colours for a widget,
// and the symbols of their buttons.
namespace tambrel::PasswordWidgetLook {

// The system font at `pointSize` (pixels per the style guide's points), optionally monospaced.
QFont font(double pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
void setFont(QWidget* widget, double pointSize, QFont::Weight weight = QFont::Normal,
             bool monospaced = false);
// The style's colour tokens, resolved for the widget's palette.
QColor secondaryText(const QWidget* widget);
QColor accentSoft(const QWidget* widget);
void setTextColor(QWidget* widget, const QColor& color);
// Shows a named symbol ("eye", "eye.slash", "checkmark", "doc.on.doc", "trash", "doc.on.clipboard")
// on a button, in the button's text colour.
void applySymbol(QAbstractButton* button, const QString& symbolName);
// The login editor's notes box: a rounded field in the faint fill, outlined in the soft accent
// while it has the focus and in the secondary text colour at 45 % otherwise.
QString notesBoxStyle(const QWidget* widget);
// The orange message line of the sheets and the one-time-code field.
QLabel* messageLabel(QWidget* parent);
// A caption label in the secondary colour.
QLabel* caption(const QString& text, double pointSize, QWidget* parent = nullptr);

} // namespace tambrel::PasswordWidgetLook
