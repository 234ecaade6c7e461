#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>

#include <unicode/locid.h>

namespace tambrel {

// The folding that makes search ignore case, diacritics and character width: full Unicode case
// folding (so "ß" folds to "ss"), compatibility mapping of full-width and half-width forms,
// canonical decomposition with every non-spacing mark dropped, and recomposition to NFC. The
// only locale-dependent step is the dotted and dotless i of Turkish and Azerbaijani.
//
// The "current locale" is process-wide: it starts as ICU's default locale (from the
// environment) and may be replaced by the application or by tests. Every change raises
// localeGeneration(), so caches of folded text know when to refold. All functions are
// thread-safe.
namespace SearchFolding {

// The locale that fold(text) uses.
icu::Locale currentLocale();
void setCurrentLocale(const icu::Locale& locale);
// Changes whenever the current locale changes; starts at 1.
uint64_t localeGeneration();

// Folds in the current locale.
QString fold(QStringView text);
// Folds in the given locale.
QString fold(QStringView text, const icu::Locale& locale);
// The folded text as UTF-8, for byte-wise substring search (a valid UTF-8 needle found in valid
// UTF-8 text always starts and ends on scalar boundaries, so this equals a search by scalars).
std::string foldToUtf8(QStringView text);

// Sets the current locale for the life of a scope and restores the previous one afterwards.
class ScopedLocale
{
public:
    explicit ScopedLocale(const icu::Locale& locale);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    icu::Locale m_previous;
};

} // namespace SearchFolding
} // namespace tambrel
