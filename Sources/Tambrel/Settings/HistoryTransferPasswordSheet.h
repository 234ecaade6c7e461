#pragma once

#include "Settings/HistoryTransferPasswordSheetModel.h"

#include <QDialog>

class QLabel;
class QSpacerItem;
class QLineEdit;
class QPushButton;

namespace tambrel {

// The window-modal sheet that asks for the password of a history export (twice) or import (once).
// Its rules are HistoryTransferPasswordSheetModel's; the presenter sets the model's onSubmit and
// onCancel and closes the sheet itself. Escape and "Cancel" cancel; Return in a password field or
// the main button submits while the sheet is valid. The fields are emptied as soon as the password
// has been handed on. Main thread only.
class HistoryTransferPasswordSheet final : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryTransferPasswordSheet(HistoryTransferPrompt prompt, QWidget* parent = nullptr);

    HistoryTransferPasswordSheetModel& model() { return m_model; }
    QLineEdit& passwordField() { return *m_password; }
    // Null for an import.
    QLineEdit* confirmationField() { return m_confirmation; }
    QLabel& helpLabel() { return *m_help; }
    QPushButton& mainButton() { return *m_main; }

    void reject() override;
    // Where the sheet's symbol is painted.
    [[nodiscard]] QRect symbolRect() const;
    static constexpr int symbolSide = 25;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void submit();
    void clearFields();

    HistoryTransferPasswordSheetModel m_model;
    QLineEdit* m_password;               // child widget
    QLineEdit* m_confirmation = nullptr; // child widget, export only
    QLabel* m_help;                      // child widget
    QPushButton* m_main;                 // child widget
    QSpacerItem* m_symbolSpace = nullptr;
};

} // namespace tambrel
