/*
 * Lays out the shortcuts page: a recorder for the global shortcut with its reset button and
 * message line, followed by a list of fixed keys. Reset is passed to the model, and the model's
 * messageChanged signal leads back to refresh, which updates the message line. The list is read
 * from the model once, at construction.
 */
#include "Settings/ShortcutsPane.h"

#include "Settings/SettingsPageLayout.h"
#include "Settings/SettingsText.h"
#include "Settings/ShortcutsPaneModel.h"
#include "Shell/RecorderButton.h"
#include "Shell/SettingsPane.h"
#include "Shell/ShortcutRecorder.h"
#include "Style/KeyCap.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tambrel {

namespace {

using SettingsText::localized;

} // namespace

ShortcutsPane::ShortcutsPane(ShortcutsPaneModel& model, AppPreferences& preferences, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    QVBoxLayout* column = SettingsPageLayout::beginPane(
        this, localized("Shortcuts"), localized("Choose the fastest way to bring Harnix forward."),
        SettingsPanes::symbolName(SettingsPane::shortcuts));
    // The scrolled content widget, used as the first parent so that no control is ever a window of
    // its own. Adding the rows to a section later moves the controls under that section.
    QWidget* page = column->parentWidget();

    QVBoxLayout* rows = nullptr;
    column->addWidget(SettingsPageLayout::settingsSection(localized("GLOBAL SHORTCUT"), 10, rows));
    auto* recorderRow = new QHBoxLayout;
    recorderRow->addWidget(new QLabel(localized("Open Harnix"), page));
    recorderRow->addStretch(1);
    m_recorder = new ShortcutRecorder(preferences, page);
    m_recorder->setFixedSize(170, 28);
    m_recorder->button().setPurpose(localized("Open Harnix"));
    recorderRow->addWidget(m_recorder);
    m_reset = new QPushButton(localized("Reset"), page);
    recorderRow->addWidget(m_reset);
    rows->addLayout(recorderRow);
    rows->addWidget(SettingsPageLayout::caption(ShortcutsPaneModel::recordingCaption(), page));
    // An unset or empty WAYLAND_DISPLAY passes false and any other value true. The label is
    // created only if the model returns advice, so its object name may be absent from the page.
    if (const auto advice =
            ShortcutsPaneModel::desktopShortcutAdvice(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        QLabel* label = SettingsPageLayout::caption(*advice, page);
        label->setObjectName(QStringLiteral("desktopShortcutAdvice"));
        rows->addWidget(label);
    }
    m_message = new QLabel(page);
    m_message->setWordWrap(true);
    SettingsPageLayout::setFont(m_message, 11, QFont::Medium);
    // Works on a copy of the label's palette, so the other colours stay as they were and just the
    // text turns orange.
    QPalette orange = m_message->palette();
    orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
    m_message->setPalette(orange);
    rows->addWidget(m_message);

    // rows now points to the second section's layout, so anything meant for the first must be
    // added above.
    column->addWidget(SettingsPageLayout::settingsSection(localized("IN HARNIX"), 8, rows));
    for (const auto& [key, description] : ShortcutsPaneModel::windowKeys()) {
        auto* row = new QHBoxLayout;
        auto* cap = new KeyCap(key, page);
        cap->setObjectName(QStringLiteral("shortcutKeyCap"));
        row->addWidget(cap);
        auto* text = new QLabel(description, page);
        text->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(text);
        row->addStretch(1);
        rows->addLayout(row);
    }

    connect(m_reset, &QPushButton::clicked, this, [this] { m_model.reset(); });
    connect(&model, &ShortcutsPaneModel::messageChanged, this, &ShortcutsPane::refresh);
    // The signal reports later changes only, so the initial state has to be fetched here.
    refresh();
}

void ShortcutsPane::refresh()
{
    const std::optional<QString> message = m_model.message();
    // A hidden label takes no room in the layout, so without a message the section closes up.
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
}

} // namespace tambrel
