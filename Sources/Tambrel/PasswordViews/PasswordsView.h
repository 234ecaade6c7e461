#pragma once

#include "PasswordViews/PasswordListModel.h"
#include "PasswordViews/PasswordViewServices.h"

#include <QDialog>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tambrel {

class AppPreferences;
class LoginCardWidget;
class PasswordListController;
class PasswordManagerStore;

// The password manager's list (PasswordListModel) as the history panel shows it: under the
// "Password Manager" filter the full list (header with scan progress, "Add OTP" and "Add Login",
// the controller's message line, the locked, off and empty states, the collection notice and the
// scrolling cards), or, embedded among
// the history search results, just the cards of the entries the host gives.
//
// It follows the controller's `changed` signal and the three preferences it reads, opens the
// login editor, the add-code sheet and the delete confirmation window-modally over the panel, and
// runs live codes only for cards on screen.
//
// Thread: main thread only. Controller, preferences and services must outlive the view.
class PasswordsView final : public QWidget
{
    Q_OBJECT

public:
    PasswordsView(PasswordListController& controller, AppPreferences& preferences,
                  PasswordListModel::Actions actions, PasswordViewServices services,
                  bool embeddedInHistory = false,
                  std::optional<PasswordSearchResults> searchResults = std::nullopt,
                  QWidget* parent = nullptr);
    ~PasswordsView() override;

    // The list on the application's password-manager controller; the view owns the controller's
    // adapter (PasswordManagerStoreController). The store must outlive the view.
    [[nodiscard]] static PasswordsView*
    forPasswordManager(PasswordManagerStore& store, AppPreferences& preferences,
                       PasswordListModel::Actions actions, PasswordViewServices services,
                       bool embeddedInHistory = false,
                       std::optional<PasswordSearchResults> searchResults = {}, QWidget* parent = nullptr);

    PasswordListModel& model() { return m_model; }
    // The search text (the panel's password query for the full list).
    void setQuery(const QString& query);
    void setSearchResults(std::optional<PasswordSearchResults> results);
    // Redraws from the controller, the preferences and the model.
    void refresh();

    // For tests and the host: the cards built so far. The full list builds a card once it comes
    // near the visible area (within one height of the viewport); until then a spacer of the
    // estimated height holds its place.
    const QHash<QUuid, LoginCardWidget*>& cards() const { return m_cards; }
    // How many cards of the list wait to be built.
    [[nodiscard]] qsizetype unbuiltCardCount() const { return m_placeholders.size(); }
    QDialog* openSheet() const { return m_sheet; }
    QMessageBox* deleteConfirmation() const { return m_confirmation; }
    // The question before a login's one-time code is replaced, while it is asked.
    QMessageBox* replaceCodeConfirmation() const { return m_replaceConfirmation; }
    QPushButton* addLoginButton() const { return m_addLogin; }
    QPushButton* addOTPButton() const { return m_addOTP; }
    QLabel* messageLine() const { return m_messageLine; }
    // The page the full list shows (the locked, off or empty state, or the cards' scroll area).
    QWidget* currentPage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildCards();
    // Builds the cards whose spacers are within one viewport height of the visible area; whether
    // any was built (the Tab order is then chained anew).
    bool buildCardsNearView();
    // Puts the card of `id` in place of its spacer.
    LoginCardWidget* buildCard(const QUuid& id);
    LoginCardWidget* makeCard(const PasswordListModel::Card& card);
    [[nodiscard]] int estimatedCardHeight() const;
    void syncSheet();
    void syncConfirmation();
    void syncReplaceConfirmation();
    void updateOnScreen();
    void scrollToFocused();
    // After a deletion through the confirmation, the keyboard goes to the neighbouring card (its
    // first control), or to "Add Login" when no card is left.
    void moveFocusAfterDeletion();

    PasswordListController& m_controller;
    AppPreferences& m_preferences;
    PasswordListModel::Actions m_actions;
    PasswordViewServices m_services;
    PasswordListModel m_model;

    QWidget* m_header = nullptr;
    QProgressBar* m_scanProgress = nullptr;
    QLabel* m_scanText = nullptr;
    QPushButton* m_addOTP = nullptr;
    QPushButton* m_addLogin = nullptr;
    QLabel* m_messageLine = nullptr;
    QWidget* m_notice = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_lockedPage = nullptr;
    QLabel* m_lockedTitle = nullptr;
    QLabel* m_lockedBody = nullptr;
    QWidget* m_offPage = nullptr;
    QWidget* m_emptyPage = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyBody = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_cardHolder = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;

    struct CardState
    {
        LoginCardContent content;
        bool managerOn = false;
    };
    QHash<QUuid, LoginCardWidget*> m_cards;
    QHash<QUuid, CardState> m_cardStates;
    // The cards not built yet: the spacer in their place and what they will show.
    QHash<QUuid, QWidget*> m_placeholders;
    QHash<QUuid, PasswordListModel::Card> m_unbuilt;
    bool m_buildingCards = false;
    std::optional<QUuid> m_scrolledTo;

    PasswordListModel::Sheet m_sheetKind = PasswordListModel::Sheet::none;
    QPointer<QDialog> m_sheet;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_replaceConfirmation;
    bool m_refreshQueued = false;
};

} // namespace tambrel
