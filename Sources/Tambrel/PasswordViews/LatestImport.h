#pragma once

#include "PasswordViews/OTPImport.h"

#include <QUuid>

#include <functional>
#include <memory>

namespace tambrel {

// The token of a view model's newest import. Starting an import, a newer choice of the user or the
// view going away renews it; a result is handed on with the token of its start, only while the
// owner still exists, and the owner applies it only while that token is still the newest.
//
// Thread: main thread only; owned by the model it guards.
class LatestImport
{
public:
    using Delivery = std::function<void(const QUuid& token, OTPImportResult result)>;

    const QUuid& token() const { return m_token; }
    bool isCurrent(const QUuid& token) const { return token == m_token; }
    // A fresh token: whatever is under way becomes stale. Returns the new token.
    const QUuid& renew();
    // Runs `operation` for the import started under `token`; its result goes to `deliver` unless
    // this object is gone by then (the result may come at once, inside this call).
    void run(const OTPImportOperation& operation, const QUuid& token, Delivery deliver) const;

private:
    QUuid m_token = QUuid::createUuid();
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tambrel
