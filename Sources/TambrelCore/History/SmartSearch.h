#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

namespace tambrel {

// A search query: words that must all occur and "-words" that must not, compared after search
// folding (SearchFolding.h) in the current locale. Terms are folded once, when the query is built;
// the searched text is folded at every match. An immutable value; construction never fails and
// every function is pure and thread-safe.
class SmartSearch
{
public:
    // Splits the query at white space. A token that starts with "-" and holds more than one
    // character is excluded without its first character; every other token (a lone "-" too) is
    // required. Terms that fold to nothing are dropped; duplicates stay.
    explicit SmartSearch(QStringView query);

    const QStringList& requiredTerms() const { return m_requiredTerms; }
    const QStringList& excludedTerms() const { return m_excludedTerms; }
    bool isEmpty() const { return m_requiredTerms.isEmpty() && m_excludedTerms.isEmpty(); }

    // Whether the fields, joined with line feeds and folded, contain every required term and no
    // excluded one. An empty query matches everything.
    bool matches(const QStringList& fields) const;

    // The same test over text that the caller has already joined and folded with
    // SearchFolding::foldToUtf8 in the current locale (for callers that cache folded text). The
    // answer equals matches() for well-formed text; in UTF-8 a lone surrogate reads as U+FFFD.
    bool matchesFoldedUtf8(std::string_view foldedText) const;

    // Equal when both term lists are equal, in order.
    bool operator==(const SmartSearch& other) const
    {
        return m_requiredTerms == other.m_requiredTerms && m_excludedTerms == other.m_excludedTerms;
    }

private:
    // A folded term as UTF-8 with the positions of its two least common bytes, which a search
    // looks for first.
    struct Term
    {
        explicit Term(std::string bytes);
        bool foundIn(std::string_view haystack) const;

        std::string bytes;
        size_t rare1 = 0;
        size_t rare2 = 0;
    };

    QStringList m_requiredTerms;
    QStringList m_excludedTerms;
    std::vector<Term> m_requiredUtf8;
    std::vector<Term> m_excludedUtf8;
};

} // namespace tambrel
