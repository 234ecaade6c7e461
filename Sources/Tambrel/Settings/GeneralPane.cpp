/*
 * Builds the general settings page and keeps its controls in step with the preferences and the
 * updater, which hold the actual values. A user's change goes from a control straight to the
 * preferences or through the pane's model; their change signals then lead to refresh(), which
 * reads the values back into the controls. The minutes field is the exception, as it takes its new
 * value from a signal of its own. The model, the preferences and the updater are held by reference
 * and must outlive the pane.
 */
#include "Settings/GeneralPane.h"

#include "Settings/ExactPositiveIntegerField.h"
#include "Settings/GeneralPaneModel.h"
#include "Settings/SettingsPageLayout.h"
#include "Settings/SettingsText.h"
#include "Shell/AppPreferences.h"
#include "Shell/NamedGroup.h"
#include "Shell/SettingsPane.h"
#include "Shell/UpdateController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tambrel {

namespace {

using SettingsText::localized;

} // namespace

GeneralPane::GeneralPane(GeneralPaneModel& model, AppPreferences& preferences, UpdateController& updater,
                         std::function<void()> showAbout, QWidget* parent)
    : QWidget(parent), m_model(model), m_preferences(preferences), m_updater(updater)
{
    QVBoxLayout* column = SettingsPageLayout::beginPane(this, localized("General"),
                                                        localized("How Harnix looks, starts, and behaves."),
                                                        SettingsPanes::symbolName(SettingsPane::general));
    // The widget that carries the column becomes the parent of the controls, so they live and go
    // with the page.
    QWidget* page = column->parentWidget();

    // settingsSection() points `rows` at the section it has just made, so each later addWidget()
    // or addLayout() lands in the latest section. A row moved across one of these calls changes
    // its section.
    QVBoxLayout* rows = nullptr;
    column->addWidget(SettingsPageLayout::settingsSection(localized("APPEARANCE"), 9, rows));
    // A button group is exclusive by default: checking one segment unchecks the other, and a click
    // on the checked segment cannot leave the choice empty.
    m_appearance = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    segments->addWidget(new QLabel(localized("Appearance"), page));
    segments->addSpacing(12);
    // The segments are read as one choice, named as a screen reader says it.
    auto* choice = new NamedGroup(localized("Harnix appearance"), page);
    auto* choiceRow = new QHBoxLayout(choice);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    choiceRow->setSpacing(0);
    for (AppearancePreference appearance : AppearancePreferences::allCases) {
        // The UTF-8 bytes are a temporary that lives until the end of this statement, long enough
        // for localized() to read them; a pointer kept in a variable of its own would dangle.
        auto* segment = new QPushButton(
            localized(AppearancePreferences::displayName(appearance).toUtf8().constData()), choice);
        segment->setCheckable(true);
        // The enum value serves as the button's id: the click handler casts it back, and refresh()
        // finds the segment by it.
        m_appearance->addButton(segment, static_cast<int>(appearance));
        choiceRow->addWidget(segment);
    }
    segments->addWidget(choice);
    segments->addStretch(1);
    rows->addLayout(segments);
    // Starts empty because the text depends on the current preference; refresh() fills it in.
    m_appearanceCaption = SettingsPageLayout::caption(QString(), page);
    rows->addWidget(m_appearanceCaption);

    column->addWidget(SettingsPageLayout::settingsSection(localized("CLIPBOARD"), 11, rows));
    m_capture = new QCheckBox(localized("Capture clipboard history"), page);
    m_instantPaste = new QCheckBox(localized("Paste directly into the previous app"), page);
    rows->addWidget(m_capture);
    rows->addWidget(m_instantPaste);
    rows->addWidget(SettingsPageLayout::caption(
        localized("Uses the system's input access when available; otherwise Return safely copies the clip."),
        page));

    column->addWidget(SettingsPageLayout::settingsSection(localized("STARTUP & WINDOW"), 11, rows));
    m_menuBarIcon = new QCheckBox(localized("Show tray icon"), page);
    rows->addWidget(m_menuBarIcon);
    rows->addWidget(
        SettingsPageLayout::caption(localized("While the icon is hidden, open Harnix with your shortcut or "
                                              "from your applications menu to show it "
                                              "again here."),
                                    page));
    m_launchAtLogin = new QCheckBox(localized("Open Harnix when I log in"), page);
    m_inactivityClose = new QCheckBox(localized("Close clipboard window after inactivity"), page);
    rows->addWidget(m_launchAtLogin);
    rows->addWidget(m_inactivityClose);
    // The field calls the first function during its own construction, so the model must already
    // work here. Both functions capture the model itself and not the pane. Text that parses is
    // passed to the setter while the user types, without waiting for Return.
    m_minutes =
        new ExactPositiveIntegerField([&model] { return model.inactivityMinutes(); },
                                      [&model](int64_t minutes) { model.setInactivityMinutes(minutes); },
                                      localized("minutes"), localized("Inactivity timeout in minutes"), page);
    rows->addLayout(SettingsPageLayout::row(new QLabel(localized("Close after"), page), m_minutes));
    rows->addWidget(
        SettingsPageLayout::caption(localized("Keyboard, pointer, or scrolling activity in Harnix restarts "
                                              "the timer. Five minutes is the default."),
                                    page));

    column->addWidget(SettingsPageLayout::settingsSection(localized("UPDATES"), 11, rows));
    m_automaticChecks = new QCheckBox(localized("Automatically check for updates"), page);
    m_automaticDownloads = new QCheckBox(localized("Download and install updates automatically"), page);
    rows->addWidget(m_automaticChecks);
    rows->addWidget(m_automaticDownloads);
    m_checkNow = new QPushButton(localized("Check Now…"), page);
    rows->addLayout(SettingsPageLayout::row(
        SettingsPageLayout::caption(UpdateController::unavailableExplanation(), page), m_checkNow));
    // The version, the copyright and the folders, also where no tray menu offers them.
    m_about = new QPushButton(localized("About Harnix…"), page);
    rows->addLayout(SettingsPageLayout::row(nullptr, m_about));
    // `showAbout` is moved into the handler, so the parameter is empty from here on. A caller may
    // pass an empty function, and calling one would throw std::bad_function_call; the button then
    // does nothing.
    connect(m_about, &QPushButton::clicked, this, [showAbout = std::move(showAbout)] {
        if (showAbout) {
            showAbout();
        }
    });

    // idClicked reports the user's clicks only, so a segment checked by refresh() does not write
    // the preference again.
    connect(m_appearance, &QButtonGroup::idClicked, this,
            [this](int id) { m_preferences.setAppearance(static_cast<AppearancePreference>(id)); });
    // toggled also reports changes made by code. An echo from refresh() could at most hand a
    // preference the value just read from it, since refresh() passes on what the preferences
    // returned.
    connect(m_capture, &QCheckBox::toggled, this, [this](bool on) { m_preferences.setCaptureEnabled(on); });
    connect(m_instantPaste, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setInstantPaste(on); });
    connect(m_menuBarIcon, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setShowMenuBarIcon(on); });
    connect(m_launchAtLogin, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setLaunchAtLogin(on); });
    connect(m_inactivityClose, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setInactivityCloseEnabled(on); });
    // These two boxes listen to clicked, which setting the mark from code does not emit. So
    // refresh() can put back a mark the updater did not accept without asking the updater for
    // another change.
    connect(m_automaticChecks, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setAutomaticallyChecksForUpdates(on);
        refresh(); // shows the updater's answer, not the click
    });
    connect(m_automaticDownloads, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setAutomaticallyDownloadsUpdates(on);
        refresh();
    });
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_model.checkForUpdates(); });

    // The new value is taken from the signal's argument, because the preferences may still hold
    // the old one while it is being sent. The field leaves the user's text alone when it already
    // reads as that number, so typing is not disturbed by the change it caused.
    connect(&preferences, &AppPreferences::inactivitySecondsWillChange, m_minutes, [this](double seconds) {
        m_minutes->valueChanged(GeneralPaneModel::minutesFromSeconds(seconds));
    });
    // Everything else is read back on the next turn, once the settings hold their new values.
    connect(&preferences, &AppPreferences::objectWillChange, this, &GeneralPane::refresh,
            Qt::QueuedConnection);
    // The loop compiles only while the four signals have the same signature, since `auto` needs
    // one type for the whole list. Unlike the preferences' signal, these are not queued: refresh()
    // runs at once when they are sent on the pane's thread.
    for (auto signal : {&UpdateController::canCheckForUpdatesChanged,
                        &UpdateController::automaticallyChecksForUpdatesChanged,
                        &UpdateController::automaticallyDownloadsUpdatesChanged,
                        &UpdateController::allowsAutomaticDownloadsChanged}) {
        connect(&updater, signal, this, &GeneralPane::refresh);
    }
    // The controls were built without values, so this first call gives them their marks, caption
    // and enabled states.
    refresh();
}

// Copies the current values into the controls and can be repeated freely. The text of the minutes
// field is left out, because it follows its own signal and is read again whenever the field is
// shown.
void GeneralPane::refresh()
{
    // button() returns null for a value that has no segment; the previous choice then stays
    // marked.
    if (QAbstractButton* selected = m_appearance->button(static_cast<int>(m_preferences.appearance()))) {
        // Blocking the group's signals does not stop its exclusivity, so the old segment is still
        // unchecked.
        const QSignalBlocker block(m_appearance);
        selected->setChecked(true);
    }
    m_appearanceCaption->setText(m_model.appearanceCaption());
    SettingsPageLayout::setChecked(m_capture, m_preferences.captureEnabled());
    SettingsPageLayout::setChecked(m_instantPaste, m_preferences.instantPaste());
    SettingsPageLayout::setChecked(m_menuBarIcon, m_preferences.showMenuBarIcon());
    SettingsPageLayout::setChecked(m_launchAtLogin, m_preferences.launchAtLogin());
    SettingsPageLayout::setChecked(m_inactivityClose, m_preferences.inactivityCloseEnabled());
    // The timeout matters only while closing after inactivity is on; the number stays visible but
    // cannot be edited otherwise.
    m_minutes->setEnabled(m_preferences.inactivityCloseEnabled());
    SettingsPageLayout::setChecked(m_automaticChecks, m_updater.automaticallyChecksForUpdates());
    SettingsPageLayout::setChecked(m_automaticDownloads, m_updater.automaticallyDownloadsUpdates());
    // Without an updater the switch would change nothing: it is greyed as "Check Now…" is.
    m_automaticChecks->setEnabled(m_updater.canCheckForUpdates());
    // Downloads follow a separate answer of the updater, so this box can be grey while the one for
    // checks is not.
    m_automaticDownloads->setEnabled(m_updater.allowsAutomaticDownloads());
    m_checkNow->setEnabled(m_updater.canCheckForUpdates());
}

} // namespace tambrel
