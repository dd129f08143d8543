#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace kx {

// What a snapshot file holds, told apart by content: its size and the XXH3-64 hash of its bytes.
// The recovery record names each snapshot it counts by this, so a file of another branch, a
// swapped or a damaged one is never taken for the step it replaced.
struct SnapshotId {
    std::int64_t size = 0;
    std::uint64_t hash = 0;

    bool operator==(const SnapshotId&) const = default;
};

// XXH3-64 over bytes given in pieces, as a writer hands them out.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void add(const void* data, std::size_t bytes);
    SnapshotId id() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::int64_t size_ = 0;
};

// Reads the file open as `fd` from where it stands to its end, handing each piece to `piece`;
// the errno of a failed read (0 when it read to the end).
int readPieces(int fd, const std::function<void(const char* data, std::size_t bytes)>& piece);

// The id of the file at `path`, read whole, when it is one of this user's own snapshot files:
// a regular file (never through a link) owned by the effective user, with no other link and
// writable by nobody else. Nothing for any other file or one that cannot be read.
std::optional<SnapshotId> identifyOwnFile(const QString& path);

// The same judgement of a file open as `fd`.
bool isOwnOpenFile(int fd);

// Whether `path` is such a file of the user's own (lstat only; reads nothing).
bool isOwnRegularFile(const QString& path);

} // namespace kx
