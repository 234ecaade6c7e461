#include "EndToEndSupport.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "Clipboard/X11Pasteboard.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
