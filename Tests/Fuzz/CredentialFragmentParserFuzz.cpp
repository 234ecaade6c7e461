#include "Credentials/CredentialFragmentParser.h"
#include "Foundation/UnicodeText.h"

#include <cstddef>
#include <cstdint>

// Any text, however malformed, is read without crashing and never gives an empty fragment.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = tambrel::UnicodeText::fromUtf8(QByteArrayView(data, static_cast<qsizetype>(size)));
    const auto fragments =
        tambrel::CredentialFragmentParser::parseRecords(QUuid(), QStringLiteral("h"), 0, std::nullopt, text);
    for (const auto& fragment : fragments) {
        if (fragment.isEmpty()) {
            __builtin_trap(); // the parser never hands out an empty fragment
        }
    }
    return 0;
}
