#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace kx {

// Memory for a picture's bytes. Release with freePictureMemory or keepPictureMemory, given the
// bytes it was allocated with. Throws std::bad_alloc.
void* allocatePictureMemory(std::size_t bytes);
void freePictureMemory(void* p, std::size_t bytes) noexcept;

// While one is alive on this thread, the picture memory allocated here is for a caller that waits
// while it is first written (a decode's picture): large blocks take small pages, whose first
// touch costs the same every time.
class SmallPages {
public:
    SmallPages();
    ~SmallPages();
    SmallPages(const SmallPages&) = delete;
    SmallPages& operator=(const SmallPages&) = delete;

private:
    bool outer_;
};

// One large picture's memory kept when a decode or a document's buffer is done with it, for the
// next picture of about its size: the kernel zeroes each fresh page at its first touch, a good
// part of decoding a 24 MP picture. takeKeptPictureMemory gives the kept block when it holds
// `bytes` and wastes at most a quarter of itself on them (its size in `capacity`), else nullptr; a
// large request of another size frees the block, since pictures of that size are done with.
// keepPictureMemory keeps `p` of `capacity` bytes in place of the block kept before (small blocks
// are simply freed).
void* takeKeptPictureMemory(std::size_t bytes, std::size_t& capacity);
void keepPictureMemory(void* p, std::size_t capacity) noexcept;
// The kept block when it fits, else fresh memory: `bytes` or more, their number in `capacity`.
// Throws std::bad_alloc.
void* takePictureMemory(std::size_t bytes, std::size_t& capacity);

// A byte array whose contents start undefined: the snapshot reader fills every byte in one read,
// so zeroing it first would only add work on a 50-megapixel picture. Its memory is kept for the
// next picture when it goes, as a decode's is: the document's buffers of one size, freed when a
// smaller picture replaces them, are the next large picture's.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Takes the kept block when it fits, so a document's buffer reuses a decode's pages.
    explicit ByteBuffer(std::size_t size);

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

    // Keeps the first `size` bytes (no more than it has) and gives the whole pages beyond them
    // back to the system: a decoder that worked in more memory than its picture takes leaves the
    // picture at the start.
    void shrink(std::size_t size) noexcept;

    void swap(ByteBuffer& other) noexcept {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
    }

private:
    struct Free {
        std::size_t capacity; // of the block, size() or more; zero in an empty buffer
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], Free> data_;
    std::size_t size_ = 0;
};

} // namespace kx
