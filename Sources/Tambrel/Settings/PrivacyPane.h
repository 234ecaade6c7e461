/*
 * Declares a settings page that shows a model and the preferences and passes user input back to
 * them. The constructor creates the controls, and later changes reach them through one private
 * refresh. The accessors return the live widgets, so a caller can read or operate the real
 * controls.
 */
#pragma once

#include "Settings/ConfirmedCheckBox.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tambrel {

class AppPreferences;
class ExactPositiveIntegerField;
class PrivacyPaneModel;

// The Privacy settings page: password manager, archive protection, exclusions, system access.
// Shows PrivacyPaneModel and the settings it binds; the model and the preferences must outlive it.
// Main thread only.
class PrivacyPane final : public QWidget
{
    Q_OBJECT

public:
    PrivacyPane(PrivacyPaneModel& model, AppPreferences& preferences, QWidget* parent = nullptr);

    // These references point at widgets owned through Qt's parent-child tree: do not delete them
    // or keep them beyond the pane's life.
    QCheckBox& passwordManagerToggle() { return *m_passwordManager; }
    QPushButton& scanButton() { return *m_scan; }
    QLabel& scanStatus() { return *m_scanStatus; }
    QCheckBox& otpSourceToggle() { return *m_removeOTPSource; }
    ExactPositiveIntegerField& clearDelayField() { return *m_clearDelay; }
    // Returned as the base class. That conversion needs the full type, which is why
    // ConfirmedCheckBox.h is included above while the other controls are only declared.
    QCheckBox& keychainToggle() { return *m_keychain; }
    QLabel& protectionCaption() { return *m_protectionCaption; }
    QWidget& reencryptingRow() { return *m_reencrypting; }
    QPlainTextEdit& exclusionEditor() { return *m_exclusions; }
    QPushButton& addApplicationButton() { return *m_addApplication; }

private:
    void refresh();
    void pickApplication();

    PrivacyPaneModel& m_model;
    AppPreferences& m_preferences;
    // Child widgets.
    QCheckBox* m_passwordManager;
    QCheckBox* m_hidePasswords;
    QPushButton* m_scan;
    QWidget* m_scanSpinner;
    QLabel* m_scanStatus;
    QCheckBox* m_removeOTPSource;
    QCheckBox* m_clearEnabled;
    ExactPositiveIntegerField* m_clearDelay;
    ConfirmedCheckBox* m_keychain;
    QLabel* m_protectionCaption;
    QWidget* m_reencrypting;
    QCheckBox* m_exclusionsEnabled;
    QLabel* m_exclusionNotice = nullptr;
    QLabel* m_exclusionCaption;
    QPlainTextEdit* m_exclusions;
    QPushButton* m_addApplication;
};

} // namespace tambrel
