#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tambrel::UuidText {

// The stored form: 36 characters, upper-case hexadecimal digits in the 8-4-4-4-12 layout.
QString format(const QUuid& uuid);

// Reads exactly 36 characters in the 8-4-4-4-12 layout (hexadecimal digits of either case).
std::optional<QUuid> parse(QStringView text);

// A new random (version 4) identifier.
QUuid create();

} // namespace tambrel::UuidText
