#include "EndToEndSupport.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "Clipboard/WaylandPasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMimeData>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// On a wlroots desktop, copies made in Wayland-native programs reach the history through the
// compositor's clipboard-manager interface, and what Harnix puts back reaches those programs.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

PasteboardReadRequest everyKindTested()
{
    PasteboardReadRequest request;
    request.types = {PasteboardTypes::plainText, PasteboardTypes::png, PasteboardTypes::fileUrl};
    return request;
}

// One read of `pasteboard`, waited for while the event loop runs.
std::optional<PasteboardContents> readNow(Pasteboard& pasteboard, std::chrono::milliseconds timeout = 10s,
                                          const PasteboardReadRequest& request = everyKindTested())
{
    QObject context;
    std::optional<PasteboardContents> result;
    pasteboard.read(request, &context, [&](PasteboardContents contents) { result = std::move(contents); });
    tambrel::testing::waitUntil([&] { return result.has_value(); }, timeout);
    return result;
}

bool waitForChange(const Pasteboard& pasteboard, int64_t after)
{
    return tambrel::testing::waitUntil([&] { return pasteboard.changeCount() != after; }, 10s);
}

// Whether sway's window tree has `node` or a node below it that satisfies `wanted`.
bool anyNode(const QJsonObject& node, const std::function<bool(const QJsonObject&)>& wanted)
{
    if (wanted(node)) {
        return true;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            if (anyNode(child.toObject(), wanted)) {
                return true;
            }
        }
    }
    return false;
}

// A Wayland program's window (foot, a terminal) with the application id `appId`, running until
// destroyed; waits until the compositor has given it the focus.
std::unique_ptr<tambrel::testing::BackgroundProgram> openWaylandWindow(const QString& appId)
{
    auto program = std::make_unique<tambrel::testing::BackgroundProgram>(
        QStringLiteral("foot"), QStringList{QStringLiteral("--app-id=") + appId, QStringLiteral("sleep"),
                                            QStringLiteral("600")});
    const bool focused = tambrel::testing::waitUntil([&] {
        const QJsonObject tree = QJsonDocument::fromJson(tambrel::testing::runProgram(
                                                             QStringLiteral("swaymsg"),
                                                             {QStringLiteral("-t"), QStringLiteral("get_tree")}))
                                     .object();
        return anyNode(tree, [&](const QJsonObject& node) {
            return node.value(QStringLiteral("app_id")).toString() == appId &&
                   node.value(QStringLiteral("focused")).toBool();
        });
    }, 20s);
    return focused ? std::move(program) : nullptr;
}

// Desktop entries (id, Name) written where applications are looked up (XDG_DATA_HOME), removed on
// destruction.
class DesktopEntries
{
public:
    explicit DesktopEntries(const std::vector<std::pair<QString, QString>>& entries)
    {
        const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QDir().mkpath(folder);
        for (const auto& [id, name] : entries) {
            QFile file(folder + u'/' + id + QStringLiteral(".desktop"));
            if (file.open(QIODevice::WriteOnly)) {
                file.write("[Desktop Entry]\nType=Application\nExec=true\nName=" + name.toUtf8() + '\n');
                m_files << file.fileName();
            }
        }
    }
    ~DesktopEntries()
    {
        for (const QString& file : m_files) {
            QFile::remove(file);
        }
    }
    [[nodiscard]] bool written(qsizetype count) const { return m_files.size() == count; }

private:
    QStringList m_files;
};

// The clip of the history titled `title`; empty when none.
QJsonObject clipTitled(const QJsonObject& report, const QString& title)
{
    for (const QJsonValue& clip : report.value(QStringLiteral("history")).toArray()) {
        if (clip.toObject().value(QStringLiteral("title")).toString() == title) {
            return clip.toObject();
        }
    }
    return {};
}

} // namespace

TEST(WaylandPasteboardTest, ReadsOtherProgramsServesItsOwnWithinTheLimitsAndOutlastsAStalledOwner)
{
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create({500ms, 10s, 2s});
    ASSERT_NE(pasteboard, nullptr) << "the compositor offers no clipboard-manager interface";

    // Another program's copy moves the counter and reads back with its type.
    int64_t count = pasteboard->changeCount();
    auto copied = copyWithWlCopy("words from a Wayland program", QStringLiteral("text/plain"));
    ASSERT_TRUE(waitForChange(*pasteboard, count));
    auto contents = readNow(*pasteboard);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->status, PasteboardContents::Status::complete);
    ASSERT_EQ(contents->representations.size(), 1u);
    EXPECT_EQ(contents->representations[0].typeIdentifier, PasteboardTypes::plainText);
    EXPECT_EQ(contents->representations[0].data, QByteArray("words from a Wayland program"));

    // Our own write is counted once, carries the secret hint, and is served to other programs
    // (and to ourselves) from the worker, never blocking.
    PasteboardWriteOptions concealed;
    concealed.concealed = true;
    const auto written =
        pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "our own secret words"}}}}, concealed);
    ASSERT_TRUE(written);
    pause(300ms);
    EXPECT_EQ(pasteboard->changeCount(), *written);
    EXPECT_EQ(pasteboard->ownedPlainText(), QStringLiteral("our own secret words"));
    bool listed = false;
    const QByteArray types = tambrel::testing::runProgram(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}, &listed);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(types.split('\n').contains(PasteboardTypes::passwordManagerHint)) << types.constData();
    // Text only under UTF-8 names: X11 programs take "STRING" for Latin-1, "TEXT" names no encoding.
    for (const QByteArray& type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) {
        EXPECT_TRUE(types.split('\n').contains(type)) << type.constData() << " missing from " << types.constData();
    }
    for (const QByteArray& type : {"STRING", "TEXT"}) {
        EXPECT_FALSE(types.split('\n').contains(type)) << type.constData() << " offered: " << types.constData();
    }
    EXPECT_EQ(pasteWithWlPaste(), QByteArray("our own secret words"));
    contents = readNow(*pasteboard);
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->offers(PasteboardTypes::concealedMarker));

    // A representation of exactly the limit is kept; one byte more is left out.
    for (const qsizetype size : {qsizetype(0x800000), qsizetype(0x800001)}) {
        SCOPED_TRACE(size);
        count = pasteboard->changeCount();
        QByteArray image = samplePng(QColor(200, 80, 40));
        image.append(QByteArray(size - image.size(), '\0'));
        auto large = copyWithWlCopy(image, QStringLiteral("image/png"));
        ASSERT_TRUE(waitForChange(*pasteboard, count));
        EXPECT_FALSE(pasteboard->ownedPlainText()); // replaced by another program's copy
        contents = readNow(*pasteboard);
        ASSERT_TRUE(contents);
        if (size == 0x800000) {
            ASSERT_EQ(contents->representations.size(), 1u);
            EXPECT_EQ(contents->representations[0].data.size(), size);
        } else {
            EXPECT_EQ(contents->status, PasteboardContents::Status::empty);
            EXPECT_TRUE(contents->representations.empty());
        }
    }

    // An owner that never answers costs that read its step time, while the main thread runs on.
    count = pasteboard->changeCount();
    tambrel::testing::BackgroundProgram silent(
        QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-selection-silently"), QStringLiteral("text/plain")});
    ASSERT_TRUE(waitForChange(*pasteboard, count));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    QElapsedTimer elapsed;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The previous owner's leaving (an empty selection) may be heard only after the count was
        // taken; then the silent owner's offer is the next change.
        const int64_t seen = pasteboard->changeCount();
        ticks = 0;
        ticker.start(20);
        elapsed.start();
        contents = readNow(*pasteboard);
        ticker.stop();
        if (!contents || contents->status != PasteboardContents::Status::empty) {
            break;
        }
        ASSERT_TRUE(waitForChange(*pasteboard, seen));
    }
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->status, PasteboardContents::Status::incomplete);
    EXPECT_LT(elapsed.elapsed(), 5000); // the step time, not the whole read's
    EXPECT_GE(ticks, 5);

    // The next copy reads as usual.
    count = pasteboard->changeCount();
    auto after = copyWithWlCopy("a copy after the stalled one", QStringLiteral("text/plain"));
    ASSERT_TRUE(waitForChange(*pasteboard, count));
    contents = readNow(*pasteboard);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->representations.size(), 1u);
    EXPECT_EQ(contents->representations[0].data, QByteArray("a copy after the stalled one"));
}

TEST(WaylandPasteboardTest, UrlsOfferedInSeveralFormatsCountOnceTowardTheTotalLimit)
{
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create();
    ASSERT_NE(pasteboard, nullptr);
    // One long file URL, offered (by our own write) both as a URI list and as the file manager's
    // list: the same URL data fetched twice counts once toward the limit of the change.
    const QByteArray url = "file:///tmp/" + QByteArray(256 * 1024, 'a');
    ASSERT_TRUE(pasteboard->write({{{{PasteboardTypes::fileUrl, url}}}}, {}));
    const QList<QByteArray> offered =
        tambrel::testing::runProgram(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}).split('\n');
    ASSERT_TRUE(offered.contains(PasteboardTypes::uriList) && offered.contains(PasteboardTypes::gnomeCopiedFiles));
    const int64_t limit = url.size() + url.size() / 2;
    const auto contents =
        readNow(*pasteboard, 10s, PasteboardReadRequest{{PasteboardTypes::url, PasteboardTypes::fileUrl}, limit, limit});
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->status, PasteboardContents::Status::complete);
    const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::fileUrl, url}};
    EXPECT_EQ(contents->representations, expected);
}

TEST(WaylandPasteboardTest, AReadEndsAsSoonAsTheSelectionChangesUnderIt)
{
    // A step time far longer than the test waits: only the change may end the read.
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create({20s, 30s, 2s});
    ASSERT_NE(pasteboard, nullptr);
    int64_t count = pasteboard->changeCount();
    tambrel::testing::BackgroundProgram silent(
        QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-selection-silently"), QStringLiteral("text/plain")});
    ASSERT_TRUE(waitForChange(*pasteboard, count));
    const int64_t stalled = pasteboard->changeCount();

    QObject context;
    std::optional<PasteboardContents> result;
    pasteboard->read(everyKindTested(), &context, [&](PasteboardContents contents) { result = std::move(contents); });
    pause(300ms);
    ASSERT_FALSE(result) << "the stalled owner answered";

    // The next copy ends the read of the stalled one; what it gave is not taken for the new copy.
    QElapsedTimer elapsed;
    elapsed.start();
    auto next = copyWithWlCopy("the copy after a stalled owner", QStringLiteral("text/plain"));
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return result.has_value(); }, 15s));
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(result->status, PasteboardContents::Status::incomplete);
    EXPECT_EQ(result->changeCount, stalled);
    EXPECT_TRUE(result->representations.empty());

    ASSERT_TRUE(waitForChange(*pasteboard, stalled));
    const auto contents = readNow(*pasteboard);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->representations.size(), 1u);
    EXPECT_EQ(contents->representations[0].data, QByteArray("the copy after a stalled owner"));
    EXPECT_GT(contents->changeCount, stalled);
}

TEST(WaylandPasteboardTest, SaysOnceWhenTheCompositorEndsItsClipboardAccess)
{
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create();
    ASSERT_NE(pasteboard, nullptr);
    int lost = 0;
    pasteboard->setLostHandler([&] { ++lost; });
    ASSERT_TRUE(pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "before the end"}}}}, {}));
    pause(200ms);
    EXPECT_EQ(lost, 0);

    // The compositor quits (the last thing this program's desktop does).
    const QByteArray said = tambrel::testing::runProgram(QStringLiteral("swaymsg"), {QStringLiteral("exit")});
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return lost > 0; }, 10s)) << said.constData();
    pause(300ms);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(pasteboard->ownedPlainText());
    EXPECT_FALSE(pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "after the end"}}}}, {}));
    const auto contents = readNow(*pasteboard);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->status, PasteboardContents::Status::incomplete);
}

TEST(WaylandQtClipboardTest, QtsOwnCopyCountsAsOursOnlyUntilTheNextWaylandCopy)
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "runs with --x11-application";
    }
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create();
    ASSERT_NE(pasteboard, nullptr);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The compositor takes a copy from XWayland's clipboard only while an X11 window has the
    // focus, as one of ours has when the user copies in it.
    QRasterWindow window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return window.isActive(); }, 10s));

    // A copy in one of our fields goes through Qt's clipboard on XWayland, which hands it on to
    // the Wayland selection: ours.
    int64_t count = pasteboard->changeCount();
    clipboard->setText(QStringLiteral("copied in a search field"));
    ASSERT_TRUE(waitForChange(*pasteboard, count));
    pause(300ms);
    EXPECT_TRUE(pasteboard->holdsOwnContents());
    EXPECT_TRUE(clipboard->ownsClipboard());

    // A Wayland program's copy, made while none of our windows is in front, is not ours once our
    // window is in front again: the compositor hands it to XWayland's clipboard too, and Qt no
    // longer owns that.
    window.hide();
    count = pasteboard->changeCount();
    auto other = copyWithWlCopy("copied in a Wayland program", QStringLiteral("text/plain"));
    ASSERT_TRUE(waitForChange(*pasteboard, count));
    window.show();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return window.isActive(); }, 10s));
    pause(300ms);
    EXPECT_FALSE(clipboard->ownsClipboard());
    EXPECT_FALSE(pasteboard->holdsOwnContents());
}

TEST(WaylandEndToEndTest, WaylandCopiesReachTheHistoryAndAChosenClipReachesWaylandPrograms)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QByteArray files = sampleFileList(scratch.path());
    ASSERT_FALSE(files.isEmpty());
    writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
    writeSetting(data, QStringLiteral("instantPaste"), true);
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    EXPECT_FALSE(harnix.errors().contains("may be missed")) << harnix.errors().constData();

    struct Copy
    {
        const char* name;
        QByteArray data;
        QString type;
        QString kind;
    };
    const std::vector<Copy> copies = {
        {"text", "plain words from a Wayland program", QStringLiteral("text/plain"), QStringLiteral("text")},
        {"png", samplePng(QColor(200, 80, 40)), QStringLiteral("image/png"), QStringLiteral("image")},
        {"files", files, QStringLiteral("text/uri-list"), QStringLiteral("file")},
    };
    int expected = 0;
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.name);
        auto owner = copyWithWlCopy(copy.data, copy.type);
        const QJsonArray history = waitForHistory(data, ++expected);
        ASSERT_EQ(history.size(), expected) << titles(history).join(u'|').toStdString();
        EXPECT_EQ(history.first().toObject().value(QStringLiteral("kind")).toString(), copy.kind)
            << titles(history).join(u'|').toStdString();
    }

    // A password manager's copy carries its hint (this test program plays it); the history leaves
    // it out, and capture goes on.
    const QByteArray secret = "correct-horse-battery-staple-42";
    {
        std::unique_ptr<WaylandPasteboard> passwordManager = WaylandPasteboard::create();
        ASSERT_NE(passwordManager, nullptr);
        PasteboardWriteOptions concealed;
        concealed.concealed = true;
        ASSERT_TRUE(passwordManager->write({PasteboardItem{{{PasteboardTypes::plainText, secret}}}}, concealed));
        pause(1500ms); // serves the selection while Harnix looks at it
    }
    auto last = copyWithWlCopy("a plain copy after the secret", QStringLiteral("text/plain"));
    const QJsonObject stored = waitForReport(data, [&](const QJsonObject& report) {
        return titles(report.value(QStringLiteral("history")).toArray())
            .contains(QStringLiteral("a plain copy after the secret"));
    });
    const QStringList storedTitles = titles(stored.value(QStringLiteral("history")).toArray());
    EXPECT_EQ(storedTitles.size(), expected + 1) << storedTitles.join(u'|').toStdString();
    EXPECT_FALSE(storedTitles.join(u'|').contains(QString::fromUtf8(secret)));

    // A second launch opens the history (what the desktop's own shortcut runs). No X11 window is in
    // front, so Return copies and the footer says to paste with Ctrl+V.
    {
        HarnixProgram again(data);
        EXPECT_TRUE(again.waitForEnd());
        EXPECT_EQ(again.exitCode(), 0);
    }
    const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
        const QJsonObject panel = report.value(QStringLiteral("panel")).toObject();
        return panel.value(QStringLiteral("visible")).toBool() && !panel.value(QStringLiteral("searching")).toBool() &&
               !panel.value(QStringLiteral("rows")).toArray().isEmpty() &&
               window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    const QJsonObject panel = shown.value(QStringLiteral("panel")).toObject();
    ASSERT_TRUE(panel.value(QStringLiteral("visible")).toBool()) << QJsonDocument(shown).toJson().constData();
    EXPECT_EQ(panel.value(QStringLiteral("returnHint")).toString(), QStringLiteral("Copy"));
    EXPECT_TRUE(panel.value(QStringLiteral("footerNotes")).toArray().contains(QStringLiteral("Ready to paste with Ctrl+V")))
        << QJsonDocument(panel).toJson().constData();

    // The text clip is chosen and put back; a Wayland program reads it.
    const QStringList rows = titles(panel.value(QStringLiteral("rows")).toArray());
    const qsizetype textRow = rows.indexOf(QStringLiteral("plain words from a Wayland program"));
    ASSERT_GT(textRow, 0) << rows.join(u'|').toStdString();
    for (qsizetype step = 0; step < textRow; ++step) {
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
    }
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    EXPECT_TRUE(tambrel::testing::waitUntil(
        [] { return pasteWithWlPaste() == QByteArray("plain words from a Wayland program"); }, 10s))
        << pasteWithWlPaste().constData();
    const QJsonObject after = waitForReport(data, [](const QJsonObject& report) {
        return !report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool();
    });
    EXPECT_FALSE(after.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool());
    // Our own write is not captured again as a new clip.
    pause(500ms);
    EXPECT_EQ(titles(report(data).value(QStringLiteral("history")).toArray()).size(), expected + 1);
}

TEST(WaylandEndToEndTest, ACopyMadeThroughTheClipboardManagerInterfaceIsStored)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();

    // Another clipboard tool (this program) sets the selection, as wl-copy does where the compositor
    // lets it, and serves it while it is read.
    std::unique_ptr<WaylandPasteboard> source = WaylandPasteboard::create();
    ASSERT_NE(source, nullptr);
    const QString text = QStringLiteral("set by another clipboard tool");
    ASSERT_TRUE(source->write({PasteboardItem{{{PasteboardTypes::plainText, text.toUtf8()}}}}, {}));
    const QJsonArray history = waitForHistory(data, 1);
    ASSERT_EQ(history.size(), 1) << harnix.errors().constData();
    EXPECT_EQ(history.first().toObject().value(QStringLiteral("title")).toString(), text);
}

TEST(WaylandEndToEndTest, ExclusionsNameWaylandProgramsByTheirDesktopEntry)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QString notes = QStringLiteral("org.example.WaylandNotes");
    const QString editor = QStringLiteral("org.example.WaylandEditor");
    const DesktopEntries entries({{notes, QStringLiteral("Wayland Notes")}, {editor, QStringLiteral("Wayland Editor")}});
    ASSERT_TRUE(entries.written(2));
    writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
    writeSetting(data, QStringLiteral("excludedBundleIDs"), notes + QStringLiteral("\n"));
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();

    struct Copy
    {
        QString appId;
        QString text;
        bool kept;
        QString sourceName;
    };
    // The kept copy comes last: once it is in, the one before it has been looked at.
    const std::vector<Copy> copies = {
        {notes, QStringLiteral("copied while the excluded Wayland program is in front"), false, {}},
        {editor, QStringLiteral("copied while another Wayland program is in front"), true,
         QStringLiteral("Wayland Editor")},
    };
    std::vector<std::unique_ptr<tambrel::testing::BackgroundProgram>> windows;
    std::vector<std::unique_ptr<tambrel::testing::BackgroundProgram>> owners;
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.appId.toStdString());
        windows.push_back(openWaylandWindow(copy.appId));
        ASSERT_NE(windows.back(), nullptr) << "the compositor gave the window no focus";
        owners.push_back(copyWithWlCopy(copy.text.toUtf8(), QStringLiteral("text/plain")));
        if (copy.kept) {
            const QJsonObject stored = waitForReport(
                data, [&](const QJsonObject& report) { return !clipTitled(report, copy.text).isEmpty(); });
            const QJsonObject clip = clipTitled(stored, copy.text);
            ASSERT_FALSE(clip.isEmpty()) << titles(stored.value(QStringLiteral("history")).toArray()).join(u'|').toStdString();
            EXPECT_EQ(clip.value(QStringLiteral("source")).toString(), copy.appId);
            EXPECT_EQ(clip.value(QStringLiteral("sourceName")).toString(), copy.sourceName);
        }
    }
    const QStringList stored = titles(report(data).value(QStringLiteral("history")).toArray());
    for (const Copy& copy : copies) {
        EXPECT_EQ(stored.contains(copy.text), copy.kept) << copy.text.toStdString() << " in " << stored.join(u'|').toStdString();
    }
}

TEST(WaylandEndToEndTest, AnX11ProgramsCopyIsCapturedWhileAWaylandWindowIsInFront)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    auto terminal = openWaylandWindow(QStringLiteral("org.example.WaylandTerminal"));
    ASSERT_NE(terminal, nullptr) << "the compositor gave the window no focus";

    // xclip run in a Wayland terminal, then a Wayland program's copy, then xclip again: each once,
    // in that order.
    const QStringList texts = {QStringLiteral("copied by an X11 program while a Wayland window is in front"),
                               QStringLiteral("copied by a Wayland program after it"),
                               QStringLiteral("copied by an X11 program once more")};
    std::vector<std::unique_ptr<tambrel::testing::BackgroundProgram>> owners;
    for (qsizetype index = 0; index < texts.size(); ++index) {
        owners.push_back(index == 1 ? copyWithWlCopy(texts[index].toUtf8(), QStringLiteral("text/plain"))
                                    : copyWithXclip(texts[index].toUtf8()));
        const QJsonArray history = waitForHistory(data, index + 1);
        ASSERT_EQ(history.size(), index + 1) << titles(history).join(u'|').toStdString();
        EXPECT_EQ(history.first().toObject().value(QStringLiteral("title")).toString(), texts[index]);
    }
    pause(500ms);
    const QStringList stored = titles(report(data).value(QStringLiteral("history")).toArray());
    QStringList newestFirst = texts;
    std::reverse(newestFirst.begin(), newestFirst.end());
    EXPECT_EQ(stored, newestFirst);
}

TEST(WaylandQtClipboardTest, AnX11WindowsCopyPassedOnToWaylandIsReadOnceWithItsSecretMarker)
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "runs with --x11-application";
    }
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();

    // An X11 password manager's window has the focus, so the compositor passes its copies on to the
    // Wayland clipboard, without the secret hint.
    QRasterWindow window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return window.isActive(); }, 10s));
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* secret = new QMimeData;
    secret->setData(QStringLiteral("text/plain"), "correct-horse-x11-staple-42");
    secret->setData(QString::fromLatin1(PasteboardTypes::passwordManagerHint), PasteboardTypes::passwordManagerHintSecret);
    clipboard->setMimeData(secret);
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [] { return pasteWithWlPaste() == QByteArray("correct-horse-x11-staple-42"); }, 10s))
        << "not passed on to Wayland";
    pause(1000ms); // served while Harnix reads it

    const QString plain = QStringLiteral("a plain copy in the X11 window after the secret");
    clipboard->setText(plain);
    const QJsonObject stored = waitForReport(data, [&](const QJsonObject& report) {
        return titles(report.value(QStringLiteral("history")).toArray()).contains(plain);
    });
    pause(500ms);
    const QStringList storedTitles = titles(report(data).value(QStringLiteral("history")).toArray());
    EXPECT_EQ(storedTitles, QStringList{plain}) << storedTitles.join(u'|').toStdString();
}
