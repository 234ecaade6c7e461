#include "History/SmartSearch.h"

#include "Foundation/TextTokens.h"
#include "Foundation/UnicodeText.h"
#include "History/SearchFolding.h"

#include <cstring>

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tambrel {
namespace {

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// How common a byte is in folded text, higher is more common: white space, then lower-case letters
// in English order of frequency, digits, punctuation; bytes of non-ASCII characters in between.
int byteCommonness(unsigned char b)
{
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(10); // punctuation, controls
        for (int c = 0x80; c < 0x100; ++c) {
            t[static_cast<size_t>(c)] = 20;
        }
        for (char c = '0'; c <= '9'; ++c) {
            t[static_cast<unsigned char>(c)] = 30;
        }
        const char* byFrequency = "etaoinshrdlcumwfgypbvkjxqz"; // most frequent first
        for (int i = 0; byFrequency[i] != 0; ++i) {
            t[static_cast<unsigned char>(byFrequency[i])] = 100 - i;
        }
        t[' '] = 200;
        t['\n'] = 150;
        return t;
    }();
    return table[b];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool containsAvx2(const char* h, size_t n, const char* needle, size_t k, size_t p1,
                                                  size_t p2)
{
    const __m256i first = _mm256_set1_epi8(needle[p1]);
    const __m256i second = _mm256_set1_epi8(needle[p2]);
    // Tests the 32 start positions i to i + 31; reads stay below i + k + 31.
    auto block = [&](size_t i) __attribute__((target("avx2"))) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + p1));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + p2));
        auto mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(first, a), _mm256_cmpeq_epi8(second, b))));
        while (mask != 0) {
            const auto bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(h + i + bit, needle, k) == 0) {
                return true;
            }
            mask &= mask - 1;
        }
        return false;
    };
    size_t i = 0;
    for (; i + k + 32 <= n; i += 32) {
        if (block(i)) {
            return true;
        }
    }
    // The last start positions, overlapping ones already tested.
    return block(n - k - 31);
}

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

} // namespace

bool SmartSearch::Term::foundIn(std::string_view haystack) const
{
    const size_t n = haystack.size();
    const size_t k = bytes.size();
    if (k > n) {
        return false;
    }
    if (k == 1) {
        return std::memchr(haystack.data(), bytes[0], n) != nullptr;
    }
#if defined(__x86_64__)
    // Candidates are the positions where the term's two rarest bytes sit at the right distance;
    // only those are compared in full.
    if (n >= k + 32 && hasAvx2()) {
        return containsAvx2(haystack.data(), n, bytes.data(), k, rare1, rare2);
    }
#endif
    return haystack.find(bytes) != std::string_view::npos;
}

SmartSearch::Term::Term(std::string termBytes) : bytes(std::move(termBytes))
{
    // The two positions with the least common bytes (the first such ones).
    const auto commonness = [&](size_t i) { return byteCommonness(static_cast<unsigned char>(bytes[i])); };
    for (size_t i = 1; i < bytes.size(); ++i) {
        if (commonness(i) < commonness(rare1)) {
            rare1 = i;
        }
    }
    rare2 = rare1 == 0 ? std::min<size_t>(1, bytes.size() - 1) : 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != rare1 && commonness(i) < commonness(rare2)) {
            rare2 = i;
        }
    }
}

SmartSearch::SmartSearch(QStringView query)
{
    for (const QString& token : TextTokens::splitAtWhitespace(query)) {
        const bool excluded = token.startsWith(u'-') && UnicodeText::hasMoreCharactersThan(token, 1);
        // An exclusion drops its first character, a whole grapheme cluster.
        const QStringView body = excluded ? QStringView(token).sliced(UnicodeText::characterPrefix(token, 1).size())
                                          : QStringView(token);
        const QString term = SearchFolding::fold(body);
        if (term.isEmpty()) {
            continue;
        }
        if (excluded) {
            m_excludedTerms.push_back(term);
            m_excludedUtf8.emplace_back(utf8(term));
        } else {
            m_requiredTerms.push_back(term);
            m_requiredUtf8.emplace_back(utf8(term));
        }
    }
}

bool SmartSearch::matches(const QStringList& fields) const
{
    if (isEmpty()) {
        return true;
    }
    const QString folded = SearchFolding::fold(fields.join(u'\n'));
    for (const QString& term : m_requiredTerms) {
        if (!folded.contains(term)) {
            return false;
        }
    }
    for (const QString& term : m_excludedTerms) {
        if (folded.contains(term)) {
            return false;
        }
    }
    return true;
}

bool SmartSearch::matchesFoldedUtf8(std::string_view foldedText) const
{
    for (const Term& term : m_requiredUtf8) {
        if (!term.foundIn(foldedText)) {
            return false;
        }
    }
    for (const Term& term : m_excludedUtf8) {
        if (term.foundIn(foldedText)) {
            return false;
        }
    }
    return true;
}

} // namespace tambrel
