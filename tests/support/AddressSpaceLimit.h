#pragma once

// Allocations that fail for real: a lowered limit on the process's address space.
#include <cstddef>
#include <cstdio>

#include <sys/resource.h>

namespace kxtest {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

inline std::size_t addressSpaceInUse() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib * 1024;
}

// For its lifetime the process may map only `slack` bytes more than it has mapped now.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::size_t slack) {
        ::getrlimit(RLIMIT_AS, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = addressSpaceInUse() + slack;
        active_ = ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() {
        if (active_)
            ::setrlimit(RLIMIT_AS, &old_);
    }
    bool active() const { return active_; }

private:
    rlimit old_{};
    bool active_ = false;
};

} // namespace kxtest
