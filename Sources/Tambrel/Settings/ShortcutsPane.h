#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tambrel {

class AppPreferences;
class ShortcutRecorder;
class ShortcutsPaneModel;

// The Shortcuts settings page: the global shortcut's recorder with Reset and the message line,
// and the keys of the history window. The model and the preferences must outlive it. Main thread
// only.
class ShortcutsPane final : public QWidget
{
    Q_OBJECT

public:
    ShortcutsPane(ShortcutsPaneModel& model, AppPreferences& preferences, QWidget* parent = nullptr);

    ShortcutRecorder& recorder() { return *m_recorder; }
    QPushButton& resetButton() { return *m_reset; }
    QLabel& messageLine() { return *m_message; }

private:
    void refresh();

    ShortcutsPaneModel& m_model;
    // Child widgets.
    ShortcutRecorder* m_recorder;
    QPushButton* m_reset;
    QLabel* m_message;
};

} // namespace tambrel
