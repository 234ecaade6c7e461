#pragma once

#include "Keyboard/KeySynthesizer.h"
#include "X11/XcbConnection.h"

#include <memory>

namespace tambrel {

// Key events through the XTEST extension. On X11 the permission to synthesize events is simply
// the presence of XTEST, so this is also the trust check.
//
// Thread: main thread; owns its own connection.
class X11KeySynthesizer final : public KeySynthesizer, public AccessibilityTrust
{
public:
    [[nodiscard]] static std::unique_ptr<X11KeySynthesizer> open(const std::string& display = {});

    bool isTrusted() override { return m_hasXTest && !m_connection->hasError(); }
    bool postPaste() override;

private:
    explicit X11KeySynthesizer(std::unique_ptr<XcbConnection> connection);

    std::unique_ptr<XcbConnection> m_connection;
    bool m_hasXTest = false;
};

} // namespace tambrel
