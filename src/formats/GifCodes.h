#pragma once

// The pieces of GIF's image data that the whole-frame check and the decoder both read.
#include <cstdint>

#include "formats/ByteReader.h"

namespace kx::gif {

// Skips data sub-blocks up to and including their zero terminator; false when they end early.
inline bool skipSubBlocks(ByteReader& in) {
    for (;;) {
        const std::uint8_t n = in.u8();
        if (!in.ok())
            return false;
        if (n == 0)
            return true;
        in.skip(n);
    }
}

// Reads the LSB-first LZW codes of a frame's image data across its sub-blocks.
class LzwCodes {
public:
    explicit LzwCodes(ByteReader& in) : in_(in) {}
    // -1 when the data ends.
    int next(int width) {
        while (bits_ < width) {
            if (left_ == 0) {
                if (ended_ || (left_ = in_.u8()) == 0 || !in_.ok()) {
                    ended_ = true;
                    return -1;
                }
            }
            buffer_ |= std::uint32_t(in_.u8()) << bits_;
            bits_ += 8;
            --left_;
        }
        const int code = int(buffer_ & ((1u << width) - 1));
        buffer_ >>= width;
        bits_ -= width;
        return code;
    }
    // Past the rest of the frame's sub-blocks; false when they end early.
    bool finish() {
        if (ended_)
            return in_.ok();
        in_.skip(std::size_t(left_));
        return skipSubBlocks(in_);
    }

private:
    ByteReader& in_;
    std::uint32_t buffer_ = 0;
    int bits_ = 0;
    int left_ = 0;
    bool ended_ = false;
};

} // namespace kx::gif
