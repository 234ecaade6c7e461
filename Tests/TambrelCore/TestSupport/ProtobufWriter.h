#pragma once

#include <QByteArray>

#include <cstdint>

namespace tambrel::testing {

// A small Protocol Buffers writer for building authenticator migration pages in tests and benchmarks.
inline QByteArray varint(uint64_t value)
{
    QByteArray out;
    do {
        const auto low = static_cast<char>(value & 0x7F);
        value >>= 7;
        out.append(value ? static_cast<char>(low | 0x80) : low);
    } while (value);
    return out;
}

inline QByteArray tag(uint64_t field, int wire)
{
    return varint(field << 3 | static_cast<uint64_t>(wire));
}

inline QByteArray bytesField(uint64_t field, const QByteArray& bytes)
{
    return tag(field, 2) + varint(static_cast<uint64_t>(bytes.size())) + bytes;
}

inline QByteArray varintField(uint64_t field, uint64_t value)
{
    return tag(field, 0) + varint(value);
}

} // namespace tambrel::testing
