// Renders the pictures of the README: the history panel, the password list and each settings pane
// of the real Harnix, on an X server of its own, from a prepared sample history (nothing in it is
// a real secret); once in the light appearance, then again in the dark one ("-dark" names). Run
// inside run-with-keyring.sh; the only argument is the folder for the PNGs.
#include "EndToEndSupport.h"
#include "PictureProgram.h"

#include "Foundation/Date.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "Store/EncryptedArchiveStore.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <cstdio>

using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

// Always returns false, so a failing step can print its reason and leave with one `return
// fail(...)`. The reason goes to stderr, which keeps stdout for the picture paths that grab
// prints.
bool fail(const char* what)
{
    std::fprintf(stderr, "screenshots: %s\n", what);
    return false;
}

// A saved login with a one-time-code generator (the RFC 6238 test secret), written as the vault
// before the program starts.
bool prepareVault(const QString& data)
{
    // The service, address and user all contain "example", the word captureSet types as its
    // search, so a change here can drop the login from the search picture.
    return writeVault(
        data, {PasswordRecord(
                  QUuid::createUuid(), QStringLiteral("Example Git"),
                  QStringLiteral("https://git.example.com"), QStringLiteral("sample.user@example.com"),
                  QStringLiteral("sample-password-not-real"), std::vector<SecretVersion>{},
                  OTPConfiguration(QByteArrayLiteral("12345678901234567890"), QStringLiteral("Example Git"),
                                   QStringLiteral("sample.user@example.com"), OTPAlgorithm::sha1, 6, 30,
                                   OTPKind::totp, 0),
                  QString(), currentDate() - 86400)});
}

// Paints the one image clip and returns it encoded as PNG, ready to be offered on the clipboard as
// image/png. Drawing text needs the Qt application object to exist already.
QByteArray sampleImage()
{
    // A new QImage holds undefined pixels; the gradient fill covers the full 640 by 400, so none
    // of them reach the PNG.
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 400);
    gradient.setColorAt(0, QColor(58, 96, 190));
    gradient.setColorAt(1, QColor(120, 200, 170));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(56);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("example plan"));
    // Ends the painting before the image is encoded, as the painter would otherwise stay active on
    // it until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Success means that the history grew, so each sample must add an entry of its own: a copy that
// leaves the count as it was gives false.
bool copyAndWait(const QString& data, const QByteArray& bytes,
                 const QString& target = QStringLiteral("UTF8_STRING"))
{
    // Counted before the copy; read afterwards, the count could already include the new clip and
    // the wait would look for one more.
    const qsizetype before = report(data).value(QStringLiteral("history")).toArray().size();
    // On X11 the pasted data comes from the program that owns the selection, so the owner is held
    // until Harnix has recorded the clip.
    auto owner = copyWithXclip(bytes, target);
    const QJsonObject seen = waitForReport(data, [&](const QJsonObject& report) {
        return report.value(QStringLiteral("history")).toArray().size() > before;
    });
    // Checks the count again on the report that came back: an empty one counts as 0 clips, which
    // is never more than before.
    return seen.value(QStringLiteral("history")).toArray().size() > before;
}

// Grabs the window's area of the screen once it has settled.
bool grab(const QJsonObject& window, const QString& path)
{
    // Without this check, missing geometry would read as 0 through toInt.
    if (window.isEmpty()) {
        return fail("no window to grab");
    }
    // A report can show the new state before the screen has been repainted.
    pause(std::chrono::milliseconds(700));
    // Window 0 stands for the whole screen, so the reported position is used as screen
    // coordinates, and whatever covers the window there is in the picture too.
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
        0, window.value(QStringLiteral("x")).toInt(), window.value(QStringLiteral("y")).toInt(),
        window.value(QStringLiteral("width")).toInt(), window.value(QStringLiteral("height")).toInt());
    if (picture.isNull() || !picture.save(path, "PNG")) {
        return fail("cannot write a picture");
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The panel, a search, the password list and each settings pane of a running Harnix whose history
// holds the sample, as PNGs named `<name><suffix>.png` in `output`.
bool captureSet(const QString& data, const QString& output, const QString& suffix)
{
    // For example, "settings-general" with the suffix "-dark" becomes settings-general-dark.png in
    // the output folder.
    const auto path = [&](const QString& name) {
        return output + u'/' + name + suffix + QStringLiteral(".png");
    };
    xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")});
    // The search below is typed as plain keys, which go to whichever window has the keyboard, so
    // the panel has to be active first.
    const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
        return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    if (!grab(window(shown, QStringLiteral("historyPanel")), path(QStringLiteral("history-panel")))) {
        return false;
    }

    // A search finds clips, the saved login and the detected one together.
    xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("example")});
    // Both conditions are needed: the full word rules out a report made halfway through the
    // typing, such as "exam", and the searching flag rules out results still on their way.
    const QJsonObject found = waitForReport(data, [](const QJsonObject& report) {
        const QJsonObject panel = report.value(QStringLiteral("panel")).toObject();
        return panel.value(QStringLiteral("query")).toString() == QStringLiteral("example") &&
               !panel.value(QStringLiteral("searching")).toBool();
    });
    if (!grab(window(found, QStringLiteral("historyPanel")), path(QStringLiteral("history-search")))) {
        return false;
    }

    if (!clickWhenShown(data, QStringLiteral("Password Manager"))) {
        return fail("no password-manager filter");
    }
    // A Save Login control in the panel is the sign that the password list has replaced the search
    // results.
    const QJsonObject listed = waitForReport(data, [](const QJsonObject& report) {
        return !control(window(report, QStringLiteral("historyPanel")), QStringLiteral("Save Login"))
                    .isEmpty();
    });
    if (!grab(window(listed, QStringLiteral("historyPanel")), path(QStringLiteral("password-list")))) {
        return false;
    }

    if (!clickWhenShown(data, QStringLiteral("Settings"))) {
        return fail("no settings button");
    }
    // Each name serves twice: as the label to click and, in lower case, as the end of the file
    // name.
    for (const QString& pane : {QStringLiteral("General"), QStringLiteral("History"),
                                QStringLiteral("Privacy"), QStringLiteral("Shortcuts")}) {
        if (!clickWhenShown(data, pane)) {
            return fail("no settings pane button");
        }
        // If the window is already active from the pane before, this is met at once, and the pause
        // in grab covers the change of pane.
        const QJsonObject settings = waitForReport(data, [](const QJsonObject& report) {
            return windowTitled(report, QStringLiteral("Harnix Settings"))
                .value(QStringLiteral("active"))
                .toBool();
        });
        if (!grab(windowTitled(settings, QStringLiteral("Harnix Settings")),
                  path(QStringLiteral("settings-") + pane.toLower()))) {
            return false;
        }
    }
    return true;
}

// Takes both sets from one data folder: the first program records the samples, the second starts
// on what it saved.
bool run(const QString& output)
{
    // Declared before the programs, so it is destroyed after them and the folder outlasts both.
    QTemporaryDir scratch;
    const QString data = scratch.path() + QStringLiteral("/harnix");
    if (!QDir().mkpath(output) || !prepareVault(data)) {
        return fail("cannot prepare the sample vault");
    }
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        if (!harnix.waitUntilReady()) {
            return fail(harnix.errors().constData());
        }

        // The sample history, copied as a user would, oldest first.
        const std::vector<std::pair<QByteArray, QString>> copies = {
            {"{\n  \"name\": \"harnix\",\n  \"version\": \"1.0\",\n  \"private\": true\n}",
             QStringLiteral("UTF8_STRING")},
            {"https://docs.example.org/guides/getting-started", QStringLiteral("UTF8_STRING")},
            {"https://shop.example.com/account/login", QStringLiteral("UTF8_STRING")},
            {"jamie.sample@example.com", QStringLiteral("UTF8_STRING")},
            {"Xq4!sample#Pw9$only&Demo", QStringLiteral("UTF8_STRING")},
            {"#3A60BE", QStringLiteral("UTF8_STRING")},
            {"Meeting notes: ship the release candidate on Thursday, then freeze the docs at example.org.",
             QStringLiteral("UTF8_STRING")},
            {sampleImage(), QStringLiteral("image/png")},
            {"git commit -m \"Show the pictures in the README\"", QStringLiteral("UTF8_STRING")},
        };
        // One at a time, as each copy replaces the clipboard; waiting for each also fixes the
        // order of the clips in the pictures.
        for (const auto& [bytes, target] : copies) {
            if (!copyAndWait(data, bytes, target)) {
                return fail("a sample copy was not captured");
            }
        }
        if (!captureSet(data, output, QString())) {
            return false;
        }
        // The first program must be gone before the setting changes and a second one opens the
        // same folder.
        harnix.signal(SIGTERM);
        if (!harnix.waitForEnd()) {
            return fail("Harnix did not quit");
        }
    }

    // The same history again, in the dark appearance.
    writeSetting(data, QStringLiteral("appearance"), QStringLiteral("dark"));
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    if (!harnix.waitUntilReady()) {
        return fail(harnix.errors().constData());
    }
    return captureSet(data, output, QStringLiteral("-dark"));
}

} // namespace

// Gives true only when both sets of seven pictures are written; after a failure, those already
// saved stay in the folder.
bool tambrel::endtoend::takePictures(const QString& output)
{
    return run(output);
}
