#pragma once

#include "Settings/HistoryTransferPrompt.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tambrel {

// The state of one settings view that its panes share: the message of the "Settings" alert, the
// two confirmations, the history transfer sheet and result line, and whether a change of archive
// protection is under way (from the first step to the last, so that a transfer cannot start in
// between). A new view starts with all of it empty. Main thread only.
class SettingsViewModel final : public QObject
{
    Q_OBJECT

public:
    explicit SettingsViewModel(QObject* parent = nullptr);

    // The message of the "Settings" alert, shown as it stands; none while no alert is shown.
    const std::optional<QString>& launchError() const { return m_launchError; }
    void setLaunchError(std::optional<QString> message);
    // "OK" or any other way of closing the alert.
    void dismissLaunchError() { setLaunchError(std::nullopt); }

    bool confirmClearAll() const { return m_confirmClearAll; }
    void setConfirmClearAll(bool shown);
    bool confirmKeychain() const { return m_confirmKeychain; }
    void setConfirmKeychain(bool shown);

    // The password sheet is shown while a prompt is set.
    const std::optional<HistoryTransferPrompt>& historyTransferPrompt() const
    {
        return m_historyTransferPrompt;
    }
    void setHistoryTransferPrompt(std::optional<HistoryTransferPrompt> prompt);
    // The result line of the last export or import.
    const std::optional<QString>& historyTransferMessage() const { return m_historyTransferMessage; }
    void setHistoryTransferMessage(std::optional<QString> message);

    bool isChangingProtection() const { return m_isChangingProtection; }
    void setChangingProtection(bool busy);

signals:
    void launchErrorChanged();
    void confirmClearAllChanged();
    void confirmKeychainChanged();
    void historyTransferPromptChanged();
    void historyTransferMessageChanged();
    void isChangingProtectionChanged();

private:
    std::optional<QString> m_launchError;
    bool m_confirmClearAll = false;
    bool m_confirmKeychain = false;
    std::optional<HistoryTransferPrompt> m_historyTransferPrompt;
    std::optional<QString> m_historyTransferMessage;
    bool m_isChangingProtection = false;
};

} // namespace tambrel
