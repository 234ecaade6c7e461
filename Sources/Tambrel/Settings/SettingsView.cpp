/*
 * Builds the settings pages and the models behind them, and turns changes of shared state into
 * dialogs. Panes and their models write to one SettingsViewModel; its change signals arrive here,
 * where the current state is read and an alert or password sheet is opened or replaced. The user's
 * answer first resets that state and then, if accepted, goes to the history or privacy model. Page
 * switches come from the navigation object, whose pane value doubles as the index in the page
 * stack.
 */
#include "Settings/SettingsView.h"

#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Settings/GeneralPane.h"
#include "Settings/HistoryPane.h"
#include "Settings/HistoryPaneModel.h"
#include "Settings/HistoryTransferPasswordSheet.h"
#include "Settings/PrivacyPane.h"
#include "Settings/PrivacyPaneModel.h"
#include "Settings/ProtectionChangeSteps.h"
#include "Settings/QtTransferFileDialogs.h"
#include "Settings/SettingsText.h"
#include "Settings/SettingsViewModel.h"
#include "Settings/ShortcutsPane.h"
#include "Settings/ShortcutsPaneModel.h"
#include "Shell/AppPreferences.h"
#include "Shell/LaunchAtLoginManager.h"
#include "Shell/SettingsNavigation.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tambrel {

namespace {

using SettingsText::localized;

// The fallback for a caller that passes no login item function. The manager is looked up at each
// call, and its result goes back to the general pane's model.
GeneralPaneModel::SetLoginItem standardLoginItem()
{
    return [](bool enabled) { return LaunchAtLoginManager::standard().setEnabled(enabled); };
}

} // namespace

// Members initialise in the order the header declares them, and the order matters: m_dialogs and
// m_view must exist before the pane models that receive references to them. Moving a declaration
// in the header could hand a model a reference made from an uninitialised pointer.
SettingsView::SettingsView(AppPreferences& preferences, ClipboardStore& store,
                           PasswordManagerStore& passwords, ClipboardActions& actions,
                           UpdateController& updater, std::function<void()> reviewPermissions,
                           std::function<void()> historyImported,
                           std::function<void(SettingsPane)> selectedPaneChanged,
                           SettingsNavigation& navigation, GeneralPaneModel::SetLoginItem setLoginItem,
                           std::function<void()> showAbout, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_navigation(navigation),
      m_selectedPaneChanged(std::move(selectedPaneChanged)),
      m_dialogs(std::make_unique<QtTransferFileDialogs>(this)), m_view(new SettingsViewModel(this)),
      m_general(new GeneralPaneModel(preferences, updater, *m_view,
                                     setLoginItem ? std::move(setLoginItem) : standardLoginItem(), this)),
      m_history(new HistoryPaneModel(preferences, store, *m_view, *m_dialogs, std::move(historyImported),
                                     SystemClock::shared(), this)),
      m_privacy(new PrivacyPaneModel(preferences, store, passwords, *m_view, std::move(reviewPermissions),
                                     ProtectionChangeSteps::of(passwords, store), this)),
      m_shortcuts(new ShortcutsPaneModel(preferences, store, this)), m_pages(new QStackedWidget(this))
{
    setMinimumSize(600, 500);
    resize(640, 580);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // In the order of SettingsPanes::allCases.
    m_pages->addWidget(new GeneralPane(*m_general, preferences, updater, std::move(showAbout), m_pages));
    m_pages->addWidget(new HistoryPane(*m_history, preferences, *m_view, m_pages));
    m_pages->addWidget(new PrivacyPane(*m_privacy, preferences, m_pages));
    m_pages->addWidget(new ShortcutsPane(*m_shortcuts, preferences, m_pages));
    // Set before the signals are connected, so showing the initial page neither writes the
    // preference nor reports a change. The first report is left to showEvent.
    m_pages->setCurrentIndex(static_cast<int>(navigation.selection()));

    connect(&navigation, &SettingsNavigation::selectionChanged, this, &SettingsView::paneSelected);
    connect(m_view, &SettingsViewModel::launchErrorChanged, this, &SettingsView::showLaunchError);
    connect(m_view, &SettingsViewModel::confirmClearAllChanged, this,
            &SettingsView::showClearAllConfirmation);
    connect(m_view, &SettingsViewModel::confirmKeychainChanged, this,
            &SettingsView::showKeychainConfirmation);
    connect(m_view, &SettingsViewModel::historyTransferPromptChanged, this, &SettingsView::showTransferSheet);
    // While the view is hidden the problem is left alone, so that the first showEvent can still
    // pick it up.
    connect(&preferences, &AppPreferences::settingsProblemChanged, this, [this] {
        if (isVisible()) {
            showSettingsProblem();
        }
    });
    // Nothing here reads the trust flag, but a change of it is a change of the system's state.
    connect(&actions, &ClipboardActions::accessibilityGrantedChanged, this, [this] { update(); });
}

SettingsView::~SettingsView()
{
    // The sheet and the alerts are children; their models' callbacks must not reach a half-gone
    // view.
    delete m_sheet;
    delete m_alert;
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events also arrive when a hidden window returns, so the flag limits the report and the
    // stored problem to the first one.
    if (!m_appeared) {
        m_appeared = true;
        if (m_selectedPaneChanged) {
            m_selectedPaneChanged(m_navigation.selection());
        }
        // A settings file that could not be read at start, or a write that failed while no
        // settings window was open.
        showSettingsProblem();
    }
}

void SettingsView::showSettingsProblem()
{
    if (const std::optional<QString> problem = m_preferences.settingsProblemToShow()) {
        // Marked as shown before the alert is raised, because setLaunchError reaches
        // showLaunchError before it returns. After that the same problem is not offered again by a
        // later call.
        m_preferences.settingsProblemShown();
        m_view->setLaunchError(problem);
    }
}

void SettingsView::paneSelected(SettingsPane pane)
{
    // The navigation also announces the pane already shown; only a change counts.
    if (m_pages->currentIndex() == static_cast<int>(pane)) {
        return;
    }
    // The page changes first, so preference listeners and the callback find the new pane already
    // on view.
    m_pages->setCurrentIndex(static_cast<int>(pane));
    m_preferences.setSelectedSettingsTabID(SettingsPanes::rawValue(pane));
    if (m_selectedPaneChanged) {
        m_selectedPaneChanged(pane);
    }
}

// With an empty onAccept this is a plain notice with one button; otherwise it is a question with
// Cancel. onClose must always be callable, since it is invoked without a check, while onAccept is
// tested first. The call returns while the box is still open, so callbacks must not capture the
// caller's locals by reference.
void SettingsView::ask(const QString& title, const QString& message, const QString& acceptTitle,
                       bool destructive, std::function<void()> onAccept, std::function<void()> onClose)
{
    // One alert at a time: one still open is answered as cancelled, so its state is reset.
    if (QMessageBox* open = m_alert) {
        // Cleared first because done runs the old box's finished handler, and with it onClose,
        // before returning. Code reached from there then finds no open alert.
        m_alert = nullptr;
        open->done(QDialog::Rejected);
        delete open;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* accept =
        box->addButton(acceptTitle, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    if (!onAccept) {
        // Replaces the Warning icon given at construction, as there is nothing to decide.
        box->setIcon(QMessageBox::Information);
    } else {
        QPushButton* cancel = box->addButton(localized("Cancel"), QMessageBox::RejectRole);
        // Return and Escape both lead to Cancel, so an action starts only when its button is
        // chosen deliberately.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
    }
    connect(box, &QMessageBox::finished, this,
            [box, accept, onAccept = std::move(onAccept), onClose = std::move(onClose)] {
                // Compares buttons and not result codes, so closing the box in any other way
                // counts as a refusal. onClose runs first and for both answers, which means the
                // shared flag is already reset when onAccept starts.
                const bool accepted = box->clickedButton() == accept;
                onClose();
                if (accepted && onAccept) {
                    onAccept();
                }
            });
    m_alert = box;
    box->open();
}

void SettingsView::showLaunchError()
{
    const std::optional<QString>& message = m_view->launchError();
    // Dismissing the alert clears the message and brings the signal here again; the empty value
    // ends that round.
    if (!message) {
        return;
    }
    ask(localized("Settings"), *message, localized("OK"), false, {},
        [this] { m_view->dismissLaunchError(); });
}

void SettingsView::showClearAllConfirmation()
{
    // Traced for an accepted question: the flag turns true and the alert opens; the click sets it
    // to false, which calls this method again and returns here; then the history model clears the
    // clips. Without this check the reset would open the question anew.
    if (!m_view->confirmClearAll()) {
        return;
    }
    ask(
        localized("Clear all clipboard history?"),
        localized("This permanently removes every saved clip, including favorites. This cannot be undone."),
        localized("Clear All"), true, [this] { m_history->confirmClearAll(); },
        [this] { m_view->setConfirmClearAll(false); });
}

void SettingsView::showKeychainConfirmation()
{
    if (!m_view->confirmKeychain()) {
        return;
    }
    // cancelKeychain serves as the closing callback, so it also runs on acceptance, just before
    // confirmKeychain. Whatever it resets must not be something confirmKeychain depends on.
    ask(
        localized("Enable keyring protection?"),
        localized("Harnix will move its encryption key into the Secret Service keyring and re-encrypt your "
                  "history. "
                  "Your keyring may ask for its password now or on later access."),
        localized("Enable"), false, [this] { m_privacy->confirmKeychain(); },
        [this] { m_privacy->cancelKeychain(); });
}

void SettingsView::showTransferSheet()
{
    const std::optional<HistoryTransferPrompt>& prompt = m_view->historyTransferPrompt();
    // A sheet stays open only while its own prompt is the current one. If prompt A is replaced by
    // B, A's sheet goes here and B's is built below in the same call; if the prompt is cleared,
    // nothing follows.
    if (m_sheet && (!prompt || m_sheet->model().prompt() != *prompt)) {
        // Deletion is deferred because this can run inside the sheet's own submit or cancel
        // callback when that changes the prompt. Deleting at once would destroy the object whose
        // code is still on the stack, so the sheet is hidden now and freed from the event loop.
        m_sheet->deleteLater();
        m_sheet->hide();
        m_sheet = nullptr;
    }
    // Reached with a sheet only when it already matches the prompt, so whatever the user has typed
    // is kept.
    if (!prompt || m_sheet) {
        return;
    }
    auto* sheet = new HistoryTransferPasswordSheet(*prompt, this);
    // The callbacks are set before the sheet opens, so no answer can come in without a receiver.
    // They capture this view, whose destructor deletes the sheet first.
    sheet->model().onSubmit = [this](const QString& password) { m_history->submitPassword(password); };
    sheet->model().onCancel = [this] { m_history->cancelPassword(); };
    m_sheet = sheet;
    sheet->open();
}

} // namespace tambrel
