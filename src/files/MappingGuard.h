#pragma once

#include <cstddef>

namespace kx {

// A file mapped for reading can be shortened by another program while we read it; a read past
// its new end raises SIGBUS, which would end the program. While a guard lives, such a fault in
// its range is answered with a page of zeros in place of the lost one, so the reader runs on,
// and the guard records it: the picture read from the changed file is then refused.
class MappingGuard {
public:
    MappingGuard(const void* start, std::size_t length);
    ~MappingGuard();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // Whether a read found the file shorter than when it was mapped.
    bool fileShrank() const;

private:
    int slot_ = -1; // -1: no slot free; such a mapping is read unguarded
};

} // namespace kx
