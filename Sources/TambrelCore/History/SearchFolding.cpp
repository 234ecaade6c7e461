#include "History/SearchFolding.h"

#include "Foundation/UnicodeText.h"

#include <QHash>

#include <atomic>
#include <mutex>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tambrel::SearchFolding {
namespace {

bool isTurkic(const icu::Locale& locale)
{
    // As a string_view the language is compared by content; comparing the bare pointers would not
    // do that.
    const std::string_view language = locale.getLanguage();
    return language == "tr" || language == "az";
}

// The mutex guards the locale object. The flag is derived from it and must change together with
// it, and both atomics may be read without the lock.
struct LocaleState
{
    std::mutex mutex;
    icu::Locale locale = icu::Locale::getDefault();
    std::atomic<bool> turkic{isTurkic(icu::Locale::getDefault())};
    std::atomic<uint64_t> generation{1};
};

LocaleState& state()
{
    // Built on first use, which the language makes thread-safe, so folding also works during
    // static initialization elsewhere.
    static LocaleState s;
    return s;
}

// Looks up each ICU instance once. ICU owns them, so callers must not delete the result.
const icu::Normalizer2* normalizer(bool decompose)
{
    static const icu::Normalizer2* nfd = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    static const icu::Normalizer2* nfc = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return decompose ? nfd : nfc;
}

// Null when ICU cannot supply the instance; foldWidth then leaves all characters unchanged.
const icu::Normalizer2* nfkd()
{
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFKDInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return n;
}

// Plain ASCII folds to lower-case ASCII, except the capital I in a Turkic locale.
bool foldAsciiFast(QStringView text, bool turkic, QString& out)
{
    // The whole text is checked before the output is touched, so on false the caller's string is
    // still empty and can be appended to.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (turkic && u == u'I')) {
            return false;
        }
    }
    out.resize(text.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        d[i] = QChar((u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u);
    }
    return true;
}

// Replaces every full-width or half-width form by its compatibility mapping.
icu::UnicodeString foldWidth(const icu::UnicodeString& text)
{
    icu::UnicodeString out;
    const icu::Normalizer2* k = nfkd();
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // Advances by two units for a surrogate pair and by one otherwise, so a pair is never
        // split.
        i += U16_LENGTH(c);
        const auto type = static_cast<UDecompositionType>(u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE));
        icu::UnicodeString mapping;
        // Limited to the wide and narrow types: full-width "Ａ" becomes "A", while other
        // compatibility characters such as "①" stay as they are.
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && k && k->getDecomposition(c, mapping)) {
            out.append(mapping);
        } else {
            out.append(c);
        }
    }
    return out;
}

// The steps build on each other: "É" is lower-cased to "é", decomposed to "e" and an accent, and
// loses the accent. Marks can be dropped one by one only after decomposition has separated them
// from their letters.
QString foldSlow(QStringView text, bool turkic)
{
    icu::UnicodeString s = foldWidth(UnicodeText::icuAlias(text));
    // By default "I" folds to "i", and "İ" to "i" with a combining dot that is dropped below. The
    // Turkic option folds "I" to "ı" and "İ" to "i", keeping the two letters apart.
    s.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = normalizer(true)->normalize(s, status);
    if (U_FAILURE(status)) {
        return UnicodeText::fromIcu(s);
    }
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            stripped.append(c);
        }
    }
    status = U_ZERO_ERROR;
    // Without recomposition a Hangul syllable, which decomposition splits into its letters, would
    // stay split.
    const icu::UnicodeString composed = normalizer(false)->normalize(stripped, status);
    return UnicodeText::fromIcu(U_SUCCESS(status) ? composed : stripped);
}

// Short runs (an accented letter between ASCII ones, say) recur all the time; their foldings are
// remembered per thread. The table is bounded by clearing it when full.
QString foldRun(QStringView run, bool turkic)
{
    constexpr qsizetype memoizedLength = 4;
    constexpr size_t memoizedEntries = 8192;
    if (run.size() > memoizedLength) {
        return foldSlow(run, turkic);
    }
    thread_local QHash<QString, QString> memo[2];
    // One table for each setting, since the same run can fold differently. A locale change
    // therefore needs no clearing, and being per thread the tables need no lock.
    QHash<QString, QString>& table = memo[turkic ? 1 : 0];
    const QString key = run.toString();
    if (const auto found = table.constFind(key); found != table.constEnd()) {
        return *found;
    }
    if (static_cast<size_t>(table.size()) >= memoizedEntries) {
        table.clear();
    }
    QString folded = foldSlow(run, turkic);
    table.insert(key, folded);
    return folded;
}

bool needsFullFolding(char16_t c, bool turkic)
{
    return c >= 0x80 || (turkic && c == u'I');
}

// Every step of the folding works per scalar except the normalization, and no ASCII character
// composes with what precedes it or carries a mark once marks are dropped; so the text can be
// folded in runs that split before each ASCII character. ASCII runs only need lower-casing.
QString foldWith(QStringView text, bool turkic)
{
    QString out;
    if (foldAsciiFast(text, turkic, out)) {
        return out;
    }
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (!needsFullFolding(c, turkic)) {
            out.append(QChar((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c));
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        // "CAFÉ!" yields "caf", then the run "É" folded to "e", then "!". A combining accent after
        // an ASCII letter starts a run of its own and folds to nothing.
        while (end < text.size() && needsFullFolding(text[end].unicode(), turkic)) {
            ++end;
        }
        out.append(foldRun(text.sliced(i, end - i), turkic));
        i = end;
    }
    return out;
}

} // namespace

icu::Locale currentLocale()
{
    LocaleState& s = state();
    std::lock_guard lock(s.mutex);
    return s.locale;
}

void setCurrentLocale(const icu::Locale& locale)
{
    LocaleState& s = state();
    std::lock_guard lock(s.mutex);
    s.locale = locale;
    s.turkic.store(isTurkic(locale));
    // Raised after the flag is stored, so whoever sees the new number also folds by the new rule.
    // It rises even if the same locale is set again.
    s.generation.fetch_add(1);
}

uint64_t localeGeneration()
{
    return state().generation.load();
}

QString fold(QStringView text)
{
    // The flag is read once per call, so a text is folded by one rule throughout even if the
    // locale changes meanwhile.
    return foldWith(text, state().turkic.load(std::memory_order_relaxed));
}

QString fold(QStringView text, const icu::Locale& locale)
{
    return foldWith(text, isTurkic(locale));
}

std::string foldToUtf8(QStringView text)
{
    const QString folded = fold(text);
    const QByteArray utf8 = folded.toUtf8();
    // Built with an explicit size so that null characters inside the text do not end it.
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// The previous locale is read before the new one is set. Nested scopes must end in reverse order,
// and folding on other threads follows the change too.
ScopedLocale::ScopedLocale(const icu::Locale& locale) : m_previous(currentLocale())
{
    setCurrentLocale(locale);
}

ScopedLocale::~ScopedLocale()
{
    setCurrentLocale(m_previous);
}

} // namespace tambrel::SearchFolding
