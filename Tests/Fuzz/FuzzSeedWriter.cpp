/*
 * Sample records built by hand are put through the encoders of the archive, vault, transfer,
 * settings and one-time-code code, and the results are collected as lists of inputs keyed by
 * target name. One sample archive feeds the archive, cipher, JSON and transfer targets, so a
 * change to it alters all their seeds. Other seeds are literals that state a format directly, such
 * as the property list and the credential texts. The main function then walks the map, makes one
 * folder per target and writes the inputs as numbered files, stopping at the first failure.
 */
#include "Archive/BrelCipher.h"
#include "Foundation/Base64.h"
#include "Foundation/Crypto.h"
#include "Foundation/JsonCoding.h"
#include "History/BrelArchive.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "Recognition/ImageRecognitionResult.h"
#include "Shell/AppPreferences.h"
#include "Shell/HotKeyConfiguration.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Transfer/HistoryTransferCodec.h"
#include "Transfer/HistoryTransferPayload.h"
#include "Vault/PasswordVaultCipher.h"

#include "TestSupport/ProtobufWriter.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QUuid>

#include <cstdio>
#include <map>
#include <vector>

// Writes the seed inputs of every fuzz target into <folder>/<target>/: valid files and texts made
// by the system's own encoders, and the literals of the unit tests, so that short fuzzing runs
// start inside each format instead of at its first byte. Each target's inputs follow the layout
// its entry point reads (see the target's source).
using namespace tambrel;

namespace {

using Seeds = std::map<QString, std::vector<QByteArray>>;

// U+FEFF becomes the three bytes EF BB BF in UTF-8. It is put in front of a clip text and the
// vault notes so that the seeds hold a mark at the start of a value, where a decoder could drop
// it.
const QString bom = QString(QChar(0xFEFF));

// The bytes of a literal without its terminator; literals here may hold 0x00 bytes.
template <size_t N> QByteArray bytes(const char (&literal)[N])
{
    // N counts the terminator, so bytes("\0") gives one zero byte. Building the array from a plain
    // pointer would stop at the first 0x00 and give nothing.
    return QByteArray(literal, N - 1);
}

// Hash and byte count are both taken from the UTF-8 form stored as the single representation, so
// the three agree. The id is fixed, so a caller that wants a different one sets it afterwards, as
// the link in sampleArchive does.
ClipItem textClip(const QString& text, Date at)
{
    // This local hides the bytes template above for the rest of the function.
    const QByteArray bytes = text.toUtf8();
    // Title and preview are cut at 80 and 800 UTF-16 units, while the byte count is in UTF-8
    // bytes: "é" is one unit but two bytes.
    return ClipItem(QUuid(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")), at, at + 1, ClipKind::text,
                    false, text.left(80), text.left(800), QStringLiteral("Editor"),
                    QStringLiteral("org.example.editor"), Crypto::hexLower(Crypto::sha256(bytes)),
                    bytes.size(), {{0, QStringLiteral("public.utf8-plain-text"), bytes}});
}

BrelArchive sampleArchive()
{
    BrelArchive archive;
    archive.items.push_back(textClip(QStringLiteral("user: bob\npassword: S3cret!pw"), 700000000.5));
    archive.items.push_back(textClip(bom + QStringLiteral("starts with a byte-order mark"), 700000001));
    // The link starts as a text clip, so its hash, size and representation stay those of the
    // address text while kind, id and favourite flag change.
    ClipItem link = textClip(QStringLiteral("https://example.com/a?b=c"), 700000002);
    link.kind = ClipKind::link;
    link.id = QUuid(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    link.isFavorite = true;
    archive.items.push_back(link);
    // The three letters "png" stand in for image data, so size 3 and the hash match the
    // representation. The empty optionals give the seeds a clip without a last use or a source
    // application.
    ClipItem image(QUuid(QStringLiteral("6ba7b812-9dad-11d1-80b4-00c04fd430c8")), 700000003, std::nullopt,
                   ClipKind::image, false, QStringLiteral("Image"), QStringLiteral("Image"), std::nullopt,
                   std::nullopt, Crypto::hexLower(Crypto::sha256("png")), 3,
                   {{0, QStringLiteral("public.png"), "png"}});
    // Optional fields the text clips leave unset are filled here, so that the encoded archive
    // holds them too.
    image.imagePixelWidth = 64;
    image.imagePixelHeight = 48;
    image.thumbnailData = QByteArray("thumb");
    image.recognizedText = QStringLiteral("seen text");
    image.recognizedCodePayloads = QStringList{QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV")};
    image.textRecognitionVersion = 1;
    archive.items.push_back(image);
    return archive;
}

PasswordVaultArchive sampleVault()
{
    PasswordVaultArchive vault;
    // A 20-byte secret with SHA-1, six digits and a 30 second period; the counter stays 0 because
    // a time-based code does not use one.
    const OTPConfiguration otp(QByteArray("12345678901234567890"), QStringLiteral("Example"),
                               QStringLiteral("bob"), OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
    vault.records.emplace_back(
        QUuid(QStringLiteral("6ba7b813-9dad-11d1-80b4-00c04fd430c8")), QStringLiteral("GitHub"),
        QStringLiteral("https://github.com"), QStringLiteral("octo"), QStringLiteral("S3cret!pw"),
        std::vector<SecretVersion>{SecretVersion(
            QUuid(QStringLiteral("6ba7b814-9dad-11d1-80b4-00c04fd430c8")), QStringLiteral("Old!pw12"), 5)},
        otp, bom + QStringLiteral("notes"), 10.5, 11.5, 12.5,
        QSet<QString>{QStringLiteral("org.example.app")});
    // Times such as 3.25 and 10.5 are exact in binary, so writing and reading them loses nothing.
    vault.suppressions.emplace_back(QByteArray(32, 'f'), 3.25);
    vault.historyScanVersion = 5;
    return vault;
}

// Builds one export page in protobuf wire format, field by field. Field 1 appears twice, once per
// account, and the numbers after it describe the page: a batch size of 1 with index 0 makes it the
// only page of its batch.
QByteArray migrationPage()
{
    using namespace tambrel::testing;
    // The type argument goes into field 6, where 2 is a time-based and 1 a counter-based account.
    // The second account below has an empty issuer and carries it in its name instead, as
    // "Issuer:bob".
    const auto account = [](const QByteArray& name, const QByteArray& issuer, uint64_t type) {
        return bytesField(1, "12345678901234567890") + bytesField(2, name) + bytesField(3, issuer) +
               varintField(4, 1) + varintField(5, 1) + varintField(6, type) + varintField(7, 0);
    };
    return bytesField(1, account("alice", "Example", 2)) + bytesField(1, account("Issuer:bob", "", 1)) +
           varintField(2, 1) + varintField(3, 1) + varintField(4, 0) + varintField(5, 7);
}

std::vector<QByteArray> otpTexts()
{
    // The literals cover links with defaults and with explicit parameters, a bare key with spaces
    // and free text around a key. Escapes matter in two of them: %EF%BB%BF decodes to a byte-order
    // mark before "Acme", and "%2FSlash:50%25%20off" decodes to "/Slash:50% off".
    std::vector<QByteArray> texts = {
        "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&counter=1",
        "otpauth://hotp/Issuer:me?secret=JBFHX9CSUMMI2IFV&counter=7&digits=8&algorithm=SHA256",
        "otpauth://totp/bob?secret=JBFHX9CSUMMI2IFV&issuer=%EF%BB%BFAcme",
        "otpauth://totp/%2FSlash:50%25%20off?secret=JBFHX9CSUMMI2IFV&period=60&algorithm=sha512",
        "JBSW Y3DP EHPK 3PXP",
        "Setup key: JBFHX9CSUMMI2IFV\nAccount: bob",
    };
    const QByteArray page = migrationPage();
    // Base64 may hold '+', which a query reader can take for a space, and '/', so both are
    // percent-encoded before the page becomes a link parameter.
    texts.push_back("otpauth-migration://offline?data=" +
                    QByteArray::fromStdString(Base64::encode(page)).replace("+", "%2B").replace("/", "%2F"));
    // The labels hold characters with a meaning inside a link (& = # ? + /) and letters outside
    // ASCII, so the editable form has to escape them. UINT64_MAX is the largest counter the type
    // can hold.
    const OTPConfiguration configurations[] = {
        {QByteArray("a secret of 20 bytes"), QStringLiteral("Ex & Co = #1 ?"), QStringLiteral("user+tag/x y"),
         OTPAlgorithm::sha256, 8, 60, OTPKind::totp, 0},
        {QByteArray("a secret of 20 bytes"), QStringLiteral("Café"), QStringLiteral("Jörg"),
         OTPAlgorithm::sha512, 6, 30, OTPKind::hotp, UINT64_MAX},
    };
    for (const OTPConfiguration& c : configurations) {
        texts.push_back(OTPProvisioningParser::editableText(c).toUtf8());
    }
    return texts;
}

// Produces a settings file by calling the real setters on an in-memory domain and serializing what
// they stored, so keys and value forms are those the preferences write.
QByteArray settingsFile()
{
    auto domain = std::make_unique<InMemorySettingsDomain>(Json::object());
    // The plain pointer is taken before the move, which leaves domain empty. The preferences own
    // the object from then on, so the pointer is good only while they live.
    InMemorySettingsDomain* stored = domain.get();
    AppPreferences preferences(std::move(domain));
    preferences.setHistoryLimit(500);
    preferences.setRetentionDays(30);
    preferences.setExcludedBundleIDs(QStringLiteral("org.example.secrets\ncom.example.vault"));
    preferences.setPrivacyExclusionsEnabled(true);
    preferences.setShortcut(HotKeyConfiguration::optionShiftW());
    preferences.setPreviewFontSize(13.5);
    return serializeJson(stored->storedValues());
}

Seeds seeds()
{
    Seeds s;
    const BrelArchive archive = sampleArchive();
    const QByteArray document = archive.encode();
    // The same items under schema number 1, so the older schema is seeded with full content and
    // not just an empty document.
    BrelArchive schemaOne = archive;
    schemaOne.schemaVersion = 1;
    s[QStringLiteral("BrelArchiveFuzz")] = {document, schemaOne.encode(), BrelArchive().encode()};

    // The first byte picks the layout: odd opens the rest as a file, even seals the rest first.
    const QByteArray cipherKey(BrelCipher::keyByteCount, '\x5c');
    // The key is the one used for sealing, since a sealed archive opens only under the same key.
    // The second seed needs the bytes helper: a plain "\0" literal would add no leading byte.
    s[QStringLiteral("BrelCipherFuzz")] = {"\x01" + BrelCipher::seal(archive, cipherKey).value(),
                                           bytes("\0") + document};

    // The target also splices inputs into a clip: the first byte modulo 20 picks the slot and the
    // rest becomes its value. For "1e308" the byte '1' is 49, 49 % 20 is 9, and the byteCount slot
    // receives "e308".
    s[QStringLiteral("JsonReaderDifferentialFuzz")] = {
        document, archive.items.front().encode(), archive.items.back().encode(), "\"\\ufeffT\"",
        "1e308",  "[{\"itemIndex\":0}]"};

    // The lowest round count that the envelope check accepts keeps the key derivation short while
    // the seed stays valid.
    const HistoryTransferCodec codec(HistoryTransferCodec::minimumPBKDF2Rounds);
    HistoryTransferPayload payload;
    payload.archive = archive;
    payload.exportedAt = 720000000.25;
    payload.sourceAppVersion = QStringLiteral("1.0 (7)");
    // The target hands every input to both the envelope and the payload decoder, so there is one
    // seed for each: a sealed export and a bare payload.
    s[QStringLiteral("HistoryTransferEnvelopeFuzz")] = {
        codec.encode(archive, QStringLiteral("correct horse"), QStringLiteral("1.0"), 720000000).value(),
        payload.encode()};

    // This must equal the root key in the vault target, 32 bytes of 0x5a. Under another key the
    // sealed seed would be refused before its content is read.
    const QByteArray vaultRoot(32, '\x5a');
    const PasswordVaultArchive vault = sampleVault();
    // The second seed is unsealed JSON because the target seals its input itself before opening
    // it.
    s[QStringLiteral("PasswordVaultFuzz")] = {PasswordVaultCipher::seal(vault, vaultRoot).value(),
                                              serializeJson(vault.toJson())};

    // The page goes in raw, as the target wraps it in a link on its own.
    s[QStringLiteral("GoogleAuthenticatorMigrationFuzz")] = {migrationPage()};
    s[QStringLiteral("OTPProvisioningParserFuzz")] = otpTexts();

    // Bare shortcuts stand beside the settings file because the target tries its input as a
    // shortcut first and as a settings document second.
    s[QStringLiteral("SettingsFileFuzz")] = {settingsFile(), HotKeyConfiguration::optionShiftW().encode(),
                                             HotKeyConfiguration::shiftCommandV().encode()};

    // The list mixes string values with a boolean and an integer, and a nested dictionary repeats
    // CFBundleName with another value, so the seed reaches the handling of types and depth.
    s[QStringLiteral("BundleInfoFuzz")] = {
        R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.pelgrove.Tambrel</string>
  <key>LSUIElement</key><true/>
  <key>CFBundleName</key><string>Harnix</string>
  <key>CFBundleShortVersionString</key><string>1.2</string>
  <key>CFBundleVersion</key><integer>120</integer>
  <key>CFBundleExecutable</key><string>Harnix</string>
  <key>Nested</key><dict><key>CFBundleName</key><string>Inner</string></dict>
  <key>TambrelDistribution</key><string>direct</string>
</dict></plist>)"};

    s[QStringLiteral("OCRWorkerReplyFuzz")] = {ImageRecognitionResult(QStringLiteral("line one\nline two"),
                                                                      {QStringLiteral("https://example.com")},
                                                                      false, false)
                                                   .encode(),
                                               ImageRecognitionResult::failed.encode()};

    // The "Contrasen" literal is split after \x83 because the following 'a' is a hexadecimal digit
    // and would be read as part of the escape. The bytes CC 83 are a combining tilde, so the label
    // arrives in decomposed form.
    const QByteArray fragmentTexts[] = {
        "Username: alice\nPassword: S3cret!pw",
        "user: bob; pass: hunter2",
        "**Password**: `x9!Ab`",
        "GitHub\nlogin: octo\npassword: pw",
        "| user | bob |\n| password | pw |",
        R"({"username":"u1","password":"p1","site":"Example"})",
        R"([{"user":"a","password":"p1","site":"A"},{"user":"b","password":"p2","site":"B"}])",
        "```\nuser: a\npass: b\n```",
        "site: Example\notp: JBFHX9CSUMMI2IFV",
        "Contrasen\xCC\x83"
        "a: S3cret!pw",
        "HTTPS://GitHub.COM/Login?next=1#top",
        "bob:Secr3t!x",
        "user: Email is invalid\npassword: x1",
    };
    s[QStringLiteral("CredentialFragmentParserFuzz")] = {std::begin(fragmentTexts), std::end(fragmentTexts)};

    // A query, a 0x00 byte, then the text.
    s[QStringLiteral("SmartSearchFuzz")] = {
        bytes("cafe -tea\0Caf\xC3\xA9 au lait"),
        bytes("\"two words\" \xEF\xBC\xA1\0two words and \xEF\xBC\xA1\x01second line"),
        bytes("otp\0otpauth://totp/x?secret=JBFHX9CSUMMI2IFV"),
    };
    return s;
}

} // namespace

// Exit status 2 means a wrong argument count, 1 a folder or file that could not be written, and 0
// that all seeds were written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: FuzzSeedWriter <folder>\n");
        return 2;
    }
    const QString root = QFile::decodeName(argv[1]);
    // The map returned by seeds() lives until the loop ends, so the references to names and inputs
    // stay valid.
    for (const auto& [target, inputs] : seeds()) {
        const QString folder = root + u'/' + target;
        // mkpath creates missing parents and also succeeds for a folder that exists, so the
        // program can run again over its own output.
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
            return 1;
        }
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Numbers start at 1 and are padded to two digits, giving seed-01, seed-02 and so on.
            QFile file(folder + QStringLiteral("/seed-%1").arg(i + 1, 2, 10, QLatin1Char('0')));
            // A short write counts as a failure too, so a truncated seed is reported.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(inputs[i]) != inputs[i].size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
                return 1;
            }
        }
    }
    return 0;
}
