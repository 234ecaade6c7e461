#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tambrel {

// How a build was distributed (the bundle information key "TambrelDistribution").
enum class DistributionKind
{
    direct,
    appStore,
    internalDevelopment,
};

namespace DistributionKinds {
inline constexpr std::array<DistributionKind, 3> allCases = {
    DistributionKind::direct, DistributionKind::appStore, DistributionKind::internalDevelopment};
QString rawValue(DistributionKind kind);
std::optional<DistributionKind> fromRawValue(QStringView raw);
} // namespace DistributionKinds

} // namespace tambrel
