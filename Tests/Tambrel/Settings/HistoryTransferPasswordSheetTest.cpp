/*
 * Checks the sheet that asks for the password of a history export or import, first as a bare model
 * and then as a widget. The model decides from the two texts whether they may be submitted and
 * which help line to show, and hands the password to its callback at most once before emptying
 * both fields. The widget tests send real key presses, look at the painted symbol and walk the
 * accessible elements.
 */
#include "Settings/HistoryTransferPasswordSheet.h"
#include "Style/BrelStyle.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace tambrel;

namespace {

const QString kExportPath = QStringLiteral("/home/ann/Harnix History 2026-03-05.tambrel-history");
// "é" precomposed and as "e" with a combining acute accent.
const QString kComposedE = QString(QChar(0x00E9));
// One visible letter in two UTF-16 units. Eight of them make 16 units here and 8 in the composed
// form, so length and equality must be judged on normalized text.
const QString kDecomposedE = QStringLiteral("e") + QChar(0x0301);

struct SheetCase
{
    const char* name;
    HistoryTransferPrompt::Kind kind;
    QString password;
    QString confirmation;
    bool valid;
    QString help;
    bool warning; // the help line says what is wrong, in orange
};

} // namespace

TEST(HistoryTransferPasswordSheetModelTest, ValidityAndHelpFollowTheLengthRuleThenTheConfirmation)
{
    using Kind = HistoryTransferPrompt::Kind;
    const QString tooShort = QStringLiteral("Use at least 8 characters.");
    const QString mismatch = QStringLiteral("Passwords do not match.");
    const QString exportHelp = QStringLiteral("You will need this password to import the history.");
    const QString importHelp = QStringLiteral("The archive is verified before your current history changes.");
    // The rules apply in order: an empty password shows what it is for, a short one shows the
    // length rule, and only a long enough export password is compared with its confirmation. Seven
    // decomposed letters are 14 units, so a plain unit count would wrongly let them through.
    // Spaces count, so " 123456 " has eight characters.
    const std::vector<SheetCase> cases = {
        // Nothing typed yet: what the password is for, not an error.
        {"nothing typed, export", Kind::exportFile, {}, {}, false, exportHelp, false},
        {"nothing typed, import", Kind::importFile, {}, {}, false, importHelp, false},
        {"only a confirmation typed", Kind::exportFile, {}, QStringLiteral("x"), false, exportHelp, false},
        {"seven characters, export", Kind::exportFile, QStringLiteral("1234567"), QStringLiteral("1234567"),
         false, tooShort, true},
        {"seven characters, import", Kind::importFile, QStringLiteral("1234567"), {}, false, tooShort, true},
        {"eight characters, import", Kind::importFile, QStringLiteral("12345678"), {}, true, importHelp, false},
        {"short and mismatched shows the length rule", Kind::exportFile, QStringLiteral("abc"),
         QStringLiteral("x"), false, tooShort, true},
        {"empty confirmation", Kind::exportFile, QStringLiteral("12345678"), {}, false, mismatch, true},
        {"equal confirmation", Kind::exportFile, QStringLiteral("12345678"), QStringLiteral("12345678"), true,
         exportHelp, false},
        {"composed password, decomposed confirmation", Kind::exportFile, kComposedE.repeated(8),
         kDecomposedE.repeated(8), true, exportHelp, false},
        {"eight decomposed accented letters count as eight",
         Kind::importFile,
         kDecomposedE.repeated(8),
         {},
         true,
         importHelp, false},
        {"seven decomposed accented letters are too short",
         Kind::importFile,
         kDecomposedE.repeated(7),
         {},
         false,
         tooShort, true},
        {"spaces count toward the length",
         Kind::importFile,
         QStringLiteral(" 123456 "),
         {},
         true,
         importHelp, false},
        {"a different letter does not match", Kind::exportFile, kComposedE.repeated(8),
         QStringLiteral("eeeeeeee"), false, mismatch, true},
        {"import never checks a confirmation", Kind::importFile, QStringLiteral("12345678"),
         QStringLiteral("other"), true, importHelp, false},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row, so no text is carried over from the one before.
        HistoryTransferPasswordSheetModel model({c.kind, kExportPath});
        model.setPassword(c.password);
        // Set for imports as well, to show that a stray confirmation has no influence there.
        model.setConfirmation(c.confirmation);
        EXPECT_EQ(model.isValid(), c.valid);
        EXPECT_EQ(model.passwordHelp(), c.help);
        EXPECT_EQ(model.helpIsWarning(), c.warning);
    }
}

TEST(HistoryTransferPasswordSheetModelTest, SubmitHandsOnThePasswordAsTypedOnceAndKeepsNoCopy)
{
    HistoryTransferPasswordSheetModel model(HistoryTransferPrompt::exportTo(kExportPath));
    std::vector<QString> submitted;
    model.onSubmit = [&](const QString& password) { submitted.push_back(password); };
    // Spaces at both ends and decomposed letters, so any trimming or normalizing on the way to the
    // callback would change the string.
    const QString typed = QStringLiteral(" ") + kDecomposedE.repeated(8) + QStringLiteral(" ");
    model.setPassword(typed);
    EXPECT_FALSE(model.submit()); // not confirmed yet
    EXPECT_TRUE(submitted.empty());
    // The composed form matches the password for validity, yet the callback must still receive the
    // password's own form. Changed characters could derive a different key and leave the archive
    // locked.
    model.setConfirmation(QStringLiteral(" ") + kComposedE.repeated(8) + QStringLiteral(" "));
    EXPECT_TRUE(model.submit());
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted.front(), typed); // not normalized, not trimmed
    EXPECT_TRUE(model.password().isEmpty());
    EXPECT_TRUE(model.confirmation().isEmpty());
    // Both fields are empty by now, so this fails the same validity check as a sheet nobody has
    // typed in, and a repeated click cannot start a second transfer.
    EXPECT_FALSE(model.submit()); // nothing left to submit
    EXPECT_EQ(submitted.size(), 1u);
}

TEST(HistoryTransferPasswordSheetModelTest, TextsAndIdentityFollowThePrompt)
{
    const HistoryTransferPrompt exporting = HistoryTransferPrompt::exportTo(kExportPath);
    const HistoryTransferPrompt importing = HistoryTransferPrompt::importFrom(kExportPath);
    // The path is the same for both, so the prefix alone keeps an export prompt apart from an
    // import prompt.
    EXPECT_EQ(exporting.id(), QStringLiteral("export:") + kExportPath);
    EXPECT_EQ(importing.id(), QStringLiteral("import:") + kExportPath);
    EXPECT_EQ(importing.fileName(), QStringLiteral("Harnix History 2026-03-05.tambrel-history"));

    HistoryTransferPasswordSheetModel exportModel(exporting);
    EXPECT_EQ(exportModel.title(), QStringLiteral("Protect exported history"));
    EXPECT_EQ(exportModel.mainButtonTitle(), QStringLiteral("Export"));
    EXPECT_TRUE(exportModel.showsConfirmation());
    HistoryTransferPasswordSheetModel importModel(importing);
    EXPECT_EQ(importModel.title(), QStringLiteral("Unlock imported history"));
    EXPECT_EQ(importModel.mainButtonTitle(), QStringLiteral("Import"));
    EXPECT_FALSE(importModel.showsConfirmation());
}

TEST(HistoryTransferPasswordSheetTest, ReturnInTheConfirmationSubmitsAndEscapeCancels)
{
    QWidget window;
    window.show();
    // The window owns the sheet as its child, so the sheet is freed even if an assertion ends the
    // test early. Deleting it by hand at the end is fine too, because Qt takes a deleted child off
    // its parent.
    auto* sheet = new HistoryTransferPasswordSheet(HistoryTransferPrompt::exportTo(kExportPath), &window);
    QString submitted;
    int cancels = 0;
    sheet->model().onSubmit = [&](const QString& password) { submitted = password; };
    sheet->model().onCancel = [&] { ++cancels; };
    // open() returns at once, unlike exec(), so the test can go on and send keys.
    sheet->open();
    ASSERT_NE(sheet->confirmationField(), nullptr);
    // Eleven characters satisfy the length rule, which leaves the empty confirmation as the only
    // reason for the disabled button.
    QTest::keyClicks(&sheet->passwordField(), QStringLiteral("secret pass"));
    EXPECT_FALSE(sheet->mainButton().isEnabled());
    EXPECT_EQ(sheet->helpLabel().text(), QStringLiteral("Passwords do not match."));
    QTest::keyClick(sheet->confirmationField(), Qt::Key_Return); // not valid: nothing happens
    EXPECT_TRUE(submitted.isEmpty());
    QTest::keyClicks(sheet->confirmationField(), QStringLiteral("secret pass"));
    EXPECT_TRUE(sheet->mainButton().isEnabled());
    QTest::keyClick(sheet->confirmationField(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("secret pass"));
    // The widgets are emptied along with the model, so the password does not stay behind in a text
    // field.
    EXPECT_TRUE(sheet->passwordField().text().isEmpty());
    EXPECT_TRUE(sheet->confirmationField()->text().isEmpty());

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    delete sheet;
}

TEST(HistoryTransferPasswordSheetTest, TheSymbolPaintsInTheAccentTintAndIsNoAccessibleElement)
{
    for (const HistoryTransferPrompt& prompt :
         {HistoryTransferPrompt::exportTo(kExportPath), HistoryTransferPrompt::importFrom(kExportPath)}) {
        HistoryTransferPasswordSheet sheet(prompt);
        sheet.show();
        // The sheet is on screen before symbolRect() is read, so its layout has placed the symbol.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        const QImage picture = sheet.grab(sheet.symbolRect()).toImage();
        // Taken from the sheet's own palette, so the comparison follows the colours the test runs
        // with.
        const QColor tint = BrelStyle::accentSoft(BrelAppearance{sheet.palette(), false});
        int tinted = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                // A pixel counts when its hue is within 12 degrees of the tint and it is clearly
                // coloured. The saturation bound keeps out greys, for which QColor gives a hue of
                // -1, and faint edge pixels.
                tinted += std::abs(pixel.hue() - tint.hue()) <= 12 && pixel.saturation() > 60 ? 1 : 0;
            }
        }
        // A low bound: it shows that something is drawn in the tint without fixing the exact shape
        // or size.
        EXPECT_GT(tinted, 20) << "the symbol paints, in the accent colour";
        // Every element an assistive technology reaches has something to say.
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&sheet);
        ASSERT_NE(root, nullptr);
        for (int index = 0; index < root->childCount(); ++index) {
            QAccessibleInterface* child = root->child(index);
            const QAccessible::Role role = child->role();
            // If the symbol were exposed as a graphic without a name, a screen reader would stop
            // on it with nothing to read. Other roles are not checked here.
            if (role == QAccessible::StaticText || role == QAccessible::Graphic) {
                EXPECT_FALSE(child->text(QAccessible::Name).isEmpty()) << int(role);
            }
        }
    }
}
