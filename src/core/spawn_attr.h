#pragma once
// Spawn attributes for a child that starts clean: default dispositions for every catchable
// signal, an empty mask and a process group (or a whole session) of its own, so nothing of
// ours leaks into it.
#include <signal.h>
#include <spawn.h>

namespace vek {

// A session of its own also leaves the controlling terminal, so the terminal's hangup never
// reaches the child.
enum class SpawnDetach { OwnGroup, OwnSession };

class SpawnAttr {
public:
    explicit SpawnAttr(SpawnDetach detach = SpawnDetach::OwnGroup) {
        posix_spawnattr_init(&attr_);
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setsigmask(&attr_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (detach == SpawnDetach::OwnSession) {
            flags |= POSIX_SPAWN_SETSID;
        } else {
            posix_spawnattr_setpgroup(&attr_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

}  // namespace vek
