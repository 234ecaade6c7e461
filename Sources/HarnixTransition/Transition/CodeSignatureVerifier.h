#pragma once

#include <QString>

namespace tambrel {

// Checks that a bundle's code is signed by the application's maker. The transition helper moves or
// trashes nothing whose check fails. Implementations must be callable from the main thread.
class CodeSignatureVerifier
{
public:
    virtual ~CodeSignatureVerifier() = default;
    // Whether the bundle at `bundlePath` carries a valid signature of the maker's own certificate.
    // Any doubt answers false.
    [[nodiscard]] virtual bool isSignedByMaker(const QString& bundlePath) const = 0;
};

// Linux bundles carry no code signature that could be checked, so every check fails and the helper
// changes nothing.
class UnavailableCodeSignatureVerifier final : public CodeSignatureVerifier
{
public:
    [[nodiscard]] bool isSignedByMaker(const QString&) const override { return false; }
};

} // namespace tambrel
