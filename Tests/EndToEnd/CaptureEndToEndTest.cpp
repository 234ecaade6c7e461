#include "EndToEndSupport.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "Clipboard/X11Pasteboard.h"
#include "TestSupport/SampleClips.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

// Copies made by other programs land in the history with the kind a user sees; a copy marked as a
// password manager's secret does not.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

struct CopyCase
{
    const char* name;
    QByteArray data;
    QString target;
    QString kind;
};

} // namespace

TEST(CaptureEndToEndTest, EachKindOfCopyIsStoredAndAConcealedOneIsNot)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QByteArray files = sampleFileList(scratch.path());
    ASSERT_FALSE(files.isEmpty());

    // Marked copies are left out when the privacy exclusions are on (they are off by default, and
    // a marked copy is then kept as a credential).
    writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();

    const std::vector<CopyCase> cases = {
        {"text", "plain words from the end-to-end test", QStringLiteral("UTF8_STRING"),
         QStringLiteral("text")},
        {"link", "https://example.org/end-to-end", QStringLiteral("UTF8_STRING"), QStringLiteral("link")},
        {"png", samplePng(QColor(40, 120, 200)), QStringLiteral("image/png"), QStringLiteral("image")},
        {"files", files, QStringLiteral("text/uri-list"), QStringLiteral("file")},
    };
    int expected = 0;
    for (const CopyCase& copy : cases) {
        SCOPED_TRACE(copy.name);
        auto owner = copyWithXclip(copy.data, copy.target);
        const QJsonArray history = waitForHistory(data, ++expected);
        ASSERT_EQ(history.size(), expected) << titles(history).join(u'|').toStdString();
        // The newest clip comes first.
        EXPECT_EQ(history.first().toObject().value(QStringLiteral("kind")).toString(), copy.kind)
            << titles(history).join(u'|').toStdString();
    }

    // A browser's copy of formatted text offers HTML beside the plain text; a word processor's
    // adds RTF, which makes the clip rich text (xclip offers one type
    // only, so the test owns the clipboard itself here).
    std::unique_ptr<X11Pasteboard> pasteboard = X11Pasteboard::create();
    ASSERT_NE(pasteboard, nullptr);
    {
        ASSERT_TRUE(
            pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "Some rich words"},
                                               {PasteboardTypes::html, "<p>Some <b>rich</b> words</p>"}}}},
                              {}));
        ++expected;
        const QJsonObject seen = waitForReport(data, [&](const QJsonObject& report) {
            return report.value(QStringLiteral("history")).toArray().size() == expected;
        });
        // Only RTF makes a clip rich text; the HTML is kept with the text clip.
        EXPECT_EQ(kindOf(seen, QStringLiteral("Some rich words")), QStringLiteral("text"))
            << QJsonDocument(seen).toJson().constData();
    }

    ASSERT_TRUE(
        pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "Formatted report"},
                                           {PasteboardTypes::rtf, "{\\rtf1 {\\b Formatted} report}"}}}},
                          {}));
    ++expected;
    const QJsonObject formatted = waitForReport(data, [&](const QJsonObject& report) {
        return report.value(QStringLiteral("history")).toArray().size() == expected;
    });
    EXPECT_EQ(kindOf(formatted, QStringLiteral("Formatted report")), QStringLiteral("richText"))
        << QJsonDocument(formatted).toJson().constData();

    // A password manager's copy carries its hint; the history leaves it out. Another copy after it
    // proves that capture went on.
    const QString secret = QStringLiteral("correct-horse-battery-staple-42");
    {
        PasteboardWriteOptions options;
        options.concealed = true;
        ASSERT_TRUE(
            pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, secret.toUtf8()}}}}, options));
        pause(1500ms); // serves the clipboard while Harnix looks at it
    }
    auto after = copyWithXclip("a plain copy after the secret");
    const QJsonObject last = waitForReport(data, [&](const QJsonObject& report) {
        return titles(report.value(QStringLiteral("history")).toArray())
            .contains(QStringLiteral("a plain copy after the secret"));
    });
    const QStringList stored = titles(last.value(QStringLiteral("history")).toArray());
    EXPECT_EQ(stored.size(), expected + 1) << stored.join(u'|').toStdString();
    EXPECT_FALSE(stored.join(u'|').contains(secret));
    EXPECT_TRUE(kindOf(last, QStringLiteral("plain words from the end-to-end test")) ==
                QStringLiteral("text"));
}

// A first start (no settings yet) over a history of 10,000 clips: the history panel opens by
// itself and stays in front while the files open in the background, and another program copies
// every 200 ms from the launch on (a pace a sanitized build on a busy machine keeps up with). Every
// copy made once the history has opened is stored, and copies made between the ready line and the
// opening are taken too.
TEST(CaptureEndToEndTest, CopiesMadeWhileALargeHistoryOpensAtTheFirstStartAreStored)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    std::vector<ClipItem> prepared;
    prepared.reserve(10000);
    for (int index = 0; index < 10000; ++index) {
        prepared.push_back(tambrel::testing::textClip(
            QStringLiteral("prepared clip %1, a line from a long working day").arg(index), 700000000.0 + index));
    }
    ASSERT_TRUE(writeHistory(data, prepared));

    struct Copy
    {
        QString text;
        bool afterReady = false;
        bool afterOpened = false;
    };
    std::vector<Copy> copies;
    HarnixProgram harnix(data);
    // Each copy's program is left to end by itself when the next one takes the clipboard: ending it
    // first would leave the clipboard without an owner for a moment, a change of its own.
    std::vector<std::unique_ptr<tambrel::testing::BackgroundProgram>> owners;
    bool ready = false;
    bool opened = false;
    QElapsedTimer clock;
    clock.start();
    qint64 nextLook = 0;
    int madeAfterOpened = 0;
    while (madeAfterOpened < 20 && clock.elapsed() < 120000 && harnix.running()) {
        ready = ready || harnix.errors().contains("Harnix: capturing clipboard changes");
        // The opening is asked after at most every half second: a report of the opened history
        // costs the program time that a copy should not wait for.
        if (ready && !opened && clock.elapsed() >= nextLook) {
            const QJsonObject now = report(data);
            opened = historyOpened(now);
            if (opened) {
                // Answered after what the opening left queued on the program's main thread.
                (void)report(data);
            }
            nextLook = clock.elapsed() + 500;
        }
        const QString text = QStringLiteral("copy %1 made while the history opens").arg(copies.size());
        owners.push_back(copyWithXclip(text.toUtf8()));
        copies.push_back({text, ready, opened});
        madeAfterOpened += opened ? 1 : 0;
        // Once the history is open every copy must arrive; at half a second apart even a sanitized
        // build on a machine busy with other tests reads each one before the next replaces it.
        pause(opened ? 500ms : 200ms);
    }
    ASSERT_TRUE(opened) << harnix.errors().constData();

    const QJsonObject last = waitForReport(
        data,
        [&](const QJsonObject& report) {
            return titles(report.value(QStringLiteral("history")).toArray()).contains(copies.back().text);
        },
        60s);
    const QStringList stored = titles(last.value(QStringLiteral("history")).toArray());
    int whileOpening = 0;
    int storedWhileOpening = 0;
    for (const Copy& copy : copies) {
        if (copy.afterOpened) {
            EXPECT_TRUE(stored.contains(copy.text)) << copy.text.toStdString();
        } else if (copy.afterReady) {
            ++whileOpening;
            storedWhileOpening += stored.contains(copy.text) ? 1 : 0;
        }
    }
    std::printf("%zu copies; %d made between the ready line and the opening, %d of them stored\n", copies.size(),
                whileOpening, storedWhileOpening);
    if (whileOpening >= 3) {
        EXPECT_GT(storedWhileOpening, 0);
    }
    EXPECT_TRUE(last.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool())
        << "the copies were made with the panel in front";
}
