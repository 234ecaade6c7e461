/*
 * Pins down the bytes that ContentClassifier::hash feeds to SHA-256, by rebuilding them by hand
 * for one representation and by comparing hashes of inputs that differ in order, item index or
 * data.
 */
#include "ContentClassifier.h"

#include "Crypto.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(ContentClassifierTest, HashFeedsIndexTypeAndDataInSortedOrder)
{
    const std::vector<ClipRepresentation> one = {{0, QStringLiteral("public.utf8-plain-text"), "abc"}};
    // Index 0 takes eight bytes, and the type and data follow with no separator: 8 + 22 + 3 = 33
    // bytes.
    const QByteArray fed = QByteArray(8, '\0') + QByteArray("public.utf8-plain-text") + QByteArray("abc");
    EXPECT_EQ(ContentClassifier::hash(one), Crypto::hexLower(Crypto::sha256(fed)));
    // An empty list gives the digest of empty input, not an empty string.
    EXPECT_EQ(ContentClassifier::hash({}), Crypto::hexLower(Crypto::sha256(QByteArray())));

    const ClipRepresentation text{0, QStringLiteral("public.utf8-plain-text"), "x"};
    const ClipRepresentation html{0, QStringLiteral("public.html"), "<b>x</b>"};
    const ClipRepresentation second{1, QStringLiteral("public.file-url"), "file:///a"};
    const QString hash = ContentClassifier::hash({text, html, second});
    EXPECT_EQ(ContentClassifier::hash({second, text, html}), hash); // capture order does not matter
    // 32 digest bytes make 64 hexadecimal digits.
    EXPECT_EQ(hash.size(), 64);
    ClipRepresentation moved = html;
    moved.itemIndex = 2;
    EXPECT_NE(ContentClassifier::hash({text, moved, second}), hash); // the item index does
    // Index 256 differs from index 1 followed by a shifted byte: indexes are fixed-width.
    EXPECT_NE(ContentClassifier::hash({{256, QStringLiteral("a"), ""}}),
              ContentClassifier::hash({{1, QStringLiteral("a"), QByteArray(1, '\0')}}));
}
