#include "document/ByteBuffer.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace kx {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

} // namespace

// The first touch of a fresh 72 MB picture then costs a few dozen page faults instead of some
// eighteen thousand.
void* allocatePictureMemory(std::size_t bytes) {
    void* p = nullptr;
    if (bytes >= 2 * kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        if (p != nullptr)
            ::madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        p = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void freePictureMemory(void* p) noexcept {
    std::free(p);
}

ByteBuffer::ByteBuffer(std::size_t size)
    : data_(static_cast<std::uint8_t*>(allocatePictureMemory(size))), size_(size) {}

void ByteBuffer::Free::operator()(std::uint8_t* p) const noexcept {
    freePictureMemory(p);
}

} // namespace kx
