/*
 * Ties a recorder button to the shortcut preference in both directions. A recorded shortcut goes
 * straight to the preferences, while their change notice and the end of a recording both lead to
 * updateFromBinding(), which reads the preference afresh.
 */
#include "Shell/ShortcutRecorder.h"

#include "Shell/AppPreferences.h"
#include "Shell/RecorderButton.h"

#include <QHBoxLayout>

namespace tambrel {

ShortcutRecorder::ShortcutRecorder(AppPreferences& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_button(new RecorderButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    m_button->setShortcut(preferences.shortcut());

    connect(m_button, &RecorderButton::shortcutRecorded, this,
            [this](const HotKeyConfiguration& shortcut) { m_preferences.setShortcut(shortcut); });
    // The setting announces its value before it holds it; read it on the next turn.
    connect(&preferences, &AppPreferences::shortcutWillChange, this, &ShortcutRecorder::updateFromBinding,
            Qt::QueuedConnection);
    // Catches up on a preference change that updateFromBinding() skipped during the recording;
    // without it the button would keep showing the older shortcut.
    connect(m_button, &RecorderButton::recordingEnded, this, &ShortcutRecorder::updateFromBinding,
            Qt::QueuedConnection);
}

void ShortcutRecorder::updateFromBinding()
{
    if (!m_button->isRecording()) {
        m_button->setShortcut(m_preferences.shortcut());
    }
}

} // namespace tambrel
