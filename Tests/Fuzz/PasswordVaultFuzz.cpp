#include "Foundation/Crypto.h"
#include "Vault/PasswordVaultCipher.h"

#include <cstddef>
#include <cstdint>

// Opening arbitrary bytes as a vault fails cleanly; so does decoding arbitrary bytes that were
// sealed under the right key. Whatever opens must seal and open again to the same archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tambrel;
    static const QByteArray rootKey(32, '\x5a');
    static const QByteArray vaultKey = PasswordVaultCipher::derivedKey(rootKey).value();
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    (void)PasswordVaultCipher::open(input, rootKey);
    const std::optional<QByteArray> sealed = Crypto::aesGcmSeal(vaultKey, input, QByteArrayView(QByteArray(12, '\0')));
    auto opened = PasswordVaultCipher::open(*sealed, rootKey);
    if (opened.ok()) {
        auto again = PasswordVaultCipher::open(PasswordVaultCipher::seal(*opened, rootKey).value(), rootKey);
        if (!again.ok() || !(again.value() == opened.value())) {
            __builtin_trap();
        }
    }
    return 0;
}
