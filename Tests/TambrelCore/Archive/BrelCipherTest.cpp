/*
 * Seals small clip archives with AES-GCM and opens them again, checking the byte layout, the order
 * of the checks and the kind of error that bad input gives. A sealed file is a 12-byte nonce, the
 * ciphertext and a 16-byte tag, and the offsets and lengths in the tests follow from that. The
 * key's length is judged first, then the authentication, then the document and its schema version.
 * Plaintexts that no archive would encode to are sealed with Crypto::aesGcmSeal directly. The
 * tests of openInPlace take the result of open as their reference, so they lean on the earlier
 * tests having checked open.
 */
#include "Archive/BrelCipher.h"

#include "Foundation/Crypto.h"
#include "TestSupport/CoreDumpTesting.h"
#include "TestSupport/SampleClips.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// 32 bytes, the one length that seal and open accept.
const QByteArray kKey =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

BrelArchive sampleArchive()
{
    BrelArchive archive;
    archive.items.push_back(textClip(QStringLiteral("Grüße aus Köln 👋")));
    // The explicit length of 16 is needed because the bytes contain NULs: without it the array
    // would end at the first one, after 8 bytes.
    archive.items.push_back(imageClip(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    return archive;
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function that yields a value.
// After a failed seal the caller goes on with an empty array, so its own checks fail too.
QByteArray sealOrDie(const BrelArchive& archive, const QByteArray& key = kKey)
{
    auto sealed = BrelCipher::seal(archive, key);
    EXPECT_TRUE(sealed.ok());
    return sealed.ok() ? *sealed : QByteArray();
}

// `sealed` in a buffer with the room an in-place opening wants after it.
QByteArray spaciousCopy(const QByteArray& sealed)
{
    // Reserving before appending is what leaves the spare room: the append fits the reserved block
    // and does not reallocate. The result shares its data with no other array, so an in-place
    // opening need not copy it first.
    QByteArray buffer;
    buffer.reserve(sealed.size() + BrelCipher::inPlaceSpareCapacity);
    buffer.append(sealed);
    return buffer;
}

// True only for a failure that is an AES-GCM error of this kind. The order matters: error() is
// read only once the result is known to have failed, and std::get would throw if the variant held
// another error.
bool isAesGcm(const Expected<BrelArchive, BrelCipherFailure>& result, AesGcmError::Case kind)
{
    return !result.ok() && std::holds_alternative<AesGcmError>(result.error()) &&
           std::get<AesGcmError>(result.error()).kind == kind;
}

} // namespace

// Two seals of the same archive under the same key must differ in their first 12 bytes, the nonce.
// GCM loses its protection when a nonce is used twice with one key, so a constant nonce has to
// show up here.
TEST(BrelCipherTest, SealsTheCompactJsonUnderAFreshNonceAndOpensIt)
{
    const BrelArchive archive = sampleArchive();
    const QByteArray first = sealOrDie(archive);
    const QByteArray second = sealOrDie(archive);
    EXPECT_NE(first.left(12), second.left(12));
    EXPECT_NE(first, second);
    // 28 is the 12-byte nonce plus the 16-byte tag. GCM does not pad, so the ciphertext is as long
    // as the JSON: 100 bytes of JSON would give a 128-byte file.
    EXPECT_EQ(first.size(), archive.encode().size() + 28);
    // The box holds exactly the document's JSON, nothing in front of it.
    EXPECT_EQ(Crypto::aesGcmOpen(kKey, first), archive.encode());
    for (const QByteArray& sealed : {first, second}) {
        auto opened = BrelCipher::open(sealed, kKey);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(*opened, archive);
    }
}

// Both documents put schemaVersion after items, so a reader that wanted the version before the
// clips would fail here. They are sealed by hand because BrelCipher::seal would write the keys in
// its own order.
TEST(BrelCipherTest, OpensFilesWrittenWithAnyKeyOrderAndEitherSchema)
{
    // Archive files written elsewhere: keys in another order, schema 1 without the newer fields.
    const QByteArray nonce(12, '\x42');
    const struct
    {
        const char* json;
        int64_t schema;
        size_t items;
    } cases[] = {
        {R"({"items":[],"schemaVersion":1})", 1, 0},
        {R"({"items":[{"representations":[{"data":"aGk=","typeIdentifier":"public.utf8-plain-text","itemIndex":0}],)"
         R"("byteCount":2,"contentHash":"8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4",)"
         R"("preview":"hi","title":"hi","isFavorite":false,"kind":"text","lastUsedAt":3.5,"createdAt":1.25,)"
         R"("id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}],"schemaVersion":2})",
         2, 1},
    };
    for (const auto& c : cases) {
        const auto file = Crypto::aesGcmSeal(kKey, QByteArray(c.json), QByteArrayView(nonce));
        ASSERT_TRUE(file);
        auto opened = BrelCipher::open(*file, kKey);
        ASSERT_TRUE(opened.ok()) << c.json;
        EXPECT_EQ(opened->schemaVersion, c.schema);
        ASSERT_EQ(opened->items.size(), c.items);
        if (c.items == 1) {
            // "aGk=" is the Base64 form of "hi", so this also checks that the data is decoded and
            // not handed on as text.
            EXPECT_EQ(opened->items[0].representations[0].data, QByteArray("hi"));
            // 3.5 is exact in binary floating point, so plain equality is enough.
            EXPECT_EQ(opened->items[0].lastUsedAt, 3.5);
        }
    }
}

// The data passed to open is in turn good, damaged and too short. The last two have errors of
// their own, so getting invalidKey for all three shows that the key is judged first. Length 16
// matters most: it is a valid AES-128 key, yet it must be refused here.
TEST(BrelCipherTest, RejectsKeysOfAnyOtherLengthBeforeLookingAtTheData)
{
    const QByteArray good = sealOrDie(sampleArchive());
    QByteArray damaged = good;
    // Byte 5 lies in the nonce, so under a proper key this copy would fail authentication.
    damaged[5] = static_cast<char>(damaged[5] ^ 0x10);
    for (const qsizetype length : {0, 1, 16, 31, 33, 64}) {
        const QByteArray key(length, 'k');
        auto sealed = BrelCipher::seal(sampleArchive(), key);
        ASSERT_FALSE(sealed.ok());
        EXPECT_EQ(std::get<BrelCipherError>(sealed.error()), BrelCipherError::invalidKey()) << length;
        for (const QByteArray& data : {good, damaged, QByteArray("short")}) {
            auto opened = BrelCipher::open(data, key);
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(std::get<BrelCipherError>(opened.error()), BrelCipherError::invalidKey()) << length;
        }
    }
}

// Damages one byte at a time, across nonce, ciphertext and tag, and expects the same error
// wherever the damage lies. Each turn writes, reads and decrypts a whole file, so the archive
// holds a single one-letter clip to keep the loop short.
TEST(BrelCipherTest, EveryFlippedBitOfAnArchiveFileFailsAuthentication)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("history.tmbrl"));
    BrelArchive small;
    small.items.push_back(textClip(QStringLiteral("x")));
    const QByteArray original = sealOrDie(small);
    for (qsizetype i = 0; i < original.size(); ++i) {
        QByteArray damaged = original;
        // Flips one bit per byte, at a position that moves with the index: byte 0 has bit 0
        // flipped, byte 7 bit 7, byte 8 bit 0 again. The cast is needed because the operators
        // promote char to int.
        damaged[i] = static_cast<char>(damaged[i] ^ (1 << (i % 8)));
        ASSERT_TRUE(writeFile(path, damaged));
        EXPECT_TRUE(isAesGcm(BrelCipher::open(readFile(path), kKey), AesGcmError::Case::authenticationFailed))
            << "byte " << i;
    }
    // The undamaged file is the control: it fails under another key with the same error as damage
    // does, since GCM cannot tell the two apart, and opens under the right one.
    ASSERT_TRUE(writeFile(path, original));
    EXPECT_TRUE(isAesGcm(BrelCipher::open(readFile(path), QByteArray(32, '\x01')),
                         AesGcmError::Case::authenticationFailed));
    EXPECT_TRUE(BrelCipher::open(readFile(path), kKey).ok());
}

TEST(BrelCipherTest, EveryTruncationOfAnArchiveFileFails)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("history.tmbrl"));
    const QByteArray original = sealOrDie(sampleArchive());
    for (qsizetype length = 0; length < original.size(); ++length) {
        // The whole file is written again in each turn because resize also grows files: from the 0
        // bytes of the first turn, a resize to 1 would add a byte instead of cutting the original.
        ASSERT_TRUE(writeFile(path, original));
        ASSERT_TRUE(QFile::resize(path, length));
        // 28 bytes are room for a nonce and a tag around an empty ciphertext. So 27 bytes are too
        // short to try, while 28 and more are tried and fail authentication.
        const auto expected =
            length < 28 ? AesGcmError::Case::tooShort : AesGcmError::Case::authenticationFailed;
        EXPECT_TRUE(isAesGcm(BrelCipher::open(readFile(path), kKey), expected)) << "length " << length;
    }
}

// Sealing does not judge the version: sealOrDie expects it to succeed for 0, 3 and -1 as well. The
// refusal comes on opening and names the version that was found.
TEST(BrelCipherTest, ChecksTheSchemaVersionAfterDecrypting)
{
    const struct
    {
        int64_t version;
        // INT64_MAX has no exact double, so a version that passed through floating point would not
        // come back as the same number.
        bool opens;
    } cases[] = {{1, true}, {2, true}, {0, false}, {3, false}, {-1, false}, {INT64_MAX, false}};
    for (const auto& c : cases) {
        BrelArchive archive = sampleArchive();
        archive.schemaVersion = c.version;
        auto opened = BrelCipher::open(sealOrDie(archive), kKey);
        EXPECT_EQ(opened.ok(), c.opens) << c.version;
        if (c.opens) {
            EXPECT_EQ(*opened, archive);
        } else {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(std::get<BrelCipherError>(opened.error()),
                      BrelCipherError::unsupportedSchema(c.version));
        }
    }
}

// Each plaintext is sealed under the right key, so it decrypts and authenticates, and what fails
// is the reading of the document. The list runs from no JSON at all, through a wrong top level, an
// absent field, a wrong type and an incomplete clip, to a complete document with one character
// after it.
TEST(BrelCipherTest, AuthenticPlaintextThatIsNoHistoryDocumentIsTheDecodersError)
{
    for (const char* plaintext :
         {"", "not json", "[]", R"({"schemaVersion":2})", R"({"schemaVersion":"2","items":[]})",
          R"({"schemaVersion":2,"items":[{"id":"x"}]})", "{\"schemaVersion\":2,\"items\":[]}x"}) {
        const auto file = Crypto::aesGcmSeal(kKey, QByteArray(plaintext));
        ASSERT_TRUE(file);
        auto opened = BrelCipher::open(*file, kKey);
        ASSERT_FALSE(opened.ok()) << plaintext;
        EXPECT_TRUE(std::holds_alternative<JsonError>(opened.error())) << plaintext;
    }
}

// Runs each input through open and then through openInPlace with different buffers and plaintext
// modes, and expects equal archives or equal errors. The buffer must end up empty on success and
// on failure alike.
TEST(BrelCipherTest, OpeningInPlaceGivesTheSameResultsAndEmptiesTheBuffer)
{
    const QByteArray valid = sealOrDie(sampleArchive());
    BrelArchive future = sampleArchive();
    future.schemaVersion = 3;
    QByteArray tamperedCiphertext = valid;
    // The ciphertext starts at byte 12, so byte 40 is well inside it. The last byte, changed
    // below, belongs to the tag.
    tamperedCiphertext[40] = static_cast<char>(tamperedCiphertext[40] ^ 0x20);
    QByteArray tamperedTag = valid;
    tamperedTag[valid.size() - 1] = static_cast<char>(tamperedTag[valid.size() - 1] ^ 0x01);
    const struct
    {
        const char* name;
        QByteArray sealed;
        QByteArray key;
    } cases[] = {
        {"valid", valid, kKey},
        {"tampered ciphertext", tamperedCiphertext, kKey},
        {"tampered tag", tamperedTag, kKey},
        {"another key", valid, QByteArray(32, '\x01')},
        {"short key", valid, kKey.left(31)},
        {"too short", valid.left(27), kKey},
        {"schema 3", sealOrDie(future), kKey},
        {"not a document",
         *Crypto::aesGcmSeal(kKey, QByteArray(R"({"schemaVersion":2,"items":[{"id":"x"}]})")), kKey},
        {"cut document", *Crypto::aesGcmSeal(kKey, sampleArchive().encode().chopped(5)), kKey},
    };
    // The buffer as the store reads it (with spare capacity), without any, and shared with a copy.
    enum class Buffer
    {
        spacious,
        tight,
        shared
    };
    using Plaintext = BrelCipher::Plaintext;
    for (const auto& c : cases) {
        // The reference for this input, taken once from open, which leaves c.sealed as it is.
        const auto expected = BrelCipher::open(c.sealed, c.key);
        for (const auto& [kind, plaintext] : {std::pair(Buffer::spacious, Plaintext::keptUntilRead),
                                              std::pair(Buffer::tight, Plaintext::keptUntilRead),
                                              std::pair(Buffer::shared, Plaintext::keptUntilRead),
                                              std::pair(Buffer::spacious, Plaintext::givenBackAsRead),
                                              std::pair(Buffer::shared, Plaintext::givenBackAsRead)}) {
            QByteArray buffer;
            QByteArray copy;
            if (kind == Buffer::spacious) {
                buffer = spaciousCopy(c.sealed);
            } else {
                buffer = c.sealed;
                // The assignment only shares the data of c.sealed. detach() gives the buffer a
                // block of its own, and squeeze() then drops any spare capacity, so that an
                // in-place opening finds no room after the data.
                buffer.detach();
                buffer.squeeze();
                if (kind == Buffer::shared) {
                    // From here two arrays refer to one block. Decrypting into it without
                    // detaching first would put plaintext into the copy as well, which the
                    // comparison with c.sealed at the end would show.
                    copy = buffer;
                }
            }
            const auto opened = BrelCipher::openInPlace(buffer, c.key, plaintext);
            SCOPED_TRACE(std::string(c.name) + " / buffer " + std::to_string(int(kind)) + " / plaintext " +
                         std::to_string(int(plaintext)));
            ASSERT_EQ(opened.ok(), expected.ok());
            if (expected.ok()) {
                EXPECT_EQ(*opened, *expected);
            } else {
                // Equal indexes mean that both variants hold the same type of error, which lets
                // the branches below call std::get on opened without it throwing.
                ASSERT_EQ(opened.error().index(), expected.error().index());
                if (const auto* json = std::get_if<JsonError>(&expected.error())) {
                    EXPECT_EQ(std::get<JsonError>(opened.error()).message, json->message);
                } else if (const auto* aes = std::get_if<AesGcmError>(&expected.error())) {
                    EXPECT_EQ(std::get<AesGcmError>(opened.error()), *aes);
                } else {
                    EXPECT_EQ(std::get<BrelCipherError>(opened.error()),
                              std::get<BrelCipherError>(expected.error()));
                }
            }
            // Nothing decrypted stays in the caller's buffer; a copy shared with it is untouched.
            EXPECT_TRUE(buffer.isEmpty());
            if (kind == Buffer::shared) {
                EXPECT_EQ(copy, c.sealed);
            }
        }
    }
}

TEST(BrelCipherTest, APlaintextGivenBackAsReadStillOpensWholeOrFailsWhole)
{
    // Several megabytes of clips, so that the text is given back in several steps while it is read.
    BrelArchive large;
    for (int i = 0; i < 24; ++i) {
        // 307,200 bytes become 409,600 characters of Base64, so the 24 images alone bring the
        // document to about 9.8 million characters. The quotes and tabs of the text clips add
        // escapes for the reader to resolve.
        large.items.push_back(imageClip(QByteArray(300 * 1024, static_cast<char>('a' + i))));
        large.items.push_back(textClip(QStringLiteral("Note %1 \"quoted\"\t").arg(i).repeated(200)));
    }
    const QByteArray text = large.encode();
    // Guards the premise of the test: with a larger step or a smaller document the text might be
    // given back in one go, and the test would still pass without checking anything.
    ASSERT_GT(text.size(), qsizetype(4 * Crypto::WipeBehind::kStep));
    // The same document with a fault in its last clip, found after most of the text was given back.
    QByteArray damaged = text;
    const qsizetype lastId = damaged.lastIndexOf("\"id\":\"");
    ASSERT_GT(lastId, text.size() / 2);
    // The searched text is six characters long, so this is the first character of the clip's id.
    // 'z' is no hexadecimal digit, so the id is no UUID, while the JSON stays well formed and
    // keeps its length.
    damaged[lastId + 6] = 'z';
    const struct
    {
        const char* name;
        QByteArray plaintext;
    } cases[] = {{"valid", text}, {"fault near the end", damaged}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sealed = Crypto::aesGcmSeal(kKey, c.plaintext);
        ASSERT_TRUE(sealed);
        QByteArray buffer = spaciousCopy(*sealed);
        const auto opened = BrelCipher::openInPlace(buffer, kKey, BrelCipher::Plaintext::givenBackAsRead);
        const auto expected = BrelCipher::open(*sealed, kKey);
        // Holds for the damaged document too, although its reading stops before the end.
        EXPECT_TRUE(buffer.isEmpty());
        ASSERT_EQ(opened.ok(), expected.ok());
        if (expected.ok()) {
            EXPECT_EQ(*opened, large);
        } else {
            // The fast reader's own verdict on the clip, as the strict reader's names it too.
            ASSERT_TRUE(std::holds_alternative<JsonError>(opened.error()));
            EXPECT_EQ(std::get<JsonError>(opened.error()).message,
                      std::get<JsonError>(expected.error()).message);
        }
    }
}

// Measures how much memory each operation newly keeps out of core dumps and expects at least the
// size of the JSON. It is a lower bound, since an operation may exclude more than the text itself.
TEST(BrelCipherTest, TheDocumentInTheClearIsLeftOutOfCoreDumps)
{
    // A document of several pages, below the size allocators give memory of its own for (which they
    // give back when it is freed).
    BrelArchive archive;
    archive.items.push_back(textClip(QString(64 << 10, u'h')));
    const auto documentSize = static_cast<uint64_t>(archive.encode().size());
    const QByteArray sealed = sealOrDie(archive);
    // Makes a fresh buffer for each call because openInPlace empties the one it is given.
    const auto openInPlace = [&sealed](BrelCipher::Plaintext use) {
        QByteArray bytes = spaciousCopy(sealed);
        return BrelCipher::openInPlace(bytes, kKey, use).ok();
    };
    const struct
    {
        const char* name;
        std::function<bool()> run;
    } cases[] = {
        {"sealing", [&] { return BrelCipher::seal(archive, kKey).ok(); }},
        {"opening", [&] { return BrelCipher::open(sealed, kKey).ok(); }},
        {"opening in place", [&] { return openInPlace(BrelCipher::Plaintext::keptUntilRead); }},
        {"opening in place, given back as read",
         [&] { return openInPlace(BrelCipher::Plaintext::givenBackAsRead); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, directly before it runs, so that what an earlier case excluded
        // does not count for this one.
        const auto before = clearExclusionsBeforeACall();
        ASSERT_TRUE(c.run());
        EXPECT_GE(bytesNewlyExcludedFromCoreDumps(before), documentSize);
    }
}
