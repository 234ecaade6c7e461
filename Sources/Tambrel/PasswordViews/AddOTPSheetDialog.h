#pragma once

#include "PasswordViews/AddOTPSheetModel.h"
#include "PasswordViews/PasswordViewServices.h"

#include <QDialog>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tambrel {

// The sheet that adds a one-time-code generator to a saved login or brings in several accounts
// (AddOTPSheetModel). Opened window-modal with open(); the image chooser is opened the same way,
// so no event loop of its own runs. "Cancel" rejects it; the main button calls the model's
// callbacks and leaves closing to the presenter.
class AddOTPSheetDialog final : public QDialog
{
    Q_OBJECT

public:
    AddOTPSheetDialog(std::vector<PasswordRecord> records, AddOTPSheetModel::SaveAction onSave,
                      AddOTPSheetModel::ImportAction onImport, const PasswordViewServices& services,
                      QWidget* parent = nullptr);
    ~AddOTPSheetDialog() override;

    AddOTPSheetModel& model() { return *m_model; }
    // Why the last save or import was refused, shown above the buttons; nothing hides it.
    void setRefusal(const std::optional<QString>& reason);
    QLabel* refusalLine() const { return m_refusal; }
    QPushButton* mainButton() const { return m_main; }
    QPushButton* clipboardButton() const { return m_clipboard; }
    QComboBox* candidatePicker() const { return m_candidates; }
    QLineEdit* setupKeyField() const { return m_setupKey; }

private:
    void chooseImage();
    void refresh();

    std::unique_ptr<AddOTPSheetModel> m_model;
    PasswordViewServices m_services;
    QComboBox* m_logins = nullptr;
    QPushButton* m_clipboard = nullptr;
    QPushButton* m_image = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_candidateRow = nullptr;
    QComboBox* m_candidates = nullptr;
    QLineEdit* m_issuer = nullptr;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_setupKey = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_refusal = nullptr;
    QPushButton* m_main = nullptr;
    bool m_refreshing = false;
};

} // namespace tambrel
