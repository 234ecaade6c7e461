#include "TestSupport/FakeKeyringPrompter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QTimer>

#include <algorithm>

namespace tambrel::testing {

namespace {

const QString kPrompterName = QStringLiteral("org.gnome.keyring.SystemPrompter");
const QString kPrompterPath = QStringLiteral("/org/gnome/keyring/Prompter");
const QString kCallbackInterface = QStringLiteral("org.gnome.keyring.internal.Prompter.Callback");

} // namespace

FakeKeyringPrompter::FakeKeyringPrompter(QObject* parent) : QObject(parent) {}

FakeKeyringPrompter::~FakeKeyringPrompter()
{
    if (m_registered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kPrompterPath);
        bus.unregisterService(kPrompterName);
    }
}

bool FakeKeyringPrompter::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerObject(kPrompterPath, this, QDBusConnection::ExportAllSlots)) {
        return false;
    }
    m_registered = true;
    return bus.registerService(kPrompterName);
}

void FakeKeyringPrompter::BeginPrompting(const QDBusObjectPath& callback, const QDBusMessage& message)
{
    // The keyring waits for word that the prompter is ready before it sends the prompt itself; the
    // word must come after the reply to this call.
    const Prompt prompt{message.service(), callback.path()};
    QTimer::singleShot(10, this, [this, prompt] { answer(prompt, QString()); });
}

void FakeKeyringPrompter::PerformPrompt(const QDBusObjectPath& callback, const QString& type,
                                        const QVariantMap& properties, const QString& exchange,
                                        const QDBusMessage& message)
{
    Q_UNUSED(type);
    Q_UNUSED(properties);
    Q_UNUSED(exchange);
    const Prompt prompt{message.service(), callback.path()};
    ++m_shown;
    if (m_cancelAtOnce) {
        QTimer::singleShot(10, this, [this, prompt] { answer(prompt, QStringLiteral("no")); });
        return;
    }
    m_waiting.push_back(prompt);
    m_mostWaiting = std::max(m_mostWaiting, waiting());
}

void FakeKeyringPrompter::StopPrompting(const QDBusObjectPath& callback, const QDBusMessage& message)
{
    // The keyring gave the prompt up itself (it was answered, or its caller went away).
    std::erase_if(m_waiting, [&](const Prompt& prompt) {
        return prompt.caller == message.service() && prompt.path == callback.path();
    });
}

void FakeKeyringPrompter::cancelWaiting()
{
    const std::vector<Prompt> prompts = std::exchange(m_waiting, {});
    for (const Prompt& prompt : prompts) {
        answer(prompt, QStringLiteral("no"));
    }
}

void FakeKeyringPrompter::answer(const Prompt& prompt, const QString& reply)
{
    QDBusMessage ready = QDBusMessage::createMethodCall(prompt.caller, prompt.path, kCallbackInterface,
                                                        QStringLiteral("PromptReady"));
    ready << reply << QVariant::fromValue(QVariantMap()) << QString();
    // Not waited for: the keyring may call this prompter again before it answers.
    QDBusConnection::sessionBus().asyncCall(ready);
}

} // namespace tambrel::testing
