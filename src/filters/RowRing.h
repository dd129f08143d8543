#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// The rows around the inner edges of a banded pass, copied before any band starts, for the bands
// whose loops read across their edges into rows that the neighbouring band is rewriting: rows
// [e - below, e + above) of the picture for every inner edge e (edges[1] to edges[size - 2]),
// as far as they lie in the picture; and `spare` bytes of scratch for each edge. All of it is
// allocated here, so that a pass that runs short of memory fails before it changes a byte.
class EdgeRows {
public:
    EdgeRows(const PixelView& v, const std::vector<std::int64_t>& edges, std::int32_t below,
             std::int32_t above, std::size_t spare = 0)
        : stride_(std::size_t(v.rowStride)), below_(below), span_(below + above), spare_(spare),
          edges_(edges),
          bytes_(edges.size() > 2 ? (edges.size() - 2) * (std::size_t(span_) * stride_ + spare)
                                  : 0) {
        for (std::size_t e = 1; e + 1 < edges.size(); ++e)
            for (std::int32_t k = 0; k < span_; ++k) {
                const std::int64_t q = edges[e] - below + k;
                if (q >= 0 && q < v.imageHeight)
                    std::memcpy(at(e, k), v.row(std::int32_t(q)), stride_);
            }
    }

    // Row q as it was before the pass; q within [e - below, e + above) of edge e = edges[edge].
    std::uint8_t* row(std::size_t edge, std::int64_t q) {
        return at(edge, std::int32_t(q - (edges_[edge] - below_)));
    }

    std::uint8_t* scratch(std::size_t edge) { return at(edge, span_); }

private:
    // Row k of the copies at edge `edge`; k = span_ is the edge's scratch.
    std::uint8_t* at(std::size_t edge, std::int32_t k) {
        return bytes_.data() + (edge - 1) * (std::size_t(span_) * stride_ + spare_) +
               std::size_t(k) * stride_;
    }

    std::size_t stride_;
    std::int32_t below_, span_;
    std::size_t spare_;
    std::vector<std::int64_t> edges_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace kx
