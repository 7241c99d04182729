// Names looked up beneath the root of an unpacked repository tree. Symbolic links are followed
// only while every hop stays inside the root, so neither one link nor a chain of them (s -> ".",
// up -> "s/..") reaches outside. Used to judge an archive's links once it is unpacked, and to
// read files of a cached copy through its root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/result.h"

namespace vek::net {

enum class BeneathOutcome {
    Inside,    // every hop stayed beneath the root
    Outside,   // a hop left the root (a ".." above it, or an absolute link)
    LinkLoop,  // more links than the kernel follows in one lookup: it can never be followed
};

struct BeneathPath {
    BeneathOutcome outcome = BeneathOutcome::Inside;
    // Inside: the name's link-free path relative to the root ("" for the root itself).
    std::string relative;
    // Inside: whether every component exists; after a missing one the rest is taken as written.
    bool exists = false;
};

// Resolves `name` (relative to the folder open as root_fd) the way the kernel would, following
// links (the last one only when follow_last), judging each hop against the root.
BeneathPath resolve_beneath(int root_fd, std::string_view name, bool follow_last);

// Opens `name` beneath the root: openat2 with RESOLVE_BENEATH, or where the kernel lacks it,
// open_beneath_by_walk. A name that leads outside fails as the kernel words EXDEV.
Result<UniqueFd> open_beneath(int root_fd, std::string_view name, int flags);

// The fallback: the name resolved with resolve_beneath, then opened one component at a time
// with O_NOFOLLOW, so no link is followed at open time whatever changed in between.
Result<UniqueFd> open_beneath_by_walk(int root_fd, std::string_view name, int flags);

// A regular file beneath the root, read whole up to max_bytes (FIFOs and devices refused, as
// "INVALID_ARGUMENT: not a file").
Result<std::string> read_file_beneath(int root_fd, std::string_view name, std::uint64_t max_bytes);

}  // namespace vek::net
