#pragma once

#include <QWidget>

namespace tambrel {

class AppPreferences;
class RecorderButton;

// The Shortcuts pane's recorder: one RecorderButton bound both ways to the `shortcut` setting. A
// recorded shortcut is assigned to the setting; a change of the setting from elsewhere is shown
// once the button is not recording (at once when idle, else when the recording ends). Does not
// own the preferences, which must outlive it. Main thread only.
class ShortcutRecorder final : public QWidget
{
    Q_OBJECT

public:
    explicit ShortcutRecorder(AppPreferences& preferences, QWidget* parent = nullptr);

    RecorderButton& button() { return *m_button; }

private:
    void updateFromBinding();

    AppPreferences& m_preferences;
    RecorderButton* m_button; // child widget, owned by this widget
};

} // namespace tambrel
