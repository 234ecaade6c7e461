/*
 * Marks each import with a random token and passes its result on with that token.
 */
#include "PasswordViews/LatestImport.h"

namespace tambrel {

const QUuid& LatestImport::renew()
{
    m_token = QUuid::createUuid();
    return m_token;
}

void LatestImport::run(const OTPImportOperation& operation, const QUuid& token, Delivery deliver) const
{
    // Held weakly, so a pending callback does not itself keep the owner's marker alive.
    std::weak_ptr<int> alive = m_alive;
    operation([alive, token, deliver = std::move(deliver)](OTPImportResult result) {
        if (!alive.expired()) {
            deliver(token, std::move(result));
        }
    });
}

} // namespace tambrel
