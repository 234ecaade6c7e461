#pragma once

#include <QColor>
#include <QString>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tambrel {
struct BrelAppearance;
}

namespace tambrel::SettingsPageLayout {

// The building blocks every settings pane is made of. Sizes are in logical pixels, one for each
// point of the design, like every other window's. Main thread only.

// The page's own font size: what every text on it uses unless it sets another.
inline constexpr int pageFontSize = 13;

// A pane's page: a vertically scrolling area around a column with 20 points between its parts,
// 24 points of margin left and right and 22 at the top and bottom, in the page font. Add the parts
// to `column`.
QScrollArea* makePage(QVBoxLayout*& column);

// Lays out `pane` as a page (makePage) that starts with its introduction (paneIntroduction) and
// returns the column for its sections.
QVBoxLayout* beginPane(QWidget* pane, const QString& title, const QString& subtitle,
                       const QString& symbolName);

// The header of a pane: the symbol named `symbolName` in the accent colour, the title and below it
// the subtitle.
QWidget* paneIntroduction(const QString& title, const QString& subtitle, const QString& symbolName);

// A titled section (the title in capitals, small and semibold) around a column of rows with
// `spacing` points between them, followed by a divider. Add the rows to `rows`.
QWidget* settingsSection(const QString& title, int spacing, QVBoxLayout*& rows);

// A caption under a control: 11 points, in the secondary text colour, wrapping.
QLabel* caption(const QString& text, QWidget* parent = nullptr);

// A row: `leading`, a flexible space, then `trailing` (either may be null).
QBoxLayout* row(QWidget* leading, QWidget* trailing);

// The symbol named `symbolName`, `side` pixels square, in the colour `token` gives for the
// appearance of the moment, and again after every change of appearance.
QLabel* symbol(const QString& symbolName, int side, QColor (*token)(const BrelAppearance&), QWidget* parent);

// A small busy indicator with a short text beside it, in 11 points medium.
QWidget* busyRow(const QString& text, QWidget* parent);

// Sets a check box without telling its own listeners.
void setChecked(QAbstractButton* box, bool on);

// `widget` in the font size (pixels) and weight given.
void setFont(QWidget* widget, int pixelSize, int weight);

} // namespace tambrel::SettingsPageLayout
