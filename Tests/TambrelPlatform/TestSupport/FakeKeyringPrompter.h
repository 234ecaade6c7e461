#pragma once

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace tambrel::testing {

// Stands in for the desktop's keyring prompter (gcr-prompter) on the private session bus of
// run-with-keyring.sh, so that a test sees every unlock prompt gnome-keyring puts up for a locked
// collection and answers it as a person would: cancels it, or leaves it waiting. Takes the bus name
// gnome-keyring asks ("org.gnome.keyring.SystemPrompter") before any prompt is needed, so the real
// prompter is never started. It can only cancel: unlocking goes through the keyring itself
// (unlockCollection in SecretServiceTesting.h), as when the user unlocks it elsewhere.
//
// Thread: the thread it was made on, whose event loop must turn while prompts come and go.
class FakeKeyringPrompter final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.keyring.internal.Prompter")

public:
    explicit FakeKeyringPrompter(QObject* parent = nullptr);
    ~FakeKeyringPrompter() override;

    // Registers on the session bus; false when the name or the object could not be taken.
    [[nodiscard]] bool start();

    // Prompts shown so far (each unlock request that reached the point of asking the user).
    [[nodiscard]] int shown() const { return m_shown; }
    // Prompts shown and not yet answered.
    [[nodiscard]] int waiting() const { return static_cast<int>(m_waiting.size()); }
    // The most prompts that were ever waiting at one time.
    [[nodiscard]] int mostWaitingAtOnce() const { return m_mostWaiting; }
    // Cancels every prompt now waiting, as the user's "Cancel" would.
    void cancelWaiting();
    // Whether later prompts are cancelled as soon as they are shown.
    void setCancelAtOnce(bool cancel) { m_cancelAtOnce = cancel; }

public slots:
    // The prompter's interface, called by gnome-keyring.
    void BeginPrompting(const QDBusObjectPath& callback, const QDBusMessage& message);
    void PerformPrompt(const QDBusObjectPath& callback, const QString& type, const QVariantMap& properties,
                       const QString& exchange, const QDBusMessage& message);
    void StopPrompting(const QDBusObjectPath& callback, const QDBusMessage& message);

private:
    struct Prompt
    {
        QString caller;
        QString path;
    };
    void answer(const Prompt& prompt, const QString& reply);

    bool m_registered = false;
    bool m_cancelAtOnce = false;
    int m_shown = 0;
    int m_mostWaiting = 0;
    std::vector<Prompt> m_waiting;
};

} // namespace tambrel::testing
