/*
 * Holds the state shared by the settings panes and announces each real change through the signal
 * belonging to that value. Every setter goes through assign, so all of them follow the same rule.
 */
#include "Settings/SettingsViewModel.h"

namespace tambrel {

namespace {

// Assigns and tells the listeners only when the value changed.
template <class T, class Signal> void assign(SettingsViewModel* model, T& member, T value, Signal signal)
{
    // Setting a value again is silent: true twice in a row gives one signal, and a message must be
    // cleared before the same text can be announced again. This also stops a listener that writes
    // the same value back from looping.
    if (member == value) {
        return;
    }
    member = std::move(value);
    // Emitted after the assignment, since the signals carry no value and listeners read the new
    // one through the getter.
    emit(model->*signal)();
}

} // namespace

SettingsViewModel::SettingsViewModel(QObject* parent) : QObject(parent) {}

void SettingsViewModel::setLaunchError(std::optional<QString> message)
{
    assign(this, m_launchError, std::move(message), &SettingsViewModel::launchErrorChanged);
}

void SettingsViewModel::setConfirmClearAll(bool shown)
{
    assign(this, m_confirmClearAll, shown, &SettingsViewModel::confirmClearAllChanged);
}

void SettingsViewModel::setConfirmKeychain(bool shown)
{
    assign(this, m_confirmKeychain, shown, &SettingsViewModel::confirmKeychainChanged);
}

void SettingsViewModel::setHistoryTransferPrompt(std::optional<HistoryTransferPrompt> prompt)
{
    assign(this, m_historyTransferPrompt, std::move(prompt),
           &SettingsViewModel::historyTransferPromptChanged);
}

void SettingsViewModel::setHistoryTransferMessage(std::optional<QString> message)
{
    assign(this, m_historyTransferMessage, std::move(message),
           &SettingsViewModel::historyTransferMessageChanged);
}

void SettingsViewModel::setChangingProtection(bool busy)
{
    assign(this, m_isChangingProtection, busy, &SettingsViewModel::isChangingProtectionChanged);
}

} // namespace tambrel
