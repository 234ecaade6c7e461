// Every window of the application, walked as a user on a plain Debian desktop sees it: no icon
// theme at all, and the DejaVu fonts. Each text a window draws must be made of characters those
// fonts have (no emoji, no symbol that shows as an empty box), and each symbol must paint.
#include "AppTesting.h"

#include "App/HistoryWindowPanel.h"
#include "App/PermissionReadinessWindowManager.h"
#include "App/SettingsWindowManager.h"
#include "HistoryWindow/EditBeforeUseWindowManager.h"
#include "HistoryWindow/HistoryView.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "HistoryWindow/HistoryWindowManager.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Settings/HistoryTransferPasswordSheet.h"
#include "Shell/SettingsNavigation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QThread>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace tambrel {
namespace {

using testing::AppFixture;

// The faces of fonts-dejavu-core that the desktop falls back between.
const char* const dejaVuFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
};

// A paint engine that draws nothing and keeps every text drawn through it.
class TextRecorder final : public QPaintEngine
{
public:
    // Claiming all features makes the painter pass its work straight to this engine instead of
    // emulating parts of it by other means.
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    // Must report success, otherwise the painter would not become active and no text would arrive.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    // Called for each run of text after layout, so what is kept is what would be seen, including
    // shortened text. One label can give several entries.
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return QPaintEngine::User; }

    QStringList texts;
};

// A drawing surface without pixels. Rendering a window onto it collects the texts, and the metrics
// below make it look like an ordinary screen at 96 dots per inch.
class RecordingDevice final : public QPaintDevice
{
public:
    explicit RecordingDevice(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QStringList& texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Millimetres are pixels * 25.4 / 96, written in whole numbers as 254 / 960. A width
            // of 960 pixels gives 254 mm.
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric is the pixel ratio multiplied by Qt's fixed scale, so the bare scale
            // means a ratio of 1 and agrees with the case above.
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    // Mutable because paintEngine is const in the base class yet has to hand out an engine that
    // can be changed.
    mutable TextRecorder m_engine;
};

// One pixel that is not fully transparent is enough. A null pixmap gives an image without rows, so
// it counts as blank.
bool paints(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

// Takes the icon themes away for the length of a test and holds the fonts that texts are checked
// against. The icon settings belong to the whole process, so they are saved before they are
// cleared and put back in the destructor.
class WindowGlyphsTest : public ::testing::Test
{
protected:
    WindowGlyphsTest()
    {
        m_themePaths = QIcon::themeSearchPaths();
        m_fallbackPaths = QIcon::fallbackSearchPaths();
        m_theme = QIcon::themeName();
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QString());
        for (const char* face : dejaVuFaces) {
            // The size has no influence on which characters a face has. A missing file gives an
            // invalid font here, which the test checks before it relies on the list.
            m_fonts.emplace_back(QString::fromLatin1(face), 13);
        }
    }

    ~WindowGlyphsTest() override
    {
        QIcon::setThemeSearchPaths(m_themePaths);
        QIcon::setFallbackSearchPaths(m_fallbackPaths);
        QIcon::setThemeName(m_theme);
    }

    // One face with the character is enough, because the desktop falls back from one to the next.
    bool drawable(char32_t character) const
    {
        for (const QRawFont& font : m_fonts) {
            if (font.supportsCharacter(character)) {
                return true;
            }
        }
        return false;
    }

    void checkText(const QString& where, const QString& text)
    {
        // Whole code points, not UTF-16 units: an emoji is a pair of surrogates in a QString, and
        // neither half could be looked up by itself.
        for (const uint point : text.toUcs4()) {
            const char32_t character = point;
            const QChar::Category category = QChar::category(character);
            // Spaces, line breaks and joining marks show no shape of their own, so a font without
            // them leaves no empty box.
            if (QChar::isSpace(character) || category == QChar::Other_Control || category == QChar::Other_Format) {
                continue;
            }
            if (!drawable(character)) {
                // Hexadecimal with at least four digits, so the ellipsis is reported as U+2026 and
                // a smaller value is filled up with zeros.
                const QString missing = QStringLiteral("U+%1").arg(uint(character), 4, 16, QLatin1Char('0')).toUpper();
                ADD_FAILURE() << where.toStdString() << ": " << missing.toStdString() << " in \"" << text.toStdString()
                              << "\" is not in the desktop's fonts";
            }
        }
    }

    // Checks every window on screen: the texts it draws and tells, and its symbols. Returns the
    // texts drawn.
    QStringList walkWindows(const QString& step)
    {
        QStringList drawn;
        // Lets pending layout and show events finish, so that the windows are walked in their
        // final state.
        QCoreApplication::processEvents();
        int walked = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) {
                continue;
            }
            ++walked;
            const QString where = step + QStringLiteral(" / ") + window->metaObject()->className() +
                                  QStringLiteral(" \"") + window->windowTitle() + QStringLiteral("\"");
            RecordingDevice device(window->size());
            // Draws the window with its children into the recorder. This also reaches text painted
            // by item delegates, which no search through the widgets would find.
            window->render(&device);
            for (const QString& text : device.texts()) {
                checkText(where, text);
            }
            drawn << device.texts();
            // The title is normally drawn by the window manager, so it never reaches the recorder
            // and is checked separately, as are the tooltips.
            checkText(where, window->windowTitle());
            QList<QWidget*> widgets = window->findChildren<QWidget*>();
            for (QWidget* widget : widgets) {
                // Skips parts hidden inside the window, such as pages not selected, whose contents
                // the user cannot see at this step.
                if (!widget->isVisibleTo(window)) {
                    continue;
                }
                checkText(where, widget->toolTip());
                const QString named = where + QStringLiteral(" / ") + widget->metaObject()->className();
                // Only labels that show a picture and no text are held to this. A label with
                // neither may be a placeholder and is passed over.
                if (const auto* label = qobject_cast<const QLabel*>(widget);
                    label && label->text().isEmpty() && !label->pixmap().isNull()) {
                    EXPECT_TRUE(paints(label->pixmap())) << named.toStdString() << ": a blank symbol";
                }
                // Push and tool buttons without a title stand for their symbol (a check box's box is
                // its own).
                const auto* button = qobject_cast<const QAbstractButton*>(widget);
                // Left out are buttons placed in a line edit, such as its clear button, and
                // buttons with child widgets, which may draw their content through those.
                if (button && (qobject_cast<const QPushButton*>(widget) || qobject_cast<const QToolButton*>(widget)) &&
                    button->text().isEmpty() && !qobject_cast<const QLineEdit*>(widget->parentWidget()) &&
                    button->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) {
                    EXPECT_TRUE(paints(button->icon().pixmap(16)))
                        << named.toStdString() << " \"" << button->toolTip().toStdString()
                        << "\": a button with neither text nor a symbol";
                }
            }
            // These two labels must always show something. The label check above skips a null
            // pixmap, whereas here it counts as blank and fails.
            for (const char* symbol : {"stateSymbol", "paneSymbol"}) {
                if (const auto* label = window->findChild<QLabel*>(QLatin1String(symbol));
                    label && label->isVisibleTo(window)) {
                    EXPECT_TRUE(paints(label->pixmap())) << where.toStdString() << ": " << symbol << " is blank";
                }
            }
        }
        // With no visible window every check above would pass without having looked at anything.
        EXPECT_GT(walked, 0) << step.toStdString() << ": no window on screen";
        return drawn;
    }

    std::vector<QRawFont> m_fonts;

private:
    QStringList m_themePaths;
    QStringList m_fallbackPaths;
    QString m_theme;
};

QByteArray pngBytes()
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(58, 96, 190));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved, as the PNG bytes go through
    // it into the array.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Lets the panel's search run to the end: the debounce, the search queue and the results.
void settleSearch(AppFixture& app, HistoryViewModel& model)
{
    // The first two rounds run regardless, because a search still held back by the debounce may
    // not be reported as searching yet. Later rounds stop once the model is idle, and 100 is the
    // limit.
    for (int round = 0; round < 100 && (round < 2 || model.isSearching()); ++round) {
        app.scheduler.advance(HistoryViewModel::queryDebounceSeconds);
        app.settle();
        // Later rounds give real time to work on other threads, which the scheduler's simulated
        // clock does not move. That is at most 98 * 5 = 490 ms of sleep.
        QThread::msleep(round < 2 ? 0 : 5);
    }
}

// Searches by the exact text among buttons visible on screen, and returns null when none matches,
// so callers must check before clicking.
QAbstractButton* buttonTitled(QWidget& root, const QString& title)
{
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->text() == title && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

TEST_F(WindowGlyphsTest, EveryWindowDrawsOnlyCharactersOfTheDesktopFontsAndPaintsEverySymbol)
{
    for (const QRawFont& font : m_fonts) {
        // Checked first, since with unusable faces every character would be reported as missing.
        ASSERT_TRUE(font.isValid()) << "fonts-dejavu-core is not installed";
    }
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"passwordManagerEnabled", true}}, false);
    app.delegate->applicationDidFinishLaunching();
    app.scheduler.advance(1.0);
    app.settle();
    auto* panel = dynamic_cast<HistoryWindowPanel*>(app.delegate->historyPanel());
    ASSERT_NE(panel, nullptr);
    // The application was started in the background, so the reopen request is what brings the
    // panel up for the first walk.
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    HistoryWindowManager& manager = panel->manager();
    HistoryViewModel& model = manager.viewModel();
    settleSearch(app, model);
    walkWindows(QStringLiteral("empty history"));

    // A clip of each kind, a saved login with a one-time code and a detected one.
    const std::vector<PasteboardItem> copies = {
        PasteboardItem{{{PasteboardTypes::plainText, "Meeting notes: ship the release on Thursday."}}},
        PasteboardItem{{{PasteboardTypes::plainText, "https://docs.example.org/guide"}}},
        PasteboardItem{{{PasteboardTypes::plainText, "#3A60BE"}}},
        PasteboardItem{{{PasteboardTypes::fileUrl, "file:///home/ann/report.pdf"}}},
        PasteboardItem{{{PasteboardTypes::png, pngBytes()}}},
        PasteboardItem{{{PasteboardTypes::plainText, "{\n  \"name\": \"harnix\"\n}"}}},
        PasteboardItem{{{PasteboardTypes::plainText,
                         "https://shop.example.com/login\nuser: jamie@example.com\npassword: Xq4!sample#Pw9"}}},
    };
    for (const PasteboardItem& copy : copies) {
        app.pasteboard.copyFromOutside({copy});
        // Every copy gets its own step of the clock and is settled before the next one replaces it
        // on the clipboard.
        app.scheduler.advance(0.25);
        app.settle();
    }
    PasswordManagerStore& passwords = app.delegate->passwordStore();
    passwords.add(PasswordRecord(QUuid::createUuid(), QStringLiteral("Zephyrmail"),
                                 QStringLiteral("https://mail.example.com"), QStringLiteral("octo"),
                                 QStringLiteral("not-a-real-password"), {},
                                 OTPConfiguration(QByteArrayLiteral("12345678901234567890"), QStringLiteral("Zephyrmail"),
                                                  QStringLiteral("octo"), OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0),
                                 QString(), 1000));
    // The record is handled on a queue of its own. Waiting for that queue comes before settling,
    // so that its results are there to be delivered.
    passwords.waitForParseQueue();
    app.settle();

    settleSearch(app, model);
    // Makes sure that the list has rows of various kinds to draw; otherwise the walk would say
    // little about them.
    ASSERT_GE(model.visibleItems().size(), 5u);
    // The rows are drawn by the list, not by widgets of their own: their texts are seen too.
    EXPECT_TRUE(walkWindows(QStringLiteral("history")).contains(QStringLiteral("TEXT IN IMAGE")));

    model.setQuery(QStringLiteral("zephyr"));
    settleSearch(app, model);
    walkWindows(QStringLiteral("a login found by a search"));
    model.setQuery(QStringLiteral("no such words anywhere"));
    settleSearch(app, model);
    walkWindows(QStringLiteral("no match"));
    // Cleared before the filter changes, otherwise the password list would stay empty under a
    // query that matches nothing.
    model.setQuery(QString());

    model.setFilter(HistoryFilter::passwordManager);
    settleSearch(app, model);
    walkWindows(QStringLiteral("password list"));
    for (const QString& sheet : {QStringLiteral("Add OTP"), QStringLiteral("Edit")}) {
        // Looked up anew in each round, because the panel may have rebuilt its buttons after the
        // previous dialog.
        QAbstractButton* opens = buttonTitled(*manager.window(), sheet);
        ASSERT_NE(opens, nullptr) << sheet.toStdString();
        opens->click();
        app.settle();
        walkWindows(sheet);
        // Closes the dialog without saving. Every walk covers all visible windows, so one left
        // open would be checked again under the wrong step name.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) {
                dialog->reject();
            }
        }
        app.settle();
    }
    model.setFilter(HistoryFilter::all);
    settleSearch(app, model);

    // A copy of the selected clip, so it stays valid while the editor opens and the model changes.
    const std::optional<ClipItem> text = model.selectedItem();
    ASSERT_TRUE(text);
    manager.edit(*text);
    app.settle();
    ASSERT_TRUE(manager.editorManager().isVisible());
    walkWindows(QStringLiteral("edit before use"));
    manager.editorManager().window()->close();
    app.settle();

    app.delegate->showSettings();
    app.settle();
    // Goes through the panes from their own list, so a pane added there is walked without a change
    // here.
    for (const SettingsPane pane : SettingsPanes::allCases) {
        app.delegate->settingsManager()->navigation().setSelection(pane);
        app.settle();
        walkWindows(QStringLiteral("settings ") + SettingsPanes::rawValue(pane));
    }
    for (const HistoryTransferPrompt& prompt : {HistoryTransferPrompt::exportTo(QStringLiteral("/tmp/h.tambrel-history")),
                                                HistoryTransferPrompt::importFrom(QStringLiteral("/tmp/h.tambrel-history"))}) {
        // Lives for one round only, so the first sheet is gone before the second is walked.
        HistoryTransferPasswordSheet sheet(prompt);
        sheet.show();
        walkWindows(QStringLiteral("password sheet ") + prompt.id());
    }
    ASSERT_NE(app.delegate->permissionManager(), nullptr);
    app.delegate->permissionManager()->showIfNeeded(true);
    app.settle();
    walkWindows(QStringLiteral("permission readiness"));
}

} // namespace
} // namespace tambrel
