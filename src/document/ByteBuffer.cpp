#include "document/ByteBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace kx {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

class Reserve {
public:
    static constexpr std::size_t kLeast = std::size_t(4) << 20;

    void* take(std::size_t bytes, std::size_t& capacity) {
        void* unfit = nullptr;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (block_ != nullptr && bytes <= bytes_ && bytes_ - bytes <= bytes_ / 4) {
                capacity = bytes_;
                return std::exchange(block_, nullptr);
            }
            if (bytes >= kLeast)
                unfit = std::exchange(block_, nullptr);
        }
        freePictureMemory(unfit);
        return nullptr;
    }

    void give(void* p, std::size_t capacity) noexcept {
        if (capacity < kLeast) {
            freePictureMemory(p);
            return;
        }
        void* old = nullptr;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            old = std::exchange(block_, p);
            bytes_ = capacity;
        }
        freePictureMemory(old);
    }

private:
    std::mutex lock_;
    void* block_ = nullptr;
    std::size_t bytes_ = 0;
};

// Never destroyed: a picture may be freed while static objects are.
Reserve& reserve() {
    static Reserve* const r = new Reserve;
    return *r;
}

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

void* takeKeptPictureMemory(std::size_t bytes, std::size_t& capacity) {
    return reserve().take(bytes, capacity);
}

void keepPictureMemory(void* p, std::size_t capacity) noexcept {
    reserve().give(p, capacity);
}

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
    std::size_t capacity = 0;
    void* p = takeKeptPictureMemory(size, capacity);
    data_.reset(static_cast<std::uint8_t*>(p != nullptr ? p : allocatePictureMemory(size)));
}

void ByteBuffer::shrink(std::size_t size) noexcept {
    if (size >= size_)
        return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data_.get());
    const std::uintptr_t from = (start + size + page - 1) / page * page;
    const std::uintptr_t to = (start + size_) / page * page;
    if (from < to)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    size_ = size;
}

void ByteBuffer::Free::operator()(std::uint8_t* p) const noexcept {
    freePictureMemory(p);
}

} // namespace kx
