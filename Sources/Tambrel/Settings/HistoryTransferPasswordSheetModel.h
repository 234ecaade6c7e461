#pragma once

#include "Settings/HistoryTransferPrompt.h"
#include "Transfer/HistoryTransferCodec.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace tambrel {

// The rules of the password sheet of a history export or import: the texts for the prompt, the
// length rule (8 characters after canonical composition), for an export the confirmation that must
// be canonically equal, the help line, and submission. The password is handed on as typed; this
// model's copies of the password and the confirmation are wiped after a submission, a cancel and
// when the model goes. Main thread only.
class HistoryTransferPasswordSheetModel
{
public:
    // The shortest password the sheet accepts, in characters.
    static constexpr int64_t minimumPasswordLength = HistoryTransferCodec::minimumPasswordCharacters;

    explicit HistoryTransferPasswordSheetModel(HistoryTransferPrompt prompt);
    ~HistoryTransferPasswordSheetModel();
    HistoryTransferPasswordSheetModel(const HistoryTransferPasswordSheetModel&) = delete;
    HistoryTransferPasswordSheetModel& operator=(const HistoryTransferPasswordSheetModel&) = delete;

    const HistoryTransferPrompt& prompt() const { return m_prompt; }
    bool isExport() const { return m_prompt.kind == HistoryTransferPrompt::Kind::exportFile; }

    // The texts of the prompt, looked up in the application's translations.
    QString symbolName() const;
    QString title() const;
    QString message() const;
    // Only an export asks for the password twice.
    bool showsConfirmation() const { return isExport(); }
    QString confirmationPlaceholder() const;
    QString mainButtonTitle() const;

    void setPassword(const QString& password);
    void setConfirmation(const QString& confirmation);
    const QString& password() const { return m_password; }
    const QString& confirmation() const { return m_confirmation; }

    // User-perceived characters of the password after canonical composition.
    int64_t passwordLength() const;
    bool isValid() const;
    // Before anything is typed, what the password is for; then the length rule first, then (export)
    // the mismatch, then what the password is for.
    QString passwordHelp() const;
    // Whether the help line tells what is wrong (shown orange): only once a password is typed.
    bool helpIsWarning() const;

    // Calls onSubmit with the password as typed when the sheet is valid, then wipes the texts;
    // false (and nothing happens) while it is not.
    bool submit();
    // Calls onCancel and wipes the texts.
    void cancel();

    std::function<void(const QString& password)> onSubmit;
    std::function<void()> onCancel;

private:
    void wipeTexts();

    HistoryTransferPrompt m_prompt;
    QString m_password;
    QString m_confirmation;
};

} // namespace tambrel
