/*
 * Converts the distribution kind to its raw text and back. fromRawValue compares the text with
 * rawValue of the entries in allCases, so both directions share one spelling and letter case
 * matters.
 */
#include "Shell/DistributionKind.h"

namespace tambrel {

QString DistributionKinds::rawValue(DistributionKind kind)
{
    switch (kind) {
    case DistributionKind::direct:
        return QStringLiteral("direct");
    case DistributionKind::appStore:
        return QStringLiteral("appStore");
    case DistributionKind::internalDevelopment:
        return QStringLiteral("internalDevelopment");
    }
    return QString();
}

std::optional<DistributionKind> DistributionKinds::fromRawValue(QStringView raw)
{
    for (DistributionKind kind : allCases) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace tambrel
