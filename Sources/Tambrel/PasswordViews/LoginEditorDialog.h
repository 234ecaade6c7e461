#pragma once

#include "PasswordViews/LoginEditorModel.h"
#include "PasswordViews/PasswordViewServices.h"

#include <QDialog>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tambrel {

class InlineOTPFieldWidget;
class SecretLineEdit;

// The sheet that shows and edits one login (LoginEditorModel). It is opened window-modal with
// open() and never runs an event loop of its own. "Cancel" or "Close" rejects it; a save calls the
// model's callback and leaves closing to the presenter.
class LoginEditorDialog final : public QDialog
{
    Q_OBJECT

public:
    LoginEditorDialog(LoginEditorModel::Setup setup, LoginEditorModel::CopyAction onCopy,
                      LoginEditorModel::SaveRecordAction onSaveRecord,
                      LoginEditorModel::SaveSuggestionAction onSaveSuggestion,
                      const PasswordViewServices& services, QWidget* parent = nullptr);
    ~LoginEditorDialog() override;

    LoginEditorModel& model() { return *m_model; }
    void setCanEdit(bool canEdit);
    void setHidePasswords(bool hide);
    // Why the last save was refused, shown above the buttons; nothing hides it.
    void setRefusal(const std::optional<QString>& reason);

    // For tests.
    QPushButton* saveButton() const { return m_save; }
    QLabel* refusalLine() const { return m_refusal; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* dismissButton() const { return m_dismiss; }
    QPushButton* copyDraftButton() const { return m_copyDraft; }
    SecretLineEdit* passwordField() const { return m_password; }
    InlineOTPFieldWidget* otpField() const { return m_otpField; }

private:
    void refresh();

    std::unique_ptr<LoginEditorModel> m_model;
    QWidget* m_form = nullptr;
    QLineEdit* m_service = nullptr;
    QLineEdit* m_website = nullptr;
    QLineEdit* m_username = nullptr;
    SecretLineEdit* m_password = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QComboBox* m_target = nullptr;
    InlineOTPFieldWidget* m_otpField = nullptr;
    std::vector<class CopyValueButton*> m_previous;
    QLabel* m_refusal = nullptr;
    QPushButton* m_copyDraft = nullptr;
    QPushButton* m_dismiss = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace tambrel
