#include "document/ByteBuffer.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace kx {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

} // namespace

// Large buffers are aligned to huge pages and offered to the kernel as such: the first touch of a
// fresh 72 MB picture then costs a few dozen page faults instead of some eighteen thousand.
ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
    if (size >= 2 * kHugePage) {
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (p == nullptr)
            throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);
        data_.reset(static_cast<std::uint8_t*>(p));
    } else {
        void* p = std::malloc(size == 0 ? 1 : size);
        if (p == nullptr)
            throw std::bad_alloc();
        data_.reset(static_cast<std::uint8_t*>(p));
    }
}

void ByteBuffer::Free::operator()(std::uint8_t* p) const noexcept {
    std::free(p);
}

} // namespace kx
