/*
 * Builds the History settings page once, in the constructor, and then keeps it in step with the
 * model. Most clicks go to the model, which writes a preference or starts a run; when the model
 * emits changed, refresh() reads the new state back into the widgets. The number fields and the
 * identifiers switch take a second path: they read and write the preferences directly and hear of
 * new values from the preferences' own signals. What an export or import achieved arrives as the
 * view model's message. refresh() dereferences the child widgets without checks, so it must not
 * run before the page is built.
 */
#include "Settings/HistoryPane.h"

#include "Settings/CombinedAccessibleGroup.h"
#include "Settings/ExactFontSizeField.h"
#include "Settings/ExactPositiveIntegerField.h"
#include "Settings/HistoryPaneModel.h"
#include "Settings/SettingsPageLayout.h"
#include "Settings/SettingsText.h"
#include "Settings/SettingsViewModel.h"
#include "Shell/AppPreferences.h"
#include "Shell/FocusNavigation.h"
#include "Shell/SettingsPane.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelStyle.h"

#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace tambrel {

namespace {

using SettingsText::localized;

} // namespace

// Widgets made here with new get a Qt parent, either the page or a group on it, which deletes
// them; the pane keeps plain pointers and frees nothing itself.
HistoryPane::HistoryPane(HistoryPaneModel& model, AppPreferences& preferences, SettingsViewModel& view,
                         QWidget* parent)
    : QWidget(parent), m_model(model), m_preferences(preferences), m_view(view)
{
    QVBoxLayout* column = SettingsPageLayout::beginPane(
        this, localized("History"),
        localized("Control your permanent clipboard library and its presentation."),
        SettingsPanes::symbolName(SettingsPane::history));
    // The layout's own parent widget is the one the column is laid out on, so children made with
    // it as parent belong to the page content.
    QWidget* page = column->parentWidget();

    // Unreadable history files set aside at the opening: said at the top of the page, until seen.
    m_filesMessage = new QLabel(page);
    m_filesMessage->setObjectName(QStringLiteral("historyFilesMessage"));
    m_filesMessage->setWordWrap(true);
    SettingsPageLayout::setFont(m_filesMessage, 11, QFont::Medium);
    // The palette is copied, changed in one role and set back, so the label's other colours stay
    // as they were.
    QPalette orange = m_filesMessage->palette();
    orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
    m_filesMessage->setPalette(orange);
    column->addWidget(m_filesMessage);

    // An out-parameter: settingsSection() points it at the row layout of the section it makes. The
    // same variable is used again for each section, so a row goes to the section opened last, and
    // moving a row past the next settingsSection() call moves it on the page.
    QVBoxLayout* rows = nullptr;
    column->addWidget(SettingsPageLayout::settingsSection(localized("LIBRARY"), 12, rows));
    m_keepForever = new QCheckBox(localized("Keep forever"), page);
    // The field holds no setting of its own: it reads and writes through these two functions. They
    // capture the preferences by reference, which is one reason the preferences must outlive the
    // pane.
    m_retentionDays =
        new ExactPositiveIntegerField([&preferences] { return preferences.retentionDays(); },
                                      [&preferences](int64_t v) { preferences.setRetentionDays(v); },
                                      localized("days"), localized("History retention in days"), page);
    rows->addLayout(SettingsPageLayout::row(m_keepForever, m_retentionDays));
    m_unlimitedItems = new QCheckBox(localized("Unlimited items"), page);
    // Its setter changes the preference alone. The store learns of the new limit through the
    // committed connection further down.
    m_historyLimit =
        new ExactPositiveIntegerField([&preferences] { return preferences.historyLimit(); },
                                      [&preferences](int64_t v) { preferences.setHistoryLimit(v); },
                                      localized("items"), localized("Maximum clipboard items"), page);
    rows->addLayout(SettingsPageLayout::row(m_unlimitedItems, m_historyLimit));

    column->addWidget(SettingsPageLayout::settingsSection(localized("PREVIEWS"), 12, rows));
    // Showing all lines is stored as a line count of 0, so this switch and the field beside it are
    // two views of one preference.
    m_allPreviewLines = new QCheckBox(localized("Show all text lines"), page);
    m_previewLines =
        new ExactPositiveIntegerField([&preferences] { return preferences.previewLineCount(); },
                                      [&preferences](int64_t v) { preferences.setPreviewLineCount(v); },
                                      localized("lines"), localized("Text preview line count"), page);
    rows->addLayout(SettingsPageLayout::row(m_allPreviewLines, m_previewLines));
    m_fontSize =
        new ExactFontSizeField([&preferences] { return preferences.previewFontSize(); },
                               [&preferences](double v) { preferences.setPreviewFontSize(v); }, page);
    rows->addLayout(
        SettingsPageLayout::row(new QLabel(localized("Text preview font size"), page), m_fontSize));
    m_showIdentifiers = new QCheckBox(localized("Show application identifiers in history"), page);
    // Set before the toggled connection below exists, so showing the stored value does not write
    // it back to the preferences.
    m_showIdentifiers->setChecked(preferences.showApplicationIdentifiers());
    rows->addWidget(m_showIdentifiers);
    rows->addWidget(SettingsPageLayout::caption(
        localized("Adds technical identifiers such as org.gnome.Evince beneath each clip. Off by default."),
        page));

    column->addWidget(SettingsPageLayout::settingsSection(localized("BACKUP & TRANSFER"), 11, rows));
    m_export = new QPushButton(localized("Export History…"), page);
    m_import = new QPushButton(localized("Import History…"), page);
    // Shown by refresh() while the store is transferring history, and hidden otherwise.
    m_progress = SettingsPageLayout::busyRow(localized("Working securely…"), page);
    auto* transferRow = new QHBoxLayout;
    transferRow->addWidget(m_export);
    transferRow->addWidget(m_import);
    transferRow->addStretch(1);
    transferRow->addWidget(m_progress);
    rows->addLayout(transferRow);
    rows->addWidget(SettingsPageLayout::caption(
        localized(
            "Export creates a password-protected portable copy of clipboard history. Import safely merges it "
            "without deleting current clips. Settings and Password Manager records are not part of the "
            "archive."),
        page));
    m_message = new QLabel(page);
    SettingsPageLayout::setFont(m_message, 11, QFont::Medium);
    m_message->setForegroundRole(QPalette::Highlight);
    // The symbol belongs to the message: refresh() shows and hides the two together, so it never
    // stands beside an empty line.
    m_messageSymbol =
        SettingsPageLayout::symbol(QStringLiteral("checkmark.circle.fill"), 12, BrelStyle::accentSoft, page);
    m_messageSymbol->setObjectName(QStringLiteral("transferMessageSymbol"));
    auto* messageRow = new QHBoxLayout;
    messageRow->setSpacing(5);
    messageRow->addWidget(m_messageSymbol);
    // The stretch gives the text the spare width, which keeps the symbol directly beside it.
    messageRow->addWidget(m_message, 1);
    rows->addLayout(messageRow);

    column->addWidget(SettingsPageLayout::settingsSection(localized("STORAGE"), 12, rows));
    // The storage figures are read as one element.
    m_summary = new CombinedAccessibleGroup(page);
    auto* summary = m_summary;
    auto* summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(6);
    // The clip count with its symbol, first in reading order.
    auto* count = new QWidget(summary);
    m_clipCount = new QLabel(count);
    m_archiveSize = new QLabel(summary);
    m_captured = new QLabel(summary);
    m_images = new QLabel(summary);
    auto* countLayout = new QHBoxLayout(count);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(5);
    QLabel* countSymbol = SettingsPageLayout::symbol(QStringLiteral("list.bullet.rectangle"), 12,
                                                     BrelStyle::secondaryText, count);
    countSymbol->setObjectName(QStringLiteral("clipCountSymbol"));
    countLayout->addWidget(countSymbol);
    countLayout->addWidget(m_clipCount);
    summaryLayout->addLayout(SettingsPageLayout::row(count, m_archiveSize));
    summaryLayout->addLayout(SettingsPageLayout::row(m_captured, m_images));
    // Fixed text, so no member keeps it and refresh() leaves it alone.
    auto* linked =
        new QLabel(localized("Linked files stay in their original locations; capture-time file sizes "
                             "appear on individual history rows."),
                   summary);
    linked->setWordWrap(true);
    SettingsPageLayout::setFont(linked, 10, QFont::Normal);
    summaryLayout->addWidget(linked);
    for (QLabel* label : {m_clipCount, m_archiveSize, m_captured, m_images}) {
        SettingsPageLayout::setFont(label, 11, QFont::Normal);
    }
    // The note about linked files shares the muted colour but is missing from the font loop above,
    // because it has its own smaller size of 10.
    for (QLabel* label : {m_clipCount, m_archiveSize, m_captured, m_images, linked}) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    rows->addWidget(summary);
    auto* divider = new QFrame(page);
    divider->setObjectName(QStringLiteral("storageDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    rows->addWidget(divider);
    m_clearNonFavorites = new QPushButton(localized("Clear non-favorites"), page);
    m_clearAll = new QPushButton(localized("Clear all…"), page);
    auto* clearNonFavorites = m_clearNonFavorites;
    auto* clearAll = m_clearAll;
    clearAll->setObjectName(QStringLiteral("clearAllButton"));
    // The callback starts from the button's current palette and replaces the text colour only. It
    // captures the button by value and not the pane.
    AppearanceFollower::follow(clearAll, [clearAll](const BrelAppearance& appearance) {
        QPalette red = clearAll->palette();
        red.setColor(QPalette::ButtonText, BrelStyle::destructiveText(appearance));
        clearAll->setPalette(red);
    });
    auto* clearRow = new QHBoxLayout;
    clearRow->addWidget(clearNonFavorites);
    clearRow->addWidget(clearAll);
    clearRow->addStretch(1);
    rows->addLayout(clearRow);

    // The model-backed switches use clicked and not toggled: Qt emits clicked for a user's action
    // but not for setChecked(), so refresh() can set these boxes without writing the settings
    // again.
    connect(m_keepForever, &QCheckBox::clicked, this, [this](bool on) { m_model.setKeepForever(on); });
    connect(m_unlimitedItems, &QCheckBox::clicked, this, [this](bool on) { m_model.setUnlimitedItems(on); });
    // By the time of this signal the new limit is expected in the preferences, since
    // applyHistoryLimit() takes it from there and not from the field.
    connect(m_historyLimit, &ExactNumericField::committed, this, [this] { m_model.applyHistoryLimit(); });
    connect(m_allPreviewLines, &QCheckBox::clicked, this,
            [this](bool on) { m_model.setShowAllPreviewLines(on); });
    // toggled also fires when the box is changed from code, which is why the initial value is set
    // before this line.
    connect(m_showIdentifiers, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setShowApplicationIdentifiers(on); });
    connect(m_export, &QPushButton::clicked, this, [this] { m_model.chooseHistoryExportLocation(); });
    connect(m_import, &QPushButton::clicked, this, [this] { m_model.chooseHistoryImportFile(); });
    connect(clearNonFavorites, &QPushButton::clicked, this, [this] { m_model.clearNonFavorites(); });
    // Asks for confirmation first; clearing the non-favorites, connected just above, starts at
    // once.
    connect(clearAll, &QPushButton::clicked, this, [this] { m_model.requestClearAll(); });

    // The number fields get new values from these signals and not from refresh(), which at most
    // shows or hides them. The signal comes before the preference holds the value, so reading the
    // preference at that moment would still give the old one.
    connect(&preferences, &AppPreferences::retentionDaysWillChange, m_retentionDays,
            &ExactPositiveIntegerField::valueChanged);
    connect(&preferences, &AppPreferences::historyLimitWillChange, m_historyLimit,
            &ExactPositiveIntegerField::valueChanged);
    connect(&preferences, &AppPreferences::previewLineCountWillChange, m_previewLines,
            &ExactPositiveIntegerField::valueChanged);
    connect(&preferences, &AppPreferences::previewFontSizeWillChange, m_fontSize,
            &ExactFontSizeField::valueChanged);
    // refresh() does not touch this switch, so this connection is what makes it follow a change
    // made elsewhere.
    connect(&preferences, &AppPreferences::showApplicationIdentifiersWillChange, m_showIdentifiers,
            [this](bool on) { SettingsPageLayout::setChecked(m_showIdentifiers, on); });
    connect(&model, &HistoryPaneModel::changed, this, &HistoryPane::refresh);
    // Fills the page for the first time. The pane is not visible yet, so a message about
    // unreadable files is put in its label but not reported as seen.
    refresh();
}

// Qt already counts the widget as visible when this event arrives, so the refresh here can report
// a waiting message about unreadable files as seen, which the one in the constructor could not.
void HistoryPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

// Copies the model's state into the widgets and can be run at any time after construction, as
// often as needed. It changes no setting; the one thing it reports back is that the message about
// unreadable files was seen.
void HistoryPane::refresh()
{
    m_keepForever->setChecked(m_model.keepsForever());
    // A switch and its number field are opposites. With 30 days stored the box is clear and the
    // field is shown; with 0 the box is ticked and the field is hidden, so the user does not see a
    // bare 0.
    m_retentionDays->setVisible(!m_model.keepsForever());
    m_unlimitedItems->setChecked(m_model.hasUnlimitedItems());
    m_historyLimit->setVisible(!m_model.hasUnlimitedItems());
    m_allPreviewLines->setChecked(m_model.showsAllPreviewLines());
    m_previewLines->setVisible(!m_model.showsAllPreviewLines());
    const std::optional<QString>& message = m_view.historyTransferMessage();
    m_message->setVisible(message.has_value());
    m_messageSymbol->setVisible(message.has_value());
    // No message gives an empty text, so an old result does not linger in the hidden label.
    m_message->setText(message.value_or(QString()));
    m_message->setAccessibleName(message.value_or(QString()));
    // Each button, which has the keyboard back once its run is over, says how its own last run
    // went; a screen reader on it hears the change.
    const std::pair<QPushButton*, HistoryPaneAction> carriers[] = {
        {m_export, HistoryPaneAction::exportHistory},
        {m_import, HistoryPaneAction::importHistory},
        {m_clearNonFavorites, HistoryPaneAction::clearNonFavorites},
        {m_clearAll, HistoryPaneAction::clearAll},
    };
    for (const auto& [button, action] : carriers) {
        // No result becomes an empty description, so starting a new run from a button also removes
        // what was said of its previous one.
        const QString result = m_model.lastResult(action).value_or(QString());
        // Set only when it changes: each setting is told to a screen reader, and the pane is
        // refreshed at every change of the history.
        if (button->accessibleDescription() != result) {
            button->setAccessibleDescription(result);
        }
    }
    // The keyboard stays with a run's button while it works, never passing to the clearing below.
    FocusNavigation::setEnabledKeepingFocus(m_export, m_model.canExport());
    // Import remains possible with an empty history, whereas export also needs at least one clip.
    FocusNavigation::setEnabledKeepingFocus(m_import, m_model.canImport());
    m_progress->setVisible(m_model.showsTransferProgress());
    const std::optional<QString>& filesMessage = m_model.unreadableFilesMessage();
    m_filesMessage->setVisible(filesMessage.has_value());
    m_filesMessage->setText(filesMessage.value_or(QString()));
    // A refresh can also happen while the settings are closed or another page is in front.
    // Reporting the message as seen then would lose it before anyone had read it.
    if (filesMessage && isVisible()) {
        m_model.unreadableFilesMessageShown();
    }
    // These four texts come ready formatted from the model, which works them out from the store at
    // each call.
    m_clipCount->setText(m_model.clipCountText());
    m_archiveSize->setText(m_model.archiveSizeText());
    m_captured->setText(m_model.capturedPayloadsText());
    m_images->setText(m_model.imagesText());
}

} // namespace tambrel
