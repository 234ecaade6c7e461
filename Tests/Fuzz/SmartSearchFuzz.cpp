#include "Foundation/UnicodeText.h"
#include "History/CredentialDetector.h"
#include "History/ImageTextCopyPolicy.h"
#include "History/ImageTextRecognitionPolicy.h"
#include "History/SearchFolding.h"
#include "History/SmartSearch.h"

#include <cstddef>
#include <cstdint>

using namespace tambrel;

// Arbitrary queries and texts: the search over cached folded UTF-8 must agree with the plain
// search, selections must lie inside the text, and no rule may fail on odd input. The input is a
// query, a 0x00 byte, then the text; its first byte also picks a position.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = bytes.indexOf('\0');
    const QString query = UnicodeText::fromUtf8(split < 0 ? bytes : bytes.first(split)); // well-formed UTF-16
    const QString text = UnicodeText::fromUtf8(split < 0 ? QByteArrayView() : bytes.sliced(split + 1));

    const SmartSearch search(query);
    const bool plain = search.matches({text});
    const bool cached = search.isEmpty() || search.matchesFoldedUtf8(SearchFolding::foldToUtf8(text));
    if (plain != cached) {
        __builtin_trap();
    }

    const qsizetype index = size > 0 ? static_cast<qsizetype>(data[0]) % (text.size() + 1) : 0;
    for (const ImageTextCopyIntent& intent :
         {ImageTextCopyIntent::line(index), ImageTextCopyIntent::word(index), ImageTextCopyIntent::wholeText()}) {
        if (const auto selection = ImageTextCopyPolicy::selection(text, intent)) {
            if (selection->utf16Location < 0 || selection->utf16Length <= 0 ||
                selection->utf16Location + selection->utf16Length > text.size() ||
                text.mid(selection->utf16Location, selection->utf16Length) != selection->text) {
                __builtin_trap();
            }
        }
    }

    const QStringList pieces = text.split(u'\x01');
    if (const auto normalized = ImageTextRecognitionPolicy::normalizedText(pieces)) {
        if (normalized->isEmpty() ||
            UnicodeText::hasMoreCharactersThan(*normalized, ImageTextRecognitionPolicy::maximumCharacters)) {
            __builtin_trap();
        }
    }
    (void)ImageTextRecognitionPolicy::searchableCodeText(pieces);
    (void)ImageTextRecognitionPolicy::matchingExcerpt(text, query, 20);
    (void)CredentialDetector::isCredential(text, false);
    return 0;
}
