#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "document/PixelView.h"

namespace kx {

// Old rows kept while a pass rewrites rows that it will still read: `slots` rows in turn, so the
// scratch is a few rows instead of a copy of the whole picture. Each slot has `pad` spare bytes
// after the row for reads that run a little past it.
class RowRing {
public:
    RowRing(std::int32_t stride, std::int32_t slots, std::int32_t pad = 0)
        : pitch_(std::size_t(stride) + std::size_t(pad)), stride_(stride), slots_(slots),
          bytes_(new std::uint8_t[pitch_ * std::size_t(slots)]()) {}

    std::uint8_t* slot(std::int32_t row) const {
        return bytes_.get() + std::size_t(row % slots_) * pitch_;
    }
    const std::uint8_t* base() const { return bytes_.get(); }
    void keep(const PixelView& v, std::int32_t row) const {
        std::memcpy(slot(row), v.row(row), std::size_t(stride_));
    }

private:
    std::size_t pitch_;
    std::int32_t stride_;
    std::int32_t slots_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

} // namespace kx
