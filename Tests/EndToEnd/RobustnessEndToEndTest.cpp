#include "EndToEndSupport.h"

#include "X11/XcbConnection.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <sys/stat.h>

#include <csignal>

// Hostile clipboard owners leave the program responsive: one that never answers, a 20 MiB copy and
// a 60-megapixel image. The panel still comes up at once and nothing oversized is stored.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

bool panelVisible(const QJsonObject& report)
{
    return report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool();
}

// Presses the shortcut and returns how long the panel took to be on screen (-1: not within 5 s).
qint64 openPanel(const QString& data)
{
    QElapsedTimer timer;
    timer.start();
    if (!xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")})) {
        return -1;
    }
    const QJsonObject shown = waitForReport(data, panelVisible, 5s);
    return panelVisible(shown) ? timer.elapsed() : -1;
}

bool closePanel(const QString& data)
{
    waitForReport(data, [](const QJsonObject& report) {
        return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    return !panelVisible(waitForReport(
        data, [](const QJsonObject& report) { return !panelVisible(report); }, 5s));
}

// An owner of the clipboard that never answers a request for its contents.
class SilentOwner
{
public:
    SilentOwner() : m_connection(XcbConnection::open())
    {
        if (!m_connection) {
            return;
        }
        xcb_connection_t* c = m_connection->get();
        m_window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, m_window, m_connection->atom("CLIPBOARD"), XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    [[nodiscard]] bool valid() const { return m_connection != nullptr; }

private:
    std::unique_ptr<XcbConnection> m_connection;
    xcb_window_t m_window = 0;
};

QByteArray hugePng()
{
    QImage image(10000, 6000, QImage::Format_Grayscale8);
    image.fill(180);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(RobustnessEndToEndTest, StalledHugeAndGiantCopiesLeaveThePanelResponsiveAndStoreNothingOversized)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    {
        auto owner = copyWithXclip("before the hostile copies");
        waitForReport(data, [](const QJsonObject& report) {
            return report.value(QStringLiteral("history")).toArray().size() == 1;
        });
    }
    // The panel's window is made on its first showing.
    ASSERT_GE(openPanel(data), 0);
    ASSERT_TRUE(closePanel(data));
    // What showing it takes on this machine now, with nothing being read: a busy test machine
    // slows every showing, while a read holding up the main thread costs its owner's whole answer
    // time (2 s) on top.
    const qint64 usual = openPanel(data);
    ASSERT_GE(usual, 0);
    const qint64 bound = 500 + 2 * usual;
    ASSERT_TRUE(closePanel(data));

    struct Hostile
    {
        const char* name;
        std::function<std::shared_ptr<void>()> copy;
        QString stored; // the clip it leaves in the history, if any
    };
    const QByteArray png = hugePng();
    const std::vector<Hostile> cases = {
        {"an owner that never answers", [] { return std::make_shared<SilentOwner>(); }, {}},
        // Over the 16 MiB a copy may have: nothing is kept.
        {"a 20 MiB text", [] { return std::shared_ptr<void>(copyWithXclip(QByteArray(20 << 20, 'x'))); }, {}},
        {"a 60-megapixel PNG",
         [&png] { return std::shared_ptr<void>(copyWithXclip(png, QStringLiteral("image/png"))); },
         // Its file is small, so it is kept as an image (text recognition refuses it).
         QStringLiteral("Image")},
    };
    QStringList expected{QStringLiteral("before the hostile copies")};
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const std::shared_ptr<void> owner = hostile.copy();
        pause(200ms); // the program is reading it now
        const qint64 took = openPanel(data);
        ASSERT_GE(took, 0) << harnix.errors().constData();
        EXPECT_LE(took, bound) << "the panel took " << took << " ms, " << usual << " ms without a read";
        std::printf("%s: the panel was up after %lld ms\n", hostile.name, static_cast<long long>(took));
        ASSERT_TRUE(closePanel(data));

        // The read of it ends (a whole 20 MiB transfer takes a moment) before the next copy.
        if (hostile.stored.isEmpty()) {
            pause(2s);
        } else {
            waitForReport(data, [&](const QJsonObject& report) {
                return titles(report.value(QStringLiteral("history")).toArray()).contains(hostile.stored);
            });
        }

        // Capture goes on after it, and it left nothing oversized in the history.
        const QString after = QStringLiteral("after ") + QLatin1String(hostile.name);
        auto next = copyWithXclip(after.toUtf8());
        const QJsonObject last = waitForReport(data, [&](const QJsonObject& report) {
            return titles(report.value(QStringLiteral("history")).toArray()).contains(after);
        });
        const QStringList history = titles(last.value(QStringLiteral("history")).toArray());
        ASSERT_TRUE(history.contains(after))
            << history.join(u'|').toStdString() << harnix.errors().constData();
        if (!hostile.stored.isEmpty()) {
            expected.prepend(hostile.stored);
        }
        expected.prepend(after);
        EXPECT_EQ(history, expected) << history.join(u'|').toStdString();
    }
    EXPECT_TRUE(harnix.running()) << harnix.errors().constData();
}

// A pipe chosen in the import dialog (a file that never ends, or waits for a writer that never
// comes) is refused at once, in the settings window, and the transfer buttons are free again; a
// termination signal still ends the program.
TEST(RobustnessEndToEndTest, APipeChosenForImportIsRefusedInTheSettingsWindowAndQuitStillEnds)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QString pipe = scratch.path() + QStringLiteral("/history.tambrel-history");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    ASSERT_GE(openPanel(data), 0) << harnix.errors().constData();

    // Settings from the panel's toolbar; the History pane; an import of the pipe, typed into the
    // file dialog; then the import's password sheet.
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Settings")));
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("History")));
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Import History\u2026")));
    ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Import Clipboard History")).isEmpty());
    const auto sheetUp = [](const QJsonObject& report) {
        return !windowTitled(report, QStringLiteral("Unlock imported history")).isEmpty();
    };
    const QJsonObject withSheet = chooseInFileDialog(data, QStringLiteral("Import Clipboard History"), pipe, sheetUp);
    ASSERT_TRUE(sheetUp(withSheet)) << QJsonDocument(withSheet).toJson().constData();
    ASSERT_TRUE(waitUntilActive(data, QStringLiteral("Unlock imported history")));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("correct horse battery")}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));

    const QString refusal = QStringLiteral(
        "This is not an ordinary file but a pipe, a socket or a device, so Harnix did not read it. "
        "Choose an exported history archive; nothing was imported.");
    const auto refused = [&](const QJsonObject& report) {
        return windowTitled(report, QStringLiteral("Settings")).value(QStringLiteral("message")).toString() ==
               refusal;
    };
    const QJsonObject answered = waitForReport(data, refused, 20s);
    EXPECT_TRUE(refused(answered)) << QJsonDocument(answered).toJson().constData();
    const QJsonObject settings = windowTitled(answered, QStringLiteral("Harnix Settings"));
    EXPECT_TRUE(
        control(settings, QStringLiteral("Import History\u2026")).value(QStringLiteral("enabled")).toBool())
        << QJsonDocument(settings).toJson().constData();

    QElapsedTimer clock;
    clock.start();
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd(10s)) << "a termination signal ends it";
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(harnix.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
}
