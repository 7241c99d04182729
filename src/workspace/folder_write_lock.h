// Serialises the commands that replace files in one folder, so a writer's check that the file
// is as it was read and the rename that puts the new content in place happen with no other
// writer in between. Threads of this process queue on a lock per folder; other processes
// (a second window, vekctl) are kept out by an advisory flock on the folder's own descriptor,
// which leaves no file behind in the user's folder.
#pragma once

#include <memory>
#include <string>

#include "core/files.h"
#include "core/result.h"

namespace vek::workspace {

class FolderWriteLock {
public:
    // Waits for the folder's writers, bounded in time: a writer of another process that holds
    // the folder too long makes this fail with an error naming the folder. Taking the lock also
    // removes stale temporary files that writers of this application left in the folder.
    static Result<FolderWriteLock> acquire(const std::string& folder);

    FolderWriteLock(FolderWriteLock&&) noexcept;
    FolderWriteLock& operator=(FolderWriteLock&&) noexcept;
    ~FolderWriteLock();

    struct Slot;

private:
    FolderWriteLock(std::shared_ptr<Slot> slot, UniqueFd folder) : slot_(std::move(slot)), folder_(std::move(folder)) {}
    void release();

    std::shared_ptr<Slot> slot_;
    UniqueFd folder_;  // holds the cross-process flock until released
};

}  // namespace vek::workspace
