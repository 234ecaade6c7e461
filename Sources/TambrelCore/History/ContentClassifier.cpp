#include "History/ContentClassifier.h"

#include "Foundation/Crypto.h"
#include "Foundation/TextTokens.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

namespace tambrel::ContentClassifier {
namespace {

constexpr qsizetype titleCharacters = 80;

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Orders two texts by their Unicode scalar values. Plain UTF-16 unit order differs from that when
// a character above U+FFFF (a surrogate pair, D800 to DFFF) meets one of U+E000 to U+FFFF: moving
// the surrogates above every other unit restores scalar order.
bool scalarLess(QStringView a, QStringView b)
{
    const auto rank = [](char16_t unit) -> uint32_t {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            return unit + 0x2000u;
        }
        return unit >= 0xE000 ? unit - 0x800u : unit;
    };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return rank(a[i].unicode()) < rank(b[i].unicode());
        }
    }
    return a.size() < b.size();
}

bool isLink(QStringView text)
{
    if (text.contains(u'\n')) {
        return false;
    }
    const std::optional<UrlReference> url = UrlReference::parse(text);
    if (!url || !url->scheme) {
        return false;
    }
    const QString scheme = url->scheme->toLower();
    return std::any_of(linkSchemes.begin(), linkSchemes.end(), [&](const char16_t* s) { return scheme == s; });
}

// The words of the text joined by single spaces, as far as a title can use them (the split stops
// once they hold more than a title's characters).
QString titleWords(QStringView text)
{
    QString flattened = text.toString();
    flattened.replace(u'\n', u' ');
    flattened.replace(u'\t', u' ');
    return TextTokens::splitAtWhitespace(flattened, titleCharacters).join(u' ');
}

} // namespace

bool isHexColor(QStringView text)
{
    const QStringView digits = text.startsWith(u'#') ? text.sliced(1) : text;
    // Hexadecimal digits are single-unit characters, so units count characters here.
    if (std::find(colorLengths.begin(), colorLengths.end(), digits.size()) == colorLengths.end()) {
        return false;
    }
    return std::all_of(digits.begin(), digits.end(), [](QChar c) { return isHexDigit(c.unicode()); });
}

ClipKind kind(QStringView text, bool hasRichText)
{
    const QString trimmed = UnicodeText::trimmed(text);
    if (isHexColor(trimmed)) {
        return ClipKind::color;
    }
    if (isLink(trimmed)) {
        return ClipKind::link;
    }
    return hasRichText ? ClipKind::richText : ClipKind::text;
}

QString title(QStringView text, ClipKind kind)
{
    const QString joined = titleWords(text);
    if (joined.isEmpty()) {
        return ClipKinds::label(kind);
    }
    return UnicodeText::characterPrefix(joined, titleCharacters);
}

bool titleIsCut(QStringView text)
{
    return UnicodeText::hasMoreCharactersThan(titleWords(text), titleCharacters);
}

QString preview(QStringView text, qsizetype limit)
{
    return UnicodeText::characterPrefix(UnicodeText::trimmed(text), limit);
}

QString hash(const std::vector<ClipRepresentation>& representations)
{
    std::vector<const ClipRepresentation*> sorted;
    sorted.reserve(representations.size());
    for (const ClipRepresentation& rep : representations) {
        sorted.push_back(&rep);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const ClipRepresentation* a, const ClipRepresentation* b) {
        if (a->itemIndex != b->itemIndex) {
            return a->itemIndex < b->itemIndex;
        }
        // Identifiers of imported clips are outside input and need not be ASCII.
        return scalarLess(a->typeIdentifier, b->typeIdentifier);
    });

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    for (const ClipRepresentation* rep : sorted) {
        unsigned char index[8];
        const auto value = static_cast<uint64_t>(rep->itemIndex);
        for (int i = 0; i < 8; ++i) {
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
