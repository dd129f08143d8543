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

// Blocks of this size or more are mapped on their own.
constexpr std::size_t kMapped = std::size_t(1) << 20;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

thread_local bool smallPagesHere = false;

// `bytes` mapped from a huge page's boundary, offered to the kernel as huge pages.
void* mapHuge(std::size_t bytes) {
    const std::size_t mapped = bytes + kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (begin + kHugePage - 1) / kHugePage * kHugePage;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t end = (start + bytes + page - 1) / page * page;
    if (start > begin)
        ::munmap(p, start - begin);
    if (begin + mapped > end)
        ::munmap(reinterpret_cast<void*>(end), begin + mapped - end);
    ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

class Reserve {
public:
    static constexpr std::size_t kLeast = std::size_t(4) << 20;

    void* take(std::size_t bytes, std::size_t& capacity) {
        void* unfit = nullptr;
        std::size_t unfitBytes = 0;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (block_ != nullptr && bytes <= bytes_ && bytes_ - bytes <= bytes_ / 4) {
                capacity = bytes_;
                return std::exchange(block_, nullptr);
            }
            if (bytes >= kLeast) {
                unfit = std::exchange(block_, nullptr);
                unfitBytes = bytes_;
            }
        }
        freePictureMemory(unfit, unfitBytes);
        return nullptr;
    }

    void give(void* p, std::size_t capacity) noexcept {
        if (capacity < kLeast) {
            freePictureMemory(p, capacity);
            return;
        }
        void* old = nullptr;
        std::size_t oldBytes = 0;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            old = std::exchange(block_, p);
            oldBytes = std::exchange(bytes_, capacity);
        }
        freePictureMemory(old, oldBytes);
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

SmallPages::SmallPages() : outer_(std::exchange(smallPagesHere, true)) {}

SmallPages::~SmallPages() {
    smallPagesHere = outer_;
}

// Large blocks take huge pages: a 72 MB picture then takes a few dozen faults instead of some
// eighteen thousand, and is worked through faster. But a fresh huge page's first touch has cost
// from a tenth of the small pages' to five times as much, as the kernel finds and clears 2 MB at
// a time; where a caller waits while the block is first written (SmallPages), small pages cost
// the same every time. A large block is mapped on its own, so that freeing it gives its pages
// and address space back at once, whatever the heap holds.
void* allocatePictureMemory(std::size_t bytes) {
    void* p = nullptr;
    if (bytes >= 2 * kHugePage && !smallPagesHere)
        p = mapHuge(bytes);
    else if (bytes >= kMapped)
        p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    else
        p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr || p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void freePictureMemory(void* p, std::size_t bytes) noexcept {
    if (p == nullptr)
        return;
    if (bytes >= kMapped)
        ::munmap(p, bytes);
    else
        std::free(p);
}

void* takeKeptPictureMemory(std::size_t bytes, std::size_t& capacity) {
    return reserve().take(bytes, capacity);
}

void keepPictureMemory(void* p, std::size_t capacity) noexcept {
    reserve().give(p, capacity);
}

void* takePictureMemory(std::size_t bytes, std::size_t& capacity) {
    if (void* kept = takeKeptPictureMemory(bytes, capacity))
        return kept;
    void* fresh = allocatePictureMemory(bytes);
    capacity = bytes;
    return fresh;
}

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
    std::size_t capacity = 0;
    void* p = takePictureMemory(size, capacity);
    data_ = std::unique_ptr<std::uint8_t[], Free>(static_cast<std::uint8_t*>(p), Free{capacity});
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
    keepPictureMemory(p, capacity);
}

} // namespace kx
