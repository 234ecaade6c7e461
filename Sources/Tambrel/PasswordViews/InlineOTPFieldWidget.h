#pragma once

#include "PasswordViews/CopyValueModel.h"
#include "PasswordViews/OTPImport.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;

namespace tambrel {

class Clock;
class InlineOTPFieldModel;
class MainThreadScheduler;
class OTPCodeWidget;
class SecretLineEdit;

// The one-time-code section of the login editor (InlineOTPFieldModel): the setup text (masked
// while passwords are hidden), the paste button, the progress indicator, the "Detected account"
// picker, the live code and the message line. The model belongs to the editor.
class InlineOTPFieldWidget final : public QWidget
{
    Q_OBJECT

public:
    // `pasteOperation` makes the clipboard import (OTPImageImporter::clipboardOperation()).
    InlineOTPFieldWidget(InlineOTPFieldModel& model, std::function<OTPImportOperation()> pasteOperation,
                         CopyValueModel::CopyAction onCopy, MainThreadScheduler& scheduler,
                         const Clock& clock, QWidget* parent = nullptr);
    ~InlineOTPFieldWidget() override;

    // Redraws from the model.
    void refresh();

    SecretLineEdit* textField() const { return m_text; }
    QToolButton* pasteButton() const { return m_paste; }
    QComboBox* picker() const { return m_picker; }

signals:
    // After every change of the model that the editor should look at (validity, generator).
    void changed();

private:
    InlineOTPFieldModel& m_model;
    std::function<OTPImportOperation()> m_pasteOperation;
    CopyValueModel::CopyAction m_onCopy;
    MainThreadScheduler& m_scheduler;
    const Clock& m_clock;
    SecretLineEdit* m_text = nullptr;
    QToolButton* m_paste = nullptr;
    QProgressBar* m_progress = nullptr;
    QComboBox* m_picker = nullptr;
    QWidget* m_codeHolder = nullptr;
    OTPCodeWidget* m_code = nullptr;
    QLabel* m_message = nullptr;
    bool m_refreshing = false;
};

} // namespace tambrel
