/*
 * Builds a settings page and keeps its controls in step with the preferences and a pane model. The
 * constructor lays out four sections, connects user actions to the preferences or the model, and
 * ends with a first refresh. From then on the model's changed signal runs refresh, which rereads
 * the displayed state from its sources. Edits go the other way: a control writes a setting or
 * calls the model, and the page follows when the change is announced. Picking an application opens
 * a dialog whose list is delivered later by callback.
 */
#include "Settings/PrivacyPane.h"

#include "Settings/ApplicationPicker.h"
#include "Settings/ConfirmedCheckBox.h"
#include "Settings/ExactPositiveIntegerField.h"
#include "Settings/PrivacyPaneModel.h"
#include "Settings/SettingsPageLayout.h"
#include "Settings/SettingsText.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppearanceStyle.h"
#include "Shell/FocusNavigation.h"
#include "Shell/SettingsPane.h"
#include "Shell/TextAreaFocus.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelStyle.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tambrel {

namespace {

using SettingsText::localized;

// Writes a colour as style sheet text, with alpha as a fraction to three decimals. `opacity`
// multiplies the alpha the colour already has: at 0.48 an opaque colour gives 0.480 and a
// half-transparent one 0.240.
QString rgba(QColor color, float opacity = 1.0f)
{
    color.setAlphaF(color.alphaF() * opacity);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// The exclusion editor's look in `palette`: the control fill, the mid border, 5 pixels of room;
// disabled, the same at 48 % over the page.
QString exclusionEditorStyle(const QPalette& palette)
{
    constexpr float dimmed = 0.48f;
    // All three colours come from the Active group, so the disabled look is made by the 48 % alpha
    // alone and not by the palette's own disabled colours.
    const QColor fill = palette.color(QPalette::Active, QPalette::Button);
    const QColor border = palette.color(QPalette::Active, QPalette::Mid);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // The places are filled in order: %1 to %3 the normal colours, %4 to %6 the same dimmed, %7
    // the focus ring. Border and padding add up to 6 pixels in both states, 1 + 5 normally and 2 +
    // 4 with focus, so the text does not shift when the editor gains or loses focus.
    return QStringLiteral("QPlainTextEdit { background-color: %1; border: 1px solid %2; border-radius: 5px; "
                          "padding: 5px; color: %3; }"
                          "QPlainTextEdit:disabled { background-color: %4; border-color: %5; color: %6; }"
                          // The focus ring of every other control, two pixels wide in the same room.
                          "QPlainTextEdit:focus { border: 2px solid %7; padding: 4px; }")
        .arg(rgba(fill), rgba(border), rgba(text), rgba(fill, dimmed), rgba(border, dimmed),
             rgba(text, dimmed), rgba(AppearanceStyle::focusRingColor(palette)));
}

} // namespace

// The order matters: widgets first, then connections, then refresh. refresh uses the widget
// members without checking them, so a new control must be created before that last call.
PrivacyPane::PrivacyPane(PrivacyPaneModel& model, AppPreferences& preferences, QWidget* parent)
    : QWidget(parent), m_model(model), m_preferences(preferences)
{
    QVBoxLayout* column = SettingsPageLayout::beginPane(
        this, localized("Privacy"), localized("Local encryption, exclusions, and system access."),
        SettingsPanes::symbolName(SettingsPane::privacy));
    // The controls are created on the widget that the column lays out, so Qt deletes them together
    // with it.
    QWidget* page = column->parentWidget();

    // Each settingsSection call below points this at the rows of the section it makes. Whatever is
    // added to `rows` therefore lands in the section begun last, and moving a block past the next
    // call would move its controls too.
    QVBoxLayout* rows = nullptr;
    column->addWidget(SettingsPageLayout::settingsSection(localized("PASSWORD MANAGER"), 10, rows));
    m_passwordManager = new QCheckBox(localized("Automatically organize copied logins"), page);
    m_hidePasswords = new QCheckBox(localized("Hide passwords in Password Manager"), page);
    rows->addWidget(m_passwordManager);
    rows->addWidget(m_hidePasswords);
    auto* scanRow = new QHBoxLayout;
    m_scan = new QPushButton(localized("Scan History"), page);
    auto* spinner = new QProgressBar(page);
    // A range from 0 to 0 makes QProgressBar show a busy animation instead of a percentage; the
    // actual count stands in the label beside it.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(40);
    spinner->setMaximumHeight(8);
    // Held as a plain QWidget, because refresh only shows or hides it.
    m_scanSpinner = spinner;
    m_scanStatus = new QLabel(page);
    SettingsPageLayout::setFont(m_scanStatus, 10, QFont::Normal);
    // A palette role instead of a fixed colour lets the text follow a change of palette.
    m_scanStatus->setForegroundRole(QPalette::PlaceholderText);
    scanRow->addWidget(m_scan);
    scanRow->addWidget(m_scanSpinner);
    scanRow->addWidget(m_scanStatus);
    scanRow->addStretch(1);
    rows->addLayout(scanRow);
    rows->addWidget(SettingsPageLayout::caption(
        localized("Off by default. Detected logins stay on this computer and can be copied without saving."),
        page));
    m_removeOTPSource =
        new QCheckBox(localized("Remove a source QR screenshot after confirmed OTP import"), page);
    rows->addWidget(m_removeOTPSource);
    m_clearEnabled = new QCheckBox(localized("Clear copied passwords and OTP codes after"), page);
    // The field reads its number through the first callback and hands edits to the second. Edits
    // go through the model, which limits the range, so a 0 is stored as 1. Both callbacks hold
    // references, to the preferences and to the model.
    m_clearDelay = new ExactPositiveIntegerField(
        [&preferences] { return preferences.sensitiveClipboardClearSeconds(); },
        [&model](int64_t seconds) { model.setClearDelaySeconds(seconds); }, QStringLiteral("seconds"),
        QStringLiteral("Sensitive clipboard clear delay"), page);
    rows->addLayout(SettingsPageLayout::row(m_clearEnabled, m_clearDelay));

    column->addWidget(SettingsPageLayout::settingsSection(localized("ARCHIVE PROTECTION"), 8, rows));
    m_keychain = new ConfirmedCheckBox(localized("Protect encryption key with the Secret Service keyring"), page);
    rows->addWidget(m_keychain);
    // Empty for now: refresh sets the text that fits the current protection mode.
    m_protectionCaption = SettingsPageLayout::caption(QString(), page);
    rows->addWidget(m_protectionCaption);
    m_reencrypting = SettingsPageLayout::busyRow(localized("Re-encrypting clipboard history…"), page);
    rows->addWidget(m_reencrypting);
    QLabel* shield = SettingsPageLayout::symbol(QStringLiteral("checkmark.shield.fill"), 13,
                                                BrelStyle::secondaryText, page);
    auto* sealed = SettingsPageLayout::caption(
        localized("AES-256-GCM encrypted \u2022 Stored only on this computer"), page);
    auto* sealedRow = new QHBoxLayout;
    sealedRow->setSpacing(6);
    sealedRow->addWidget(shield);
    sealedRow->addWidget(sealed, 1);
    rows->addLayout(sealedRow);

    column->addWidget(SettingsPageLayout::settingsSection(localized("EXCLUSIONS"), 8, rows));
    m_exclusionsEnabled =
        new QCheckBox(localized("Exclude sensitive clipboard items and selected apps"), page);
    rows->addWidget(m_exclusionsEnabled);
    auto* listTitle = new QLabel(localized("Excluded applications"), page);
    SettingsPageLayout::setFont(listTitle, 13, QFont::Medium);
    m_addApplication = new QPushButton(localized("Add Application…"), page);
    rows->addLayout(SettingsPageLayout::row(listTitle, m_addApplication));
    m_exclusionCaption = SettingsPageLayout::caption(QString(), page);
    rows->addWidget(m_exclusionCaption);
    // Shown by refresh only while the model has a notice. The class has no accessor for this
    // label, but its object name lets findChild reach it.
    m_exclusionNotice = SettingsPageLayout::caption(QString(), page);
    m_exclusionNotice->setObjectName(QStringLiteral("exclusionNotice"));
    rows->addWidget(m_exclusionNotice);
    m_exclusions = new QPlainTextEdit(page);
    TextAreaFocus::keepOnField(m_exclusions);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_exclusions->setFont(mono);
    m_exclusions->setFixedHeight(100);
    // A filled, bordered field with 5 points of room around the text, in the window's own colours;
    // dimmed while exclusions are off: its text, fill and border at 48 % over the page. A graphics
    // effect would fade it too, but it leaves copies of the lines behind when the list scrolls.
    AppearanceFollower::follow(m_exclusions, [editor = m_exclusions](const BrelAppearance& appearance) {
        // The sheet contains colours already turned into numbers, so it has to be written again
        // for each new appearance.
        editor->setStyleSheet(exclusionEditorStyle(appearance.palette));
    });
    m_exclusions->setAccessibleName(localized("Excluded applications"));
    // One identifier a line, where a tab means nothing: Tab goes on, as in a one-line field (a tab
    // typed by a Tab meant to move on would be kept in the list).
    m_exclusions->setTabChangesFocus(true);
    // Filled before textChanged is connected below, so that loading the stored list does not count
    // as an edit.
    m_exclusions->setPlainText(preferences.excludedBundleIDs());
    rows->addWidget(m_exclusions);

    column->addWidget(SettingsPageLayout::settingsSection(localized("SYSTEM ACCESS"), 8, rows));
    // A wrapper that makes the title and its caption one item, since the row takes a single widget
    // on each side.
    auto* access = new QWidget(page);
    auto* accessTexts = new QVBoxLayout(access);
    accessTexts->setContentsMargins(0, 0, 0, 0);
    accessTexts->setSpacing(4);
    auto* accessTitle = new QLabel(localized("Permission readiness"), access);
    SettingsPageLayout::setFont(accessTitle, 13, QFont::Medium);
    accessTexts->addWidget(accessTitle);
    accessTexts->addWidget(SettingsPageLayout::caption(
        localized("Review what instant paste or a one-modifier shortcut needs from the system."), access));
    auto* review = new QPushButton(localized("Review Permissions…"), page);
    rows->addLayout(SettingsPageLayout::row(access, review));

    // Plain switches write straight to the preferences. Actions with conditions, such as the scan
    // or the keyring switch, go through the model, which checks them again.
    connect(m_passwordManager, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setPasswordManagerEnabled(on); });
    connect(m_hidePasswords, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setHidePasswords(on); });
    connect(m_scan, &QPushButton::clicked, this, [this] { m_model.scanHistory(); });
    connect(m_removeOTPSource, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setRemoveImportedOTPSource(on); });
    connect(m_clearEnabled, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setSensitiveClipboardClearEnabled(on); });
    // The switch shows the stored protection until a change has gone through.
    connect(m_keychain, &ConfirmedCheckBox::asked, this, [this](bool on) { m_model.setKeychainProtection(on); });
    connect(m_exclusionsEnabled, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences.setPrivacyExclusionsEnabled(on); });
    // The list is stored at every edit, with no separate save. The comparison avoids writing a
    // text that is already stored, since textChanged can also fire when only formatting changes.
    connect(m_exclusions, &QPlainTextEdit::textChanged, this, [this] {
        if (m_exclusions->toPlainText() != m_preferences.excludedBundleIDs()) {
            m_preferences.setExcludedBundleIDs(m_exclusions->toPlainText());
        }
    });
    connect(m_addApplication, &QPushButton::clicked, this, &PrivacyPane::pickApplication);
    connect(review, &QPushButton::clicked, this, [this] { m_model.reviewPermissions(); });

    // refresh sets whether the delay field is enabled but not its number, so the field is told of
    // a new value directly.
    connect(&preferences, &AppPreferences::sensitiveClipboardClearSecondsWillChange, m_clearDelay,
            &ExactPositiveIntegerField::valueChanged);
    // This one signal covers the preferences as well, because the model passes their changes on.
    connect(&model, &PrivacyPaneModel::changed, this, &PrivacyPane::refresh);
    refresh();
}

// Runs at every change, whatever it was about, so each control is set anew from its source and
// nothing depends on what was shown before. A control added to the page needs its line here, or it
// will not follow changes made elsewhere.
void PrivacyPane::refresh()
{
    SettingsPageLayout::setChecked(m_passwordManager, m_preferences.passwordManagerEnabled());
    SettingsPageLayout::setChecked(m_hidePasswords, m_preferences.hidePasswords());
    // A button at work keeps the keyboard, which comes back to it when the work is done.
    FocusNavigation::setEnabledKeepingFocus(m_scan, m_model.canScanHistory());
    // Without a status the label is both emptied and hidden. After a finished scan the spinner
    // goes but the label stays, with the last count.
    const std::optional<QString> status = m_model.scanStatusText();
    m_scanSpinner->setVisible(m_model.isScanningHistory());
    m_scanStatus->setVisible(status.has_value());
    m_scanStatus->setText(status.value_or(QString()));
    SettingsPageLayout::setChecked(m_removeOTPSource, m_preferences.removeImportedOTPSource());
    // Only changing the choice is barred while the password manager is off; the box goes on
    // showing the stored value.
    m_removeOTPSource->setEnabled(m_model.canChangeOTPSourceRemoval());
    SettingsPageLayout::setChecked(m_clearEnabled, m_preferences.sensitiveClipboardClearEnabled());
    m_clearDelay->setEnabled(m_model.canEditClearDelay());

    SettingsPageLayout::setChecked(m_keychain, m_model.isKeychainProtected());
    FocusNavigation::setEnabledKeepingFocus(m_keychain, m_model.canChangeProtection());
    m_protectionCaption->setText(m_model.protectionCaption());
    m_reencrypting->setVisible(m_model.showsReencrypting());

    SettingsPageLayout::setChecked(m_exclusionsEnabled, m_preferences.privacyExclusionsEnabled());
    m_exclusionCaption->setText(m_model.exclusionCaption());
    m_exclusionNotice->setText(m_model.exclusionNotice().value_or(QString()));
    m_exclusionNotice->setVisible(m_model.exclusionNotice().has_value());
    m_exclusions->setEnabled(m_model.canEditExclusions());
    m_addApplication->setEnabled(m_model.canEditExclusions());
    // setPlainText moves the cursor to the start and clears the undo history, so it runs only when
    // the texts differ. While the user types, the textChanged handler has stored the same text
    // already and the editor is left alone.
    if (m_exclusions->toPlainText() != m_preferences.excludedBundleIDs()) {
        // Keeps this text, which comes from the preferences, from running the handler that writes
        // to them. Only the editor's own signals are blocked, not those of its document, so the
        // display still updates.
        const QSignalBlocker block(m_exclusions);
        m_exclusions->setPlainText(m_preferences.excludedBundleIDs());
    }
}

// The list is requested before the picker opens and is gathered on another thread, so the
// interface keeps responding meanwhile.
void PrivacyPane::pickApplication()
{
    auto* picker = new ApplicationPicker(this);
    // Nothing else deletes the picker when it closes; without this each one would stay as a child
    // of the pane until the pane goes.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // The model trims the identifier and skips one already listed. The editor then shows the new
    // line through the preferences and refresh, not by a direct change here.
    picker->onPick = [this](const QString& id) { m_model.addExcludedApplication(id); };
    // The picker may be closed and deleted before the list is ready. QPointer turns null then and
    // the result is dropped, where a raw pointer would dangle.
    QPointer<ApplicationPicker> alive(picker);
    m_model.loadInstalledApplications([alive](std::vector<InstalledApplications::Application> applications) {
        if (alive) {
            alive->setApplications(applications);
        }
    });
    picker->open();
}

} // namespace tambrel
