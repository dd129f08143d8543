// Little-endian fields appended to the bytes of a file a test or benchmark writes.
#pragma once

#include <cstdint>

#include <QByteArray>

namespace loadertest {

inline void put16(QByteArray& b, int v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray& b, std::int64_t v) {
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace loadertest

using namespace loadertest;
