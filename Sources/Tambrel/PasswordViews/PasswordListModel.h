#pragma once

#include "PasswordViews/LoginCardModel.h"
#include "PasswordViews/LoginEditorModel.h"
#include "Vault/PasswordSearchResults.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

class AppPreferences;
class Clock;
class PasswordListController;

// The rules of the password list: which saved logins and suggestions show for the search text
// (never matched on a password), which state shows (off, list, empty), the header and notice, the
// cards with their actions, and the sheets and the delete confirmation it opens. It changes the
// vault only through the controller, and only while the password manager is on; saved logins stay
// visible and copyable while it is off.
//
// Two uses: the full list under the history panel's password-manager filter, and embedded rows
// among the history search results (one entry each, no header, states or live code).
//
// Thread: main thread only. Controller, preferences and clock must outlive the model.
class PasswordListModel
{
public:
    struct Actions
    {
        std::function<void(const QString&)> onCopy; // the host's copy action for sensitive text
        std::function<void(const std::vector<QUuid>&)> onRemoveSourceClips;
        std::function<void()> onOpenSettings;
    };

    enum class Content
    {
        locked, // the vault is not open (its key cannot be had): what to do about it
        off,    // nothing stored and the manager off
        list,  // cards (with the collection notice while the manager is off)
        empty, // nothing to show
    };

    enum class CardAction
    {
        edit,           // "Edit" or "Details": the login editor on a saved login
        deleteLogin,    // the trash button
        dismiss,        // a suggestion's "Dismiss"
        editSuggestion, // a suggestion's "Edit"
        confirm,        // a suggestion's confirm button, captioned actionLabel()
    };

    struct Card
    {
        QUuid id;
        bool isSuggestion = false;
        LoginCardContent content;
        std::vector<CardAction> actions;
    };

    enum class Sheet
    {
        none,
        suggestionEditor,
        loginEditor,
        newLogin,
        addOTP,
    };

    PasswordListModel(PasswordListController& controller, AppPreferences& preferences, Actions actions,
                      const Clock& clock, bool embeddedInHistory = false,
                      std::optional<PasswordSearchResults> searchResults = std::nullopt);

    bool embeddedInHistory() const { return m_embedded; }
    bool managerOn() const;
    bool hidePasswords() const;
    const QString& query() const { return m_query; }
    void setQuery(const QString& query) { m_query = query; }
    // Entries computed by the host; without them the list searches the controller's lists.
    void setSearchResults(std::optional<PasswordSearchResults> results)
    {
        m_searchResults = std::move(results);
    }

    std::vector<PasswordRecord> visibleRecords() const;
    std::vector<PasswordSuggestion> visibleSuggestions() const;

    Content content() const;
    bool showsHeader() const;
    // "Scanning clipboard history: <n> of <total>" while a scan runs.
    std::optional<QString> scanProgressText() const;
    bool showsCollectionNotice() const;
    QString emptyTitle() const;
    QString emptyBody() const;
    // The locked state: that the vault is locked and what opens it, or that its key is missing.
    QString lockedTitle() const;
    QString lockedBody() const;
    // The controller's message line above the cards (full list only; the locked state says its
    // own); without one, what the last save from an editor left to say (a code's changes kept
    // with no login to attach it to); nothing once both are gone.
    std::optional<QString> messageLine() const;
    // The list came on screen: a vault that is not open is tried again.
    void shown();

    std::vector<Card> loginCards() const;
    // The caption of a saved login's edit button: "Edit" or "Details".
    QString editTitle() const;
    static QString status(const PasswordSuggestion& suggestion);
    static QString actionLabel(const PasswordSuggestion& suggestion);

    // Actions of the off state, the notice and the header.
    void enablePasswordManager();
    void openSettings();
    void addLogin();
    void addOTP();

    // Card actions, by the entry's id; an id that is no longer listed does nothing.
    void perform(CardAction action, const QUuid& id);
    // Confirms a suggestion from its card or the editor.
    void confirm(const PasswordSuggestion& suggestion);

    // The open sheet and the editor's start values for it.
    Sheet sheet() const;
    // Why the open sheet's save was refused (the vault is not open): the sheet stays open and
    // shows it until the vault opens or the sheet closes. A refused save asks the vault to open
    // again and is carried out when that opens it, so that nothing typed is lost; while the vault
    // is being opened for it, the sheet says so.
    std::optional<QString> sheetRefusal() const;
    LoginEditorModel::Setup editorSetup() const;
    // Editor callbacks, routed by the open sheet; each does nothing while the manager is off.
    void saveSuggestion(const PasswordSuggestion& suggestion, bool confirmIt);
    void saveRecord(const PasswordRecord& record);
    // The add-code sheet's callbacks.
    std::vector<PasswordRecord> attachableRecords() const;
    void saveOTP(const OTPConfiguration& configuration, const QUuid& recordID);
    void importOTP(const std::vector<OTPImportCandidate>& candidates);
    // The sheet was closed without saving.
    void closeSheet();

    // The delete confirmation.
    const std::optional<PasswordRecord>& deletingRecord() const { return m_deletingRecord; }
    void confirmDelete();
    void cancelDelete();

    // A login's one-time code is never replaced without asking: attaching a generator from the
    // add-code sheet, or confirming a suggestion that brings one, to a login whose code makes other
    // codes asks first. Replace carries the save out; Cancel keeps the old code (and leaves the
    // sheet open, so another login can be chosen).
    struct CodeReplacement
    {
        PasswordRecord login; // as it is now, with the code that would go
        OTPConfiguration replacement;
    };
    const std::optional<CodeReplacement>& replacingCode() const { return m_replacingCode; }
    // "Replace the one-time code of “<service> — <user>”?"
    QString replaceCodeQuestion() const;
    // Which account's code goes and which comes in its place.
    QString replaceCodeDetails() const;
    void confirmReplaceCode();
    void cancelReplaceCode();

    // Where the keyboard goes once a confirmed deletion took its card away: to the card that
    // followed the deleted one, else to the one before it, as in a list view; no card when none is
    // left. After a save from an editor or a card, to the card of what was saved (rebuilt, it
    // would otherwise leave the keyboard nowhere). Each move is taken once.
    struct FocusMove
    {
        std::optional<QUuid> card;
    };
    [[nodiscard]] std::optional<FocusMove> takeFocusMove();

    // The login the list scrolls to; changes only to a different id.
    const std::optional<QUuid>& focusedRecordID() const { return m_focusedRecordID; }

    // Told after every change of the view state (sheets, focus, confirmation).
    std::function<void()> onChange;

private:
    // Asks first when saving `replacement` would replace the code of the login `recordID`; then
    // `save` runs on Replace. False when there is nothing to ask (the caller saves at once).
    bool askBeforeReplacingCode(const std::optional<QUuid>& recordID, const OTPConfiguration& replacement,
                                std::function<void()> save);
    void confirmNow(const PasswordSuggestion& suggestion);
    void attachNow(const OTPConfiguration& configuration, const QUuid& recordID);
    void focus(const QUuid& id);
    void changed();
    // For a save from a sheet: true (and the sheet's refusal set) while the vault is not open;
    // `save` is then kept and run once the opening this asks for opens it.
    bool refuseWhileClosed(std::function<void()> save);
    // The controller changed: a kept save runs once the vault is open, and is dropped once the
    // opening it waited for ended with the vault still closed.
    void controllerChanged();

    PasswordListController& m_controller;
    AppPreferences& m_preferences;
    Actions m_actions;
    const Clock& m_clock;
    bool m_embedded = false;
    std::optional<PasswordSearchResults> m_searchResults;
    QString m_query;

    std::optional<PasswordSuggestion> m_editingSuggestion;
    std::optional<PasswordRecord> m_editingRecord;
    std::optional<PasswordRecord> m_newLogin; // set while the new-login editor is open
    bool m_importingOTP = false;
    std::optional<PasswordRecord> m_deletingRecord;
    std::optional<CodeReplacement> m_replacingCode;
    std::function<void()> m_replaceCode; // the save the question holds back
    std::optional<FocusMove> m_focusMove;
    // What the last save from an editor left to say, under the controller's own message.
    std::optional<QString> m_note;
    std::optional<QUuid> m_focusedRecordID;
    bool m_sheetRefused = false;
    std::function<void()> m_pendingSave; // a refused save, for when the vault opens
    // Receives the controller's changes for the model's lifetime.
    std::unique_ptr<QObject> m_listener;
};

} // namespace tambrel
