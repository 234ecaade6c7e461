/*
 * Drives the real program from outside: three texts are copied into it, synthetic keys open its
 * panel, narrow the list and press Return, and the pasted text is read back from a line edit owned
 * by the test's own process. The program's state is seen through JSON reports tied to the scratch
 * data folder. Each step waits for the state that the next one relies on, because keys go to
 * whichever window is active at that moment.
 */
#include "EndToEndSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The global shortcut brings the panel up over another application; typing filters the list and
// Return pastes the chosen clip into the application that was in front.
using namespace tambrel;
using namespace tambrel::endtoend;

TEST(PanelEndToEndTest, ShortcutOpensTypingFiltersReturnPastesIntoTheFrontWindow)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    // Written before the program starts, so the setting is already in the data folder when it
    // launches.
    writeSetting(data, QStringLiteral("instantPaste"), true);
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();

    const QStringList copies = {QStringLiteral("alpha first clip"), QStringLiteral("bravo second clip"),
                                QStringLiteral("charlie third clip")};
    for (const QString& text : copies) {
        // An X11 clipboard owner hands over its contents only on request, so the owner stays in
        // scope until the clip has shown up in the history.
        auto owner = copyWithXclip(text.toUtf8());
        const QJsonObject seen = waitForReport(data, [&](const QJsonObject& report) {
            return titles(report.value(QStringLiteral("history")).toArray()).contains(text);
        });
        ASSERT_TRUE(titles(seen.value(QStringLiteral("history")).toArray()).contains(text));
    }

    // Another application's window has the keyboard.
    QLineEdit target;
    target.setWindowTitle(QStringLiteral("End-to-end paste target"));
    target.resize(400, 40);
    target.show();
    ASSERT_TRUE(xdotool(
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(target.winId())}));
    // The activation also has to reach Qt as events; the shortcut must not be pressed before the
    // line edit really holds the focus.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return target.hasFocus() && target.isActiveWindow(); }));

    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
    QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
        // Visible alone is not enough: letters typed before the panel is active would land in the
        // target window.
        return report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool() &&
               window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    ASSERT_TRUE(shown.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool())
        << QJsonDocument(shown).toJson().constData();
    // Newest first: copied as alpha, bravo, charlie, the clips are listed as charlie, bravo,
    // alpha.
    EXPECT_EQ(titles(shown.value(QStringLiteral("panel")).toObject().value(QStringLiteral("rows")).toArray()),
              (QStringList{copies[2], copies[1], copies[0]}));

    ASSERT_TRUE(xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("bravo")}));
    const QJsonObject filtered = waitForReport(data, [](const QJsonObject& report) {
        const QJsonObject panel = report.value(QStringLiteral("panel")).toObject();
        // The letters arrive one by one, so a report may show a partial query such as "bra", or
        // the full one with its search still running; neither has the final rows.
        return panel.value(QStringLiteral("query")).toString() == QStringLiteral("bravo") &&
               !panel.value(QStringLiteral("searching")).toBool();
    });
    EXPECT_EQ(
        titles(filtered.value(QStringLiteral("panel")).toObject().value(QStringLiteral("rows")).toArray()),
        QStringList{copies[1]})
        << QJsonDocument(filtered).toJson().constData();

    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    // The line edit started empty and the whole text is compared, so stray letters from the typed
    // query would fail this too.
    EXPECT_TRUE(tambrel::testing::waitUntil([&] { return target.text() == copies[1]; }, 10s))
        << "the window received \"" << target.text().toStdString() << '"';
    // One report without waiting: once the text has arrived, the panel must already be hidden.
    const QJsonObject after = report(data);
    EXPECT_FALSE(after.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool());
}
