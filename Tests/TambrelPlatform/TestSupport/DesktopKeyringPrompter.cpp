/*
 * Puts the keyring's real prompt on a private X display and works it with xdotool. start() comes
 * first: it brings up the X server, then openbox, then hands the display to the session bus.
 * answer() and cancel() share one path: waitForPrompt() finds the window, press() sends it keys,
 * and isShowing() is polled until the window has gone. unlockThroughPrompt() asks for such a
 * prompt itself over D-Bus and settles it through answer().
 */
#include "TestSupport/DesktopKeyringPrompter.h"

#include "TestSupport/XTestEnvironment.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QElapsedTimer>
#include <QMap>

#include <cstdio>
#include <cstdlib>

namespace tambrel::testing {

namespace {

const QString kXdotool = QStringLiteral("xdotool");

} // namespace

DesktopKeyringPrompter::DesktopKeyringPrompter() : m_server(std::make_unique<XServer>()) {}

DesktopKeyringPrompter::~DesktopKeyringPrompter()
{
    // The window manager is a client of the X server, so it goes first; stopping the server before
    // it would take its display away while it runs.
    m_windowManager.reset();
    m_server->stop();
}

bool DesktopKeyringPrompter::start()
{
    if (!m_server->start()) {
        std::fprintf(stderr, "cannot start Xvfb for the keyring's prompts\n");
        return false;
    }
    m_windowManager = startWindowManager();
    if (!m_windowManager) {
        std::fprintf(stderr, "cannot start openbox for the keyring's prompts\n");
        return false;
    }
    // gnome-keyring asks the session bus for its prompter, which the bus starts with its own
    // environment: point that at this display (and keep the accessibility bus out of it).
    // An a{ss} built by hand: registering a map type while another thread uses the bus (the
    // keyring's) is not safe.
    QDBusArgument environment;
    environment.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    const QMap<QString, QString> values{{QStringLiteral("DISPLAY"), QString::fromStdString(m_server->display())},
                                        {QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")},
                                        {QStringLiteral("GDK_BACKEND"), QStringLiteral("x11")}};
    // The strings streamed here must match the key and value types given to beginMap(), which make
    // the argument an a{ss}.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        environment.beginMapEntry();
        environment << it.key() << it.value();
        environment.endMapEntry();
    }
    environment.endMap();
    QDBusMessage update = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(environment);
    // A blocking call, so the bus has the new environment before start() returns. It reaches only
    // programs the bus starts from then on; a prompter already running keeps the display it was
    // started with.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(update);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "the session bus refused the prompter's display: %s\n",
                     qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

QString DesktopKeyringPrompter::waitForPrompt(std::chrono::milliseconds timeout) const
{
    QString window;
    waitUntil(
        [&] {
            bool ok = false;
            const QByteArray found =
                runProgram(kXdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--classname"), QStringLiteral("gcr-prompter")},
                           &ok);
            // xdotool prints one window id per line. Of "4194307\n4194310\n" the first, "4194307",
            // is taken; with no output value(0) gives an empty string and the polling goes on.
            window = QString::fromLatin1(found).split(u'\n', Qt::SkipEmptyParts).value(0);
            return ok && !window.isEmpty();
        },
        timeout);
    return window;
}

// Looks once and does not wait. A search that fails counts as no prompt, just as one that prints
// nothing does.
bool DesktopKeyringPrompter::isShowing() const
{
    bool ok = false;
    const QByteArray found = runProgram(
        kXdotool,
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
         QStringLiteral("gcr-prompter")},
        &ok);
    return ok && !found.trimmed().isEmpty();
}

// Two xdotool runs in a fixed order: the keys go to whichever window has the focus, so the prompt
// is activated first, and --sync holds that run until it is active. The result is that of the key
// run.
bool DesktopKeyringPrompter::press(const QString& window, const QStringList& keys)
{
    bool focused = false;
    (void)runProgram(kXdotool, {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}, &focused);
    bool pressed = false;
    (void)runProgram(kXdotool, keys, &pressed);
    return pressed;
}

bool DesktopKeyringPrompter::answer(const QByteArray& password, std::chrono::milliseconds timeout)
{
    const QString window = waitForPrompt(timeout);
    if (window.isEmpty()) {
        return false;
    }
    // Counted as soon as the window is found, so a prompt whose keys could not be sent is in met()
    // too.
    ++m_met;
    // Return is pressed only if the typing succeeded. The delay is 40 ms a key, so ten characters
    // take about 0.4 s.
    if (!press(window, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                        QString::fromUtf8(password)}) ||
        !press(window, {QStringLiteral("key"), QStringLiteral("Return")})) {
        return false;
    }
    // Gone once the keyring took the password (a wrong one shows the prompt again).
    return waitUntil([this] { return !isShowing(); }, timeout);
}

bool DesktopKeyringPrompter::cancel(std::chrono::milliseconds timeout)
{
    const QString window = waitForPrompt(timeout);
    if (window.isEmpty()) {
        return false;
    }
    ++m_met;
    if (!press(window, {QStringLiteral("key"), QStringLiteral("Escape")})) {
        return false;
    }
    // The timeout starts afresh here: with the default, up to 30 s for the prompt to show and up
    // to 30 s more for it to go.
    return waitUntil([this] { return !isShowing(); }, timeout);
}

bool DesktopKeyringPrompter::unlockThroughPrompt(const QString& collection, const QByteArray& password)
{
    QDBusMessage unlock = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("Unlock"));
    unlock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
    const QDBusMessage asked = QDBusConnection::sessionBus().call(unlock);
    if (asked.type() != QDBusMessage::ReplyMessage || asked.arguments().size() != 2) {
        std::fprintf(stderr, "Unlock failed: %s\n", qPrintable(asked.errorMessage()));
        return false;
    }
    // Unlock replies with the collections unlocked at once and the path of a prompt. The path "/"
    // means that no prompt is needed, so only the collection's own state is left to check.
    const QString prompt = qdbus_cast<QDBusObjectPath>(asked.arguments().at(1)).path();
    if (prompt == QLatin1String("/")) {
        return !collectionIsLocked(collection);
    }
    // Its answer comes at once; the prompt shows after it, on this display.
    QDBusMessage show = QDBusMessage::createMethodCall(kSecretService, prompt,
                                                       QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                       QStringLiteral("Prompt"));
    show << QString();
    (void)QDBusConnection::sessionBus().asyncCall(show);
    if (!answer(password)) {
        std::fprintf(stderr, "the Unlock's prompt did not show or did not go\n");
        return false;
    }
    // The prompt's going does not by itself prove the unlock, so the collection's locked state is
    // polled as well.
    return waitUntil([&collection] { return !collectionIsLocked(collection); }, std::chrono::seconds(30));
}

} // namespace tambrel::testing
