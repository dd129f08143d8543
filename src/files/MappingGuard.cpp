/*
 * Answers a SIGBUS inside a registered address range with a page of zeros and a flag. The
 * constructor claims a slot in a fixed table and publishes its range there; the signal handler,
 * installed once for the process, looks the fault address up in that table, and fileShrank reads
 * the flag back. Threads and the handler share the table through atomics alone, since a signal
 * handler must not wait on a mutex.
 */
#include "files/MappingGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kx {
namespace {

// One slot for each mapping being read at once (a batch run reads one a worker).
constexpr int kSlots = 64;

struct Slot {
    std::atomic<std::uintptr_t> start{0}, end{0};
    std::atomic<bool> shrank{false};
};

Slot slots[kSlots];
std::atomic<bool> slotTaken[kSlots];
struct sigaction previous {};
std::uintptr_t pageSize = 4096;

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        // The end is exclusive, and a slot whose end is 0 matches no address.
        if (address < slot.start.load() || address >= slot.end.load())
            continue;
        // MAP_FIXED needs a page-aligned address: with 4096-byte pages, 0x7012 becomes 0x7000.
        void* lost = reinterpret_cast<void*>(address & ~(pageSize - 1));
        if (::mmap(lost, pageSize, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
            MAP_FAILED)
            break;
        slot.shrank.store(true);
        return; // the read is tried again, and finds zeros
    }
    // Not ours: whatever handled it before us does, or the default ends the program.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous);
    });
}

} // namespace

MappingGuard::MappingGuard(const void* start, std::size_t length) {
    installHandler();
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!slotTaken[i].compare_exchange_strong(expected, true))
            continue;
        slot_ = i;
        const auto from = reinterpret_cast<std::uintptr_t>(start);
        slots[i].shrank.store(false);
        // Start goes in before end: while end is still 0 the handler skips the slot, so it never
        // matches half a range.
        slots[i].start.store(from);
        slots[i].end.store(from + length);
        return;
    }
}

MappingGuard::~MappingGuard() {
    if (slot_ < 0)
        return;
    // Cleared in the reverse order, and the slot is given up last, so that these stores cannot
    // wipe the range of its next owner.
    slots[slot_].end.store(0);
    slots[slot_].start.store(0);
    slotTaken[slot_].store(false);
}

bool MappingGuard::fileShrank() const {
    return slot_ >= 0 && slots[slot_].shrank.load();
}

} // namespace kx
