#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tambrel {

class AppPreferences;
class ClipboardStore;

// The rules of the Shortcuts settings pane: Reset to the built-in shortcut, the application's
// message line (where a refused shortcut is reported), and the keys that act inside the history
// window. Recording is the recorder's own business. Main thread only; the preferences and the
// store must outlive it.
class ShortcutsPaneModel final : public QObject
{
    Q_OBJECT

public:
    ShortcutsPaneModel(AppPreferences& preferences, ClipboardStore& store, QObject* parent = nullptr);

    // Writes the built-in shortcut; the shell registers it like a recorded one.
    void reset();
    // The store's message, shown as it stands, or none.
    std::optional<QString> message() const;

    static QString recordingCaption();
    // On a Wayland desktop the shortcut is heard only while an X11 window has the focus: the advice
    // to bind the desktop's own shortcut to the program (a second launch opens the history).
    // Nothing elsewhere.
    static std::optional<QString> desktopShortcutAdvice(bool waylandSession);
    // Key text and description of each key of the history window, in order.
    static std::vector<std::pair<QString, QString>> windowKeys();

signals:
    void messageChanged();

private:
    AppPreferences& m_preferences;
    ClipboardStore& m_store;
};

} // namespace tambrel
