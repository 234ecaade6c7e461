#pragma once

#include <QObject>
#include <QString>

namespace tambrel {

// The application's software-update controller, shared by the "Check for Updates…" menu items
// and the update controls of the settings window.
//
// Linux has no in-application update framework: Harnix is updated with the distribution's (or
// the user's own) package. So this controller can never check: canCheckForUpdates stays false
// (the menu items are disabled), the automatic-check and automatic-download settings read false
// and cannot be turned on, and checkForUpdates() does nothing. The observable shape is kept so
// that an updater can take its place without touching the windows.
//
// Made once by the application at start-up; main thread only.
class UpdateController final : public QObject
{
    Q_OBJECT

public:
    explicit UpdateController(QObject* parent = nullptr);

    // A user-initiated check may start now.
    [[nodiscard]] bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    [[nodiscard]] bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    [[nodiscard]] bool automaticallyDownloadsUpdates() const { return m_automaticallyDownloadsUpdates; }
    // Whether automatic downloading can be turned on at all.
    [[nodiscard]] bool allowsAutomaticDownloads() const { return m_allowsAutomaticDownloads; }

    // Asks the updater to check now. Returns whether a check started: never on Linux.
    bool checkForUpdates();
    // Ask the updater to change its settings; the published values follow the updater's answer
    // (which on Linux stays false).
    void setAutomaticallyChecksForUpdates(bool on);
    void setAutomaticallyDownloadsUpdates(bool on);

    // One sentence for the settings window on where updates come from.
    [[nodiscard]] static QString unavailableExplanation();

signals:
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);
    void automaticallyDownloadsUpdatesChanged(bool value);
    void allowsAutomaticDownloadsChanged(bool value);

private:
    bool m_canCheckForUpdates = false;
    bool m_automaticallyChecksForUpdates = false;
    bool m_automaticallyDownloadsUpdates = false;
    bool m_allowsAutomaticDownloads = false;
};

} // namespace tambrel
