/*
 * Builds the widgets and layouts that settings panes are put together from, with the shared
 * margins, fonts and colours. A pane normally starts with beginPane, which wraps the page from
 * makePage and puts paneIntroduction on top, then fills the returned column with sections and
 * rows. Results come back as raw pointers, and Qt's parent tree takes ownership once the caller
 * adds them to a layout or widget. Coloured symbols are drawn as pixmaps, so they register with
 * AppearanceFollower to be redrawn.
 */
#include "Settings/SettingsPageLayout.h"

#include "Shell/AccessibleRoles.h"
#include "Shell/FocusNavigation.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelStyle.h"
#include "Style/BrelSymbols.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tambrel::SettingsPageLayout {

QScrollArea* makePage(QVBoxLayout*& column)
{
    auto* scroll = new QScrollArea;
    // The content follows the viewport's width, which lets wrapping captions reflow. With the
    // horizontal bar off, content whose minimum width exceeds the viewport is cut off at the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own, where no focus would show: Tab goes to the page's controls, and the
    // page scrolls to show them.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Needed because the scroll area takes no focus itself: a control reached by Tab could
    // otherwise lie outside the visible part.
    FocusNavigation::keepFocusInView(scroll);
    auto* content = new QWidget;
    // Everything on the page reads in the 13-pixel page font unless it sets its own size.
    setFont(content, pageFontSize, QFont::Normal);
    column = new QVBoxLayout(content);
    column->setSpacing(20);
    column->setContentsMargins(24, 22, 24, 22);
    column->setAlignment(Qt::AlignTop);
    // Comes after the layout is installed on content, since QScrollArea needs the widget's layout
    // in place before setWidget to size it properly.
    scroll->setWidget(content);
    return scroll;
}

// The pane must not have a layout yet, because a widget accepts only one. The returned column
// belongs to the scrolled content widget, not to the pane, so its parentWidget is the page on
// which controls are created.
QVBoxLayout* beginPane(QWidget* pane, const QString& title, const QString& subtitle,
                       const QString& symbolName)
{
    // Named by its title, so that a screen reader says which pane the keyboard came into.
    AccessibleRoles::giveGroup(pane, title);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    outer->addWidget(makePage(column));
    column->addWidget(paneIntroduction(title, subtitle, symbolName));
    return column;
}

QWidget* paneIntroduction(const QString& title, const QString& subtitle, const QString& symbolName)
{
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* icon = new QLabel(header);
    // The pixmap has its colour and pixel density baked in, so both are read again at each redraw
    // and not captured once.
    AppearanceFollower::follow(icon, [icon, symbolName](const BrelAppearance& appearance) {
        icon->setPixmap(BrelSymbols::pixmap(symbolName, 24, BrelStyle::accentSoft(appearance),
                                            icon->devicePixelRatioF()));
    });
    icon->setObjectName(QStringLiteral("paneSymbol"));
    icon->setAccessibleName(QString());
    // Wider than the 24-pixel symbol: centring leaves 5 pixels on either side, and the titles of
    // all panes start at the same position whatever the symbol's shape.
    icon->setFixedWidth(34);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, header);
    setFont(titleLabel, 15, QFont::DemiBold);
    titleLabel->setObjectName(QStringLiteral("paneTitle"));
    auto* subtitleLabel = new QLabel(subtitle, header);
    setFont(subtitleLabel, 12, QFont::Normal);
    subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
    subtitleLabel->setObjectName(QStringLiteral("paneSubtitle"));
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    // The stretch factor gives the spare width to the texts, so the symbol stays at the left edge.
    layout->addLayout(texts, 1);
    return header;
}

// Overwrites rows with a new layout, so one variable can serve several sections in turn as long as
// each is filled before the next call. The section has no parent until the caller adds it to a
// column.
QWidget* settingsSection(const QString& title, int spacing, QVBoxLayout*& rows)
{
    auto* section = new QWidget;
    section->setAccessibleName(title);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* heading = new QLabel(title, section);
    setFont(heading, 10, QFont::DemiBold);
    heading->setForegroundRole(QPalette::PlaceholderText);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(heading);
    rows = new QVBoxLayout;
    rows->setSpacing(spacing);
    // Attached before the caller fills it, so widgets put into rows become children of the
    // section, whatever parent they were created with.
    layout->addLayout(rows);
    // Adds to the layout's own spacing: 10 + 4 puts the divider 14 pixels below the last row.
    layout->addSpacing(4);
    auto* divider = new QFrame(section);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    return section;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    setFont(label, 11, QFont::Normal);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The layout has no parent, so the caller must add it to another one. A null leading widget leaves
// the trailing one at the right edge, and a null trailing widget leaves the leading one at the
// left.
QBoxLayout* row(QWidget* leading, QWidget* trailing)
{
    auto* layout = new QHBoxLayout;
    if (leading) {
        layout->addWidget(leading);
    }
    layout->addStretch(1);
    if (trailing) {
        layout->addWidget(trailing);
    }
    return layout;
}

QLabel* symbol(const QString& symbolName, int side, QColor (*token)(const BrelAppearance&), QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(side, side);
    // Takes a function and not a colour, so that each redraw asks for the colour belonging to the
    // new appearance.
    AppearanceFollower::follow(label, [label, symbolName, side, token](const BrelAppearance& appearance) {
        label->setPixmap(
            BrelSymbols::pixmap(symbolName, side, token(appearance), label->devicePixelRatioF()));
    });
    return label;
}

// A busy indicator with a short text beside it.
QWidget* busyRow(const QString& text, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(box);
    // An equal minimum and maximum of 0 puts QProgressBar into its indeterminate, moving state.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(60);
    spinner->setMaximumHeight(8);
    auto* label = new QLabel(text, box);
    setFont(label, 11, QFont::Medium);
    layout->addWidget(spinner);
    layout->addWidget(label);
    return box;
}

void setChecked(QAbstractButton* box, bool on)
{
    // Lets a model's value be written to the control without toggled coming back as if the user
    // had clicked. The blocker silences every signal of the box and restores the earlier state
    // when it leaves scope.
    const QSignalBlocker block(box);
    box->setChecked(on);
}

void setFont(QWidget* widget, int pixelSize, int weight)
{
    // Starts from the current font, so family and style stay as they are and just size and weight
    // change.
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    widget->setFont(font);
}

} // namespace tambrel::SettingsPageLayout
