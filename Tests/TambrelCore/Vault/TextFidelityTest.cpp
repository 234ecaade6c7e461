/*
 * Sends texts that begin with U+FEFF through the UTF-8 and percent decoders, the history document,
 * the sealed archive, the change overlay, the transfer file, the vault, the setup link parser and
 * the password analysis. The stored formats are tested as round trips: a clip or record is
 * written, read back with the same key or password and compared with the original. Comparison goes
 * by UTF-16 code units, since a looser equality could hide a changed text.
 */
#include "Archive/BrelCipher.h"
#include "Archive/EncryptedHistoryOverlay.h"
#include "Credentials/PasswordHistoryAnalysis.h"
#include "Foundation/Crypto.h"
#include "Foundation/SimdJsonObjectReader.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"
#include "History/BrelArchive.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "Transfer/HistoryTransferCodec.h"
#include "Vault/PasswordVaultCipher.h"

#include "TestSupport/SampleClips.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every stored format and every reader of outside text keeps each scalar of a text, a U+FEFF at
// its start included: the value read back is the value written.
using namespace tambrel;
using tambrel::testing::textClip;

namespace {

// One UTF-16 code unit, but three bytes (EF BB BF) in UTF-8.
const QString bom = QString(QChar(0xFEFF));

// A clip whose text, title, preview and source name all start with U+FEFF.
ClipItem clipStartingWithBom()
{
    ClipItem clip = textClip(bom + QStringLiteral("note"));
    clip.title = bom + QStringLiteral("title");
    clip.preview = bom + QStringLiteral("preview");
    clip.sourceAppName = bom + QStringLiteral("Editor");
    clip.recognizedText = bom + QStringLiteral("seen");
    return clip;
}

// Compares code unit by code unit (clip equality allows canonically equivalent texts).
void expectSameTexts(const ClipItem& read, const ClipItem& written, const char* format)
{
    EXPECT_EQ(read.title.toStdU16String(), written.title.toStdU16String()) << format;
    EXPECT_EQ(read.preview.toStdU16String(), written.preview.toStdU16String()) << format;
    // A fatal assertion leaves only this helper, so the calling test goes on to its next format.
    // It also guards the dereference on the line below.
    ASSERT_TRUE(read.sourceAppName) << format;
    EXPECT_EQ(read.sourceAppName->toStdU16String(), written.sourceAppName->toStdU16String()) << format;
    ASSERT_TRUE(read.recognizedText) << format;
    EXPECT_EQ(read.recognizedText->toStdU16String(), written.recognizedText->toStdU16String()) << format;
    EXPECT_EQ(read.representations, written.representations) << format;
    EXPECT_EQ(read.contentHash, written.contentHash) << format;
    EXPECT_EQ(read, written) << format;
}

// The key is the same on each call, so what one call sealed another can open.
QByteArray archiveKey()
{
    return QByteArray(BrelCipher::keyByteCount, '\x21');
}

} // namespace

TEST(TextFidelityTest, Utf8DecodersKeepALeadingByteOrderMark)
{
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the letter a would become part of the last escape.
    const QByteArray bytes("\xEF\xBB\xBF"
                           "a\xEF\xBB\xBF");
    const QString expected = bom + u'a' + bom;
    EXPECT_EQ(UnicodeText::decodeUtf8(bytes), expected);
    EXPECT_EQ(UnicodeText::fromUtf8(bytes), expected);
    EXPECT_EQ(UnicodeText::fromUtf8("\xEF\xBB\xBF"), bom);
    // Four bytes go in and two characters come out: the mark is kept and only the invalid FF is
    // replaced.
    EXPECT_EQ(UnicodeText::fromUtf8("\xEF\xBB\xBF\xFF"), bom + QChar(0xFFFD))
        << "lenient: U+FFFD for bad bytes";
    EXPECT_FALSE(UnicodeText::decodeUtf8("\xEF\xBB\xBF\xFF")) << "strict: nothing for bad bytes";
    EXPECT_EQ(expected.toUtf8(), bytes) << "writing keeps it too";
    // Three escapes form one character, so they must be gathered as bytes and decoded together
    // rather than one by one.
    EXPECT_EQ(UrlReference::percentDecode(u"%EF%BB%BFAcme"), bom + QStringLiteral("Acme"));
}

TEST(TextFidelityTest, AClipStartingWithAByteOrderMarkSurvivesEveryStoredFormat)
{
    const ClipItem clip = clipStartingWithBom();
    // A precondition for the rest: if the helper had lost the mark, the round trips below would
    // prove nothing about it.
    ASSERT_EQ(clip.representations.front().data.left(3), QByteArray("\xEF\xBB\xBF"));
    BrelArchive archive;
    archive.items = {clip};

    // The history document through both readers.
    const QByteArray document = archive.encode();
    const auto strict =
        decodeJsonDocument<BrelArchive>(document, [](const Json& j) { return BrelArchive::fromJson(j); });
    ASSERT_TRUE(strict.ok());
    expectSameTexts(strict->items.at(0), clip, "strict reader");
    // The object reader works on this document's root, so parsed stays in scope until the fields
    // have been read.
    const SimdJsonDocument parsed(document);
    ASSERT_TRUE(parsed.root());
    const BrelArchive fast = BrelArchive::readFields(SimdJsonObjectReader(*parsed.root(), "archive"));
    expectSameTexts(fast.items.at(0), clip, "fast reader");

    // The sealed archive file.
    const auto sealed = BrelCipher::seal(archive, archiveKey());
    ASSERT_TRUE(sealed.ok());
    const auto opened = BrelCipher::open(*sealed, archiveKey());
    ASSERT_TRUE(opened.ok());
    expectSameTexts(opened->items.at(0), clip, "sealed archive");

    // The change overlay.
    QTemporaryDir folder;
    // The folder is declared before the overlay and so outlives it; its destructor removes the
    // database file.
    ASSERT_TRUE(folder.isValid());
    const EncryptedHistoryOverlay overlay(folder.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(overlay.apply({clip}, {}, archiveKey()).ok());
    const auto changes = overlay.load(archiveKey());
    ASSERT_TRUE(changes.ok());
    ASSERT_EQ(changes->upserts.size(), 1u);
    expectSameTexts(changes->upserts.front(), clip, "change overlay");

    // The transfer file, whose password starts with U+FEFF as well.
    const HistoryTransferCodec codec(HistoryTransferCodec::minimumPBKDF2Rounds);
    const QString password = bom + QStringLiteral("long enough");
    const auto exported = codec.encode({clip}, password, bom + QStringLiteral("1.0"), 5);
    ASSERT_TRUE(exported.ok());
    // The password must match to the last character, so a mark dropped on only one of the two
    // sides would make this decode fail.
    const auto imported = codec.decode(*exported, password);
    ASSERT_TRUE(imported.ok());
    EXPECT_EQ(imported->sourceAppVersion, bom + QStringLiteral("1.0"));
    expectSameTexts(imported->items.at(0), clip, "transfer file");
}

TEST(TextFidelityTest, AVaultRecordStartingWithAByteOrderMarkSurvivesTheVault)
{
    const QByteArray rootKey(32, '\x42');
    PasswordVaultArchive archive;
    // The previous password carries the mark too, so the nested history list is covered along with
    // the record's own fields.
    archive.records.emplace_back(
        QUuid::createUuid(), bom + QStringLiteral("Service"), bom + QStringLiteral("https://example.com"),
        bom + QStringLiteral("user"), bom + QStringLiteral("S3cret!pw"),
        std::vector<SecretVersion>{SecretVersion(QUuid::createUuid(), bom + QStringLiteral("Old!pw12"), 3.5)},
        std::nullopt, bom + QStringLiteral("notes"), 10.5);
    const auto sealed = PasswordVaultCipher::seal(archive, rootKey);
    ASSERT_TRUE(sealed.ok());
    const auto opened = PasswordVaultCipher::open(*sealed, rootKey);
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(opened->records.size(), 1u);
    const PasswordRecord& read = opened->records.front();
    const PasswordRecord& written = archive.records.front();
    // The pairs in a braced list must all have one type, so both sides of each are plain QString
    // values. Using value_or for the website that was read turns a lost one into an ordinary
    // mismatch instead of a dereference of an empty optional.
    for (const auto& [got, want] :
         {std::pair{read.serviceName, written.serviceName},
          std::pair{read.website.value_or(QString()), *written.website},
          std::pair{read.username, written.username}, std::pair{read.password, written.password},
          std::pair{read.notes, written.notes},
          std::pair{read.previousPasswords.at(0).value, written.previousPasswords.at(0).value}}) {
        EXPECT_EQ(got.toStdU16String(), want.toStdU16String());
    }
}

TEST(TextFidelityTest, SetupLinksAndClipAnalysisKeepALeadingByteOrderMark)
{
    // The label has no issuer prefix before bob, so the issuer can only come from the query
    // parameter. Label and parameter are both percent-encoded, which covers two places where
    // decoding happens.
    const auto link = OTPProvisioningParser::parse(
        QStringLiteral("otpauth://totp/%EF%BB%BFbob?secret=JBFHX9CSUMMI2IFV&issuer=%EF%BB%BFAcme"));
    ASSERT_TRUE(link.ok());
    ASSERT_EQ(link->size(), 1u);
    EXPECT_EQ(link->front().configuration.issuer, bom + QStringLiteral("Acme"));
    EXPECT_EQ(link->front().configuration.accountName, bom + QStringLiteral("bob"));

    // The analysis reads the clip's own text.
    const ClipItem clip = textClip(bom + QStringLiteral("S3cret!pw9"));
    const auto fragments = PasswordHistoryAnalysis::fragments(clip, false);
    ASSERT_EQ(fragments.size(), 1u);
    // The mark counts as part of the password: 11 code units come back, not the 10 visible ones.
    EXPECT_EQ(fragments.front().password, bom + QStringLiteral("S3cret!pw9"));
}
