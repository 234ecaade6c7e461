/*
 * Computes a content hash for a clip by putting its representations into a fixed order and
 * streaming them through one SHA-256 digest.
 */
#include "ContentClassifier.h"

#include "Crypto.h"

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

namespace tambrel::ContentClassifier {

QString hash(const std::vector<ClipRepresentation>& representations)
{
    // Sorting pointers avoids copying the data. They point into the caller's vector, which must
    // stay unchanged until the digest is finished.
    std::vector<const ClipRepresentation*> sorted;
    sorted.reserve(representations.size());
    for (const ClipRepresentation& rep : representations) {
        sorted.push_back(&rep);
    }
    // Entries with the same index and type keep their given order, so for those the given order
    // still affects the digest.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ClipRepresentation* a, const ClipRepresentation* b) {
        if (a->itemIndex != b->itemIndex) {
            return a->itemIndex < b->itemIndex;
        }
        // UTF-16 order equals scalar order for the ASCII identifiers used here.
        return a->typeIdentifier < b->typeIdentifier;
    });

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    for (const ClipRepresentation* rep : sorted) {
        unsigned char index[8];
        const auto value = static_cast<uint64_t>(rep->itemIndex);
        for (int i = 0; i < 8; ++i) {
            // Most significant byte first: index 258 gives six zero bytes, then 1 and 2.
            index[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
        }
        EVP_DigestUpdate(ctx.get(), index, sizeof index);
        const QByteArray type = rep->typeIdentifier.toUtf8();
        EVP_DigestUpdate(ctx.get(), type.constData(), static_cast<size_t>(type.size()));
        EVP_DigestUpdate(ctx.get(), rep->data.constData(), static_cast<size_t>(rep->data.size()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return Crypto::hexLower(QByteArrayView(reinterpret_cast<const char*>(digest), length));
}

} // namespace tambrel::ContentClassifier
