#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// Little-endian reads from a byte range where every access is checked against its end. A read
// past the end sets a sticky flag and yields 0, so a parser can read a whole structure and ask
// once whether it was all there.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ByteReader(const char* data, std::size_t size)
        : ByteReader(reinterpret_cast<const std::uint8_t*>(data), size) {}

    std::size_t size() const { return size_; }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return pos_ <= size_ ? size_ - pos_ : 0; }
    bool ok() const { return ok_; }
    const std::uint8_t* data() const { return data_; }
    const std::uint8_t* here() const { return data_ + pos_; }

    void seek(std::size_t pos) {
        if (pos > size_) {
            ok_ = false;
            pos_ = size_;
        } else {
            pos_ = pos;
        }
    }
    void skip(std::size_t n) {
        if (n > remaining()) {
            ok_ = false;
            pos_ = size_;
        } else {
            pos_ += n;
        }
    }
    bool has(std::size_t n) const { return n <= remaining(); }

    std::uint8_t u8() {
        if (!has(1))
            return fail<std::uint8_t>();
        return data_[pos_++];
    }
    std::uint16_t u16() {
        if (!has(2))
            return fail<std::uint16_t>();
        const std::uint16_t v = std::uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        if (!has(4))
            return fail<std::uint32_t>();
        const std::uint32_t v = std::uint32_t(data_[pos_]) | std::uint32_t(data_[pos_ + 1]) << 8 |
                                std::uint32_t(data_[pos_ + 2]) << 16 |
                                std::uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t s32() { return static_cast<std::int32_t>(u32()); }
    float f32() {
        const std::uint32_t bits = u32();
        float f;
        static_assert(sizeof f == sizeof bits);
        __builtin_memcpy(&f, &bits, sizeof f);
        return f;
    }

    // A reader over the next n bytes, which this one skips; an empty, failed one when they are
    // not all there.
    ByteReader sub(std::size_t n) {
        if (!has(n)) {
            ok_ = false;
            pos_ = size_;
            ByteReader r(data_, 0);
            r.ok_ = false;
            return r;
        }
        ByteReader r(data_ + pos_, n);
        pos_ += n;
        return r;
    }

private:
    template <typename T> T fail() {
        ok_ = false;
        pos_ = size_;
        return T(0);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace kx
