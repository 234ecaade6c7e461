#pragma once

#include <QObject>

#include <functional>

class QAction;

namespace tambrel {

// The application's own commands, shared by its windows (the desktop has no application menu):
// "Settings…" (Ctrl+,) and "Quit Harnix" (Ctrl+Q). Windows add them so that their shortcuts work
// there. Main thread only; the actions are children of this object.
class AppActions final : public QObject
{
    Q_OBJECT

public:
    AppActions(std::function<void()> showSettings, std::function<void()> quit, QObject* parent = nullptr);

    QAction* settings() const { return m_settings; }
    QAction* quit() const { return m_quit; }
    // The actions whose shortcuts every window offers.
    QList<QAction*> windowActions() const;

private:
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
};

} // namespace tambrel
