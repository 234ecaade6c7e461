#include "EndToEndSupport.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "Clipboard/X11Pasteboard.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

// Copies made by other programs land in the history with the kind a user sees; a copy marked as a
// password manager's secret does not.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

QByteArray pngBytes()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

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
    QStringList files;
    for (const char* name : {"first.txt", "second.txt"}) {
        QFile file(scratch.path() + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("file content\n");
        files << QString::fromUtf8(QUrl::fromLocalFile(file.fileName()).toEncoded());
    }

    // Marked copies are left out when the privacy exclusions are on (they are off by default, and
    // a marked copy is then kept as a credential).
    writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();

    const std::vector<CopyCase> cases = {
        {"text", "plain words from the end-to-end test", QStringLiteral("UTF8_STRING"),
         QStringLiteral("text")},
        {"link", "https://example.org/end-to-end", QStringLiteral("UTF8_STRING"), QStringLiteral("link")},
        {"png", pngBytes(), QStringLiteral("image/png"), QStringLiteral("image")},
        {"files", (files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8(),
         QStringLiteral("text/uri-list"), QStringLiteral("file")},
    };
    int expected = 0;
    for (const CopyCase& copy : cases) {
        SCOPED_TRACE(copy.name);
        auto owner = copyWithXclip(copy.data, copy.target);
        ++expected;
        const QJsonObject seen = waitForReport(data, [&](const QJsonObject& report) {
            return report.value(QStringLiteral("history")).toArray().size() == expected;
        });
        const QJsonArray history = seen.value(QStringLiteral("history")).toArray();
        ASSERT_EQ(history.size(), expected) << QJsonDocument(seen).toJson().constData();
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
