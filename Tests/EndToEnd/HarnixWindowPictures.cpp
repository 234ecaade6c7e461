// Renders every window of the real Harnix with the keyboard focus where a user would have it, on an
// X server of its own with a window manager, once in the light appearance and once in the dark one,
// for a person to look at: the panel with the search field, a filter, the list and the gear focused;
// the password list with a card's control focused; Add Login and Login Details; the edit window;
// the settings with a pane button focused and each pane; the shortcut recorder after recording;
// About; Exclude an Application; the permission window. Run inside run-with-keyring.sh (the focus
// is found over the accessibility bus of its session); the only argument is the folder for the PNGs
// (scripts/window-pictures.sh).
#include "AccessibilityBus.h"
#include "EndToEndSupport.h"
#include "PictureProgram.h"

#include "Foundation/Date.h"
#include "History/ImageTextRecognitionPolicy.h"
#include "TestSupport/SampleClips.h"
#include "Transfer/HistoryTransferCodec.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <cstdio>

using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

const QString harnixName = QStringLiteral("Harnix");
const QString settingsTitle = QStringLiteral("Harnix Settings");
// An export beside the data folder, of clips older than all in the history, which the history's
// limit therefore does not keep.
const QString importFileName = QStringLiteral("older-clips.tambrel-history");
const QString importPassword = QStringLiteral("correct horse battery");

bool fail(const QString& what)
{
    std::fprintf(stderr, "window pictures: %s\n", qPrintable(what));
    return false;
}

// A key press, and time for the window to show what it did.
bool pressAndSettle(const QString& keys)
{
    const bool pressed = press(keys);
    pause(400ms);
    return pressed;
}

class Pictures
{
public:
    Pictures(QString data, QString output, QString suffix, AccessibilityBus& bus)
        : m_data(std::move(data)), m_output(std::move(output)), m_suffix(std::move(suffix)), m_bus(bus)
    {
    }

    // Grabs the window of the report (by object name or by title) once it has settled.
    bool shoot(const QString& name, const QString& windowName, bool byTitle = true)
    {
        pause(600ms);
        const QJsonObject shown = report(m_data);
        const QJsonObject window =
            byTitle ? windowTitled(shown, windowName) : endtoend::window(shown, windowName);
        if (window.isEmpty()) {
            return fail(QStringLiteral("no window ") + windowName + QStringLiteral(" for ") + name);
        }
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
            0, window.value(QStringLiteral("x")).toInt(), window.value(QStringLiteral("y")).toInt(),
            window.value(QStringLiteral("width")).toInt(), window.value(QStringLiteral("height")).toInt());
        const QString path = m_output + u'/' + name + m_suffix + QStringLiteral(".png");
        if (picture.isNull() || !picture.save(path, "PNG")) {
            return fail(QStringLiteral("cannot write ") + path);
        }
        const auto focus = m_bus.focused(harnixName);
        std::printf("%s  (focus: %s)\n", qPrintable(path), describe(focus).c_str());
        return true;
    }

    bool panel(const QString& name) { return shoot(name, QStringLiteral("historyPanel"), false); }

    // Presses `keys` until the focus is on the object named `target`; whether it got there.
    bool moveFocusTo(const QString& target, const QString& keys = QStringLiteral("Tab"), int limit = 40)
    {
        for (int step = 0; step < limit; ++step) {
            const auto focus = m_bus.focused(harnixName);
            if (focus && focus->name == target) {
                return true;
            }
            pressAndSettle(keys);
        }
        const auto focus = m_bus.focused(harnixName);
        return (focus && focus->name == target) || fail(QStringLiteral("the focus never reached ") + target);
    }

    bool waitFor(const QString& title)
    {
        const QJsonObject shown = waitForReport(m_data, [&](const QJsonObject& report) {
            return windowTitled(report, title).value(QStringLiteral("active")).toBool();
        });
        return windowTitled(shown, title).value(QStringLiteral("active")).toBool() ||
               fail(QStringLiteral("no active window ") + title);
    }

    bool showPanel()
    {
        pressAndSettle(QStringLiteral("alt+shift+w"));
        const QJsonObject shown = waitForReport(m_data, [](const QJsonObject& report) {
            return endtoend::window(report, QStringLiteral("historyPanel"))
                .value(QStringLiteral("active"))
                .toBool();
        });
        return endtoend::window(shown, QStringLiteral("historyPanel"))
                   .value(QStringLiteral("active"))
                   .toBool() ||
               fail(QStringLiteral("the panel did not open"));
    }

    bool click(const QString& control)
    {
        return clickWhenShown(m_data, control) || fail(QStringLiteral("no control ") + control);
    }

    // Opens a dialog from a button of a settings pane, pictures it and closes it with Esc.
    bool settingsDialog(const QString& pane, const QString& button, const QString& title, const QString& name)
    {
        if (!click(pane)) {
            return false;
        }
        scrollSettingsToTheEnd(m_data);
        if (!click(button) || !waitFor(title) || !shoot(name, title)) {
            return false;
        }
        pressAndSettle(QStringLiteral("Escape"));
        return waitFor(settingsTitle);
    }

    // The Privacy pane where the desktop does not say which window is in front, its exclusions
    // scrolled into view.
    bool x11OnlyExclusions()
    {
        if (!showPanel() || !click(QStringLiteral("Settings")) || !waitFor(settingsTitle) ||
            !click(QStringLiteral("Privacy"))) {
            return false;
        }
        scrollSettingsToTheEnd(m_data);
        const bool shot = shoot(QStringLiteral("settings-privacy-x11-only-exclusions"), settingsTitle);
        // The settings open on the pane last shown: General, for the next run.
        return click(QStringLiteral("General")) && shot;
    }

    bool all()
    {
        // The panel: the search field, the selected filter, another filter, the list and the gear.
        if (!showPanel() || !panel(QStringLiteral("panel-search"))) {
            return false;
        }
        pressAndSettle(QStringLiteral("Tab"));
        panel(QStringLiteral("panel-filter-selected"));
        pressAndSettle(QStringLiteral("Tab"));
        panel(QStringLiteral("panel-filter"));
        if (!moveFocusTo(QStringLiteral("Open settings"))) {
            return false;
        }
        panel(QStringLiteral("panel-gear"));
        pressAndSettle(QStringLiteral("shift+Tab"));
        panel(QStringLiteral("panel-list"));
        pressAndSettle(QStringLiteral("Down"));
        pressAndSettle(QStringLiteral("Menu"));
        panel(QStringLiteral("panel-row-menu"));
        pressAndSettle(QStringLiteral("Escape"));
        // The image at the end of the list, with its recognized text: its menu, and the lines.
        pressAndSettle(QStringLiteral("End"));
        panel(QStringLiteral("panel-image-row"));
        pressAndSettle(QStringLiteral("Menu"));
        panel(QStringLiteral("panel-image-menu"));
        for (const char* key : {"Down", "Down", "Down", "Right"}) {
            pressAndSettle(QLatin1String(key));
        }
        panel(QStringLiteral("panel-image-menu-lines"));
        pressAndSettle(QStringLiteral("Escape"));
        pressAndSettle(QStringLiteral("Escape"));
        // A letter typed on the list searches from the search field; the selected image, last
        // among the results, stays in view. A new showing starts afresh.
        pressAndSettle(QStringLiteral("e"));
        panel(QStringLiteral("panel-typed-search"));
        pressAndSettle(QStringLiteral("Escape"));
        if (!showPanel()) {
            return false;
        }

        // The password list, reached by keys, with a card's controls focused in turn.
        if (!moveFocusTo(QStringLiteral("Password Manager"), QStringLiteral("shift+Tab"))) {
            return false;
        }
        pressAndSettle(QStringLiteral("space"));
        panel(QStringLiteral("password-list-filter"));
        for (const QString& target : {QStringLiteral("Add Login"), QStringLiteral("Copy Password"),
                                      QStringLiteral("Edit"), QStringLiteral("Dismiss")}) {
            if (moveFocusTo(target)) {
                panel(QStringLiteral("password-list-") + target.toLower().replace(u' ', u'-'));
            }
        }

        // Add Login, as it opens and past its notes with Ctrl+Tab; then Login Details.
        if (!click(QStringLiteral("Add Login")) || !waitFor(QStringLiteral("Add Login"))) {
            return false;
        }
        shoot(QStringLiteral("add-login"), QStringLiteral("Add Login"));
        if (moveFocusTo(QStringLiteral("Notes"))) {
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                     QStringLiteral("kept for the pictures")});
            pressAndSettle(QStringLiteral("ctrl+Tab"));
            shoot(QStringLiteral("add-login-after-notes"), QStringLiteral("Add Login"));
        }
        pressAndSettle(QStringLiteral("Escape"));
        if (!click(QStringLiteral("Edit")) || !waitFor(QStringLiteral("Login Details"))) {
            return false;
        }
        shoot(QStringLiteral("login-details"), QStringLiteral("Login Details"));
        pressAndSettle(QStringLiteral("Escape"));

        // Add OTP, as it opens and with a setup key for the login that has a code; then the question
        // before that code is replaced.
        if (!click(QStringLiteral("Add OTP")) || !waitFor(QStringLiteral("Add OTP"))) {
            return false;
        }
        shoot(QStringLiteral("add-otp"), QStringLiteral("Add OTP"));
        if (moveFocusTo(QStringLiteral("Base32 setup key"))) {
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                     QStringLiteral("JBSWY3DPEHPK3PXP")});
        }
        if (moveFocusTo(QStringLiteral("Login"), QStringLiteral("shift+Tab"))) {
            pressAndSettle(QStringLiteral("Down"));
            shoot(QStringLiteral("add-otp-filled"), QStringLiteral("Add OTP"));
            moveFocusTo(QStringLiteral("Add OTP"));
            pressAndSettle(QStringLiteral("space"));
            if (waitFor(QStringLiteral("Replace One-Time Code"))) {
                shoot(QStringLiteral("replace-code"), QStringLiteral("Replace One-Time Code"));
                pressAndSettle(QStringLiteral("Escape"));
            }
        }
        pressAndSettle(QStringLiteral("Escape"));

        // The edit window of the newest clip.
        if (!click(QStringLiteral("All"))) {
            return false;
        }
        pressAndSettle(QStringLiteral("alt+Return"));
        if (!waitFor(QStringLiteral("Edit Before Use"))) {
            return false;
        }
        shoot(QStringLiteral("edit-window"), QStringLiteral("Edit Before Use"));
        pressAndSettle(QStringLiteral("ctrl+Tab"));
        shoot(QStringLiteral("edit-window-tab"), QStringLiteral("Edit Before Use"));
        pressAndSettle(QStringLiteral("Escape"));

        // The settings: as they open, a pane button focused, each pane by Ctrl+Tab.
        if (!showPanel() || !click(QStringLiteral("Settings")) || !waitFor(settingsTitle)) {
            return false;
        }
        shoot(QStringLiteral("settings-general"), settingsTitle);
        if (moveFocusTo(QStringLiteral("General"), QStringLiteral("shift+Tab"))) {
            shoot(QStringLiteral("settings-pane-button"), settingsTitle);
            pressAndSettle(QStringLiteral("Right"));
            shoot(QStringLiteral("settings-pane-button-next"), settingsTitle);
        }
        pressAndSettle(QStringLiteral("Escape"));
        if (!showPanel() || !click(QStringLiteral("Settings")) || !waitFor(settingsTitle)) {
            return false;
        }
        for (const QString& pane :
             {QStringLiteral("history"), QStringLiteral("privacy"), QStringLiteral("shortcuts")}) {
            pressAndSettle(QStringLiteral("ctrl+Tab"));
            shoot(QStringLiteral("settings-") + pane, settingsTitle);
        }
        // The recorder of the Shortcuts pane, after recording a shortcut: it keeps the focus.
        pressAndSettle(QStringLiteral("space"));
        shoot(QStringLiteral("recorder-recording"), settingsTitle);
        pressAndSettle(QStringLiteral("ctrl+alt+k"));
        pause(500ms);
        shoot(QStringLiteral("recorder-recorded"), settingsTitle);
        // The panel's shortcut back as it was, for the next run.
        pressAndSettle(QStringLiteral("space"));
        pressAndSettle(QStringLiteral("alt+shift+w"));

        // An import that the history's limit does not keep whole: its result line.
        if (!click(QStringLiteral("History"))) {
            return false;
        }
        scrollSettingsToTheEnd(m_data);
        if (!click(QStringLiteral("Import History\u2026"))) {
            return false;
        }
        const auto sheetUp = [](const QJsonObject& report) {
            return !windowTitled(report, QStringLiteral("Unlock imported history")).isEmpty();
        };
        if (!sheetUp(chooseInFileDialog(m_data, QStringLiteral("Import Clipboard History"),
                                        QFileInfo(m_data).path() + u'/' + importFileName, sheetUp))) {
            return fail(QStringLiteral("the import's password sheet did not open"));
        }
        waitUntilActive(m_data, QStringLiteral("Unlock imported history"));
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), importPassword});
        pressAndSettle(QStringLiteral("Return"));
        if (!waitFor(settingsTitle)) {
            return false;
        }
        pause(2s); // the import's key derivation and merge
        scrollSettingsToTheEnd(m_data);
        shoot(QStringLiteral("settings-history-imported"), settingsTitle);

        // The settings open on the pane last shown: General last, for the next run.
        if (!settingsDialog(QStringLiteral("Privacy"), QStringLiteral("Add Application\u2026"),
                            QStringLiteral("Exclude an Application"), QStringLiteral("exclude-application"))) {
            return false;
        }
        // With a filter typed and a row chosen from the filter.
        if (!click(QStringLiteral("Privacy"))) {
            return false;
        }
        scrollSettingsToTheEnd(m_data);
        if (!click(QStringLiteral("Add Application\u2026")) || !waitFor(QStringLiteral("Exclude an Application"))) {
            return false;
        }
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("edit")});
        pressAndSettle(QStringLiteral("Down"));
        shoot(QStringLiteral("exclude-application-filtered"), QStringLiteral("Exclude an Application"));
        pressAndSettle(QStringLiteral("Escape"));
        if (!waitFor(settingsTitle)) {
            return false;
        }
        return settingsDialog(QStringLiteral("Privacy"), QStringLiteral("Add Application\u2026"),
                              QStringLiteral("Exclude an Application"),
                              QStringLiteral("exclude-application")) &&
               settingsDialog(QStringLiteral("Privacy"), QStringLiteral("Review Permissions\u2026"),
                              QStringLiteral("Finish setting up Harnix"),
                              QStringLiteral("permission-window")) &&
               settingsDialog(QStringLiteral("General"), QStringLiteral("About Harnix\u2026"),
                              QStringLiteral("About Harnix"), QStringLiteral("about"));
    }

private:
    QString m_data;
    QString m_output;
    QString m_suffix;
    AccessibilityBus& m_bus;
};

bool runIn(const QString& data, const QString& output, const QString& suffix, AccessibilityBus& bus)
{
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    if (!harnix.waitUntilReady()) {
        return fail(QString::fromLocal8Bit(harnix.errors()));
    }
    Pictures pictures(data, output, suffix, bus);
    const bool done = pictures.all();
    harnix.signal(SIGTERM);
    harnix.waitForEnd();
    return done;
}

// On a Wayland desktop whose compositor neither offers the clipboard-manager interface nor says
// which window is active (a display named that no compositor serves stands for one).
bool runWithoutActiveWindow(const QString& data, const QString& output, const QString& suffix, AccessibilityBus& bus)
{
    qputenv("WAYLAND_DISPLAY", "harnix-pictures-no-compositor");
    bool done = false;
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        if (harnix.waitUntilReady()) {
            done = Pictures(data, output, suffix, bus).x11OnlyExclusions();
            harnix.signal(SIGTERM);
            harnix.waitForEnd();
        } else {
            fail(QString::fromLocal8Bit(harnix.errors()));
        }
    }
    qunsetenv("WAYLAND_DISPLAY");
    return done;
}

bool run(const QString& output)
{
    QTemporaryDir scratch;
    const QString data = scratch.path() + QStringLiteral("/harnix");
    if (!QDir().mkpath(output)) {
        return fail(QStringLiteral("cannot make ") + output);
    }
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
    if (!writeVault(data,
                    {PasswordRecord(QUuid::createUuid(), QStringLiteral("Example Git"),
                                    QStringLiteral("https://git.example.com"),
                                    QStringLiteral("sample.user@example.com"),
                                    QStringLiteral("sample-password-not-real"), std::vector<SecretVersion>{},
                                    OTPConfiguration(QByteArrayLiteral("12345678901234567890"),
                                                     QStringLiteral("Example Git"),
                                                     QStringLiteral("sample.user@example.com"),
                                                     OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0),
                                    QStringLiteral("kept for the pictures"), currentDate() - 86400)})) {
        return fail(QStringLiteral("cannot write the sample vault"));
    }
    // A few installed applications for Exclude an Application to list.
    const QString applications = scratch.path() + QStringLiteral("/share/applications");
    QDir().mkpath(applications);
    for (const QString& name : {QStringLiteral("Code Editor"), QStringLiteral("Image Viewer"),
                                QStringLiteral("Terminal"), QStringLiteral("Text Editor"),
                                QStringLiteral("Web Browser")}) {
        QFile entry(applications + u'/' + name.toLower().replace(u' ', u'-') + QStringLiteral(".desktop"));
        if (!entry.open(QIODevice::WriteOnly) ||
            entry.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=true\n") < 0) {
            return fail(QStringLiteral("cannot write ") + entry.fileName());
        }
    }
    qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/share")).toLocal8Bit());
    // The oldest clip: an image whose text has been recognized.
    ClipItem image = tambrel::testing::imageClip(samplePng(QColor(0x3A, 0x6E, 0xA5)), 700000100.0);
    image.isFavorite = false;
    image.recognizedText = QStringLiteral("INVOICE 2041\nTotal due: 128.40 EUR\nPayable by 30 June");
    image.textRecognitionVersion = ImageTextRecognitionPolicy::currentVersion;
    if (!writeHistory(data, {image})) {
        return fail(QStringLiteral("cannot write the sample history"));
    }
    AccessibilityBus bus;
    if (!bus.connect()) {
        return fail(bus.error());
    }
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        if (!harnix.waitUntilReady()) {
            return fail(QString::fromLocal8Bit(harnix.errors()));
        }
        for (const QString& text :
             {QStringLiteral("{\n  \"name\": \"harnix\",\n  \"version\": \"1.0\"\n}"),
              QStringLiteral("https://shop.example.com/account/login"),
              QStringLiteral("jamie.sample@example.com"), QStringLiteral("Xq4!sample#Pw9$only&Demo"),
              QStringLiteral("Meeting notes: ship the release candidate on Thursday, then freeze the docs at "
                             "example.org and tell everyone on the list before the weekend starts.")}) {
            copyIntoHistory(data, text);
        }
        harnix.signal(SIGTERM);
        harnix.waitForEnd();
    }
    // Six clips, and no room for more.
    writeSetting(data, QStringLiteral("historyLimit"), qint64{6});
    std::vector<ClipItem> older;
    for (int i = 0; i < 3; ++i) {
        older.push_back(tambrel::testing::textClip(QStringLiteral("an older clip %1").arg(i), 600000000.0 + i));
    }
    const auto exported = HistoryTransferCodec(HistoryTransferCodec::minimumPBKDF2Rounds)
                              .encode(older, importPassword, std::nullopt, 600001000.0);
    if (!exported.ok() || !tambrel::testing::writeFile(scratch.path() + u'/' + importFileName, *exported)) {
        return fail(QStringLiteral("cannot write the export to import"));
    }
    // The desktop's palette first (the toolkit's light one on a bare X server), then the dark one.
    const bool light = runIn(data, output, QString(), bus) && runWithoutActiveWindow(data, output, QString(), bus);
    writeSetting(data, QStringLiteral("appearance"), QStringLiteral("dark"));
    const bool dark = runIn(data, output, QStringLiteral("-dark"), bus) &&
                      runWithoutActiveWindow(data, output, QStringLiteral("-dark"), bus);
    return light && dark;
}

} // namespace

bool tambrel::endtoend::takePictures(const QString& output)
{
    return run(output);
}
