// One timed mutex per folder (keyed by its device and inode, so every spelling of a folder
// shares it) plus a flock on the folder's descriptor for other processes. The flock is tried
// without blocking and retried until the deadline, so a stuck peer cannot hold a call forever.
#include "workspace/folder_write_lock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/native_error.h"
#include "core/paths.h"

namespace vek::workspace {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWaitForWriters = std::chrono::seconds(10);
constexpr auto kPeerRetryPause = std::chrono::microseconds(500);
// Temporary files are swept at most this often per folder, and only once they are this old
// and no writer holds them: a write in progress keeps its temporary file locked.
constexpr auto kSweepEvery = std::chrono::minutes(1);
constexpr std::time_t kStaleAfterSeconds = 10 * 60;
constexpr std::size_t kSlotsBeforePrune = 4096;

constexpr std::string_view kTempPrefix = ".vek-tmp-";
constexpr std::size_t kTempSuffixDigits = 16;

}  // namespace

struct FolderWriteLock::Slot {
    std::timed_mutex writers;
    // Read and written only by the holder of `writers`. The folder's name is kept too: a
    // removed folder's inode can come back as another folder's.
    Clock::time_point last_sweep{};
    std::string swept_folder;
    bool swept = false;
};

namespace {

struct FolderKey {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderKey&) const = default;
};

class SlotRegistry {
public:
    std::shared_ptr<FolderWriteLock::Slot> slot_for(FolderKey key) {
        std::lock_guard lock(mutex_);
        auto& slot = slots_[key];
        if (!slot) {
            prune_idle();
            slot = std::make_shared<FolderWriteLock::Slot>();
        }
        return slot;
    }

private:
    // Forgets the folders nobody is writing to once there are many, so the table stays small.
    void prune_idle() {
        if (slots_.size() < kSlotsBeforePrune) return;
        std::erase_if(slots_, [](const auto& entry) { return entry.second && entry.second.use_count() == 1; });
    }

    std::mutex mutex_;
    std::map<FolderKey, std::shared_ptr<FolderWriteLock::Slot>> slots_;
};

SlotRegistry& registry() {
    static SlotRegistry instance;
    return instance;
}

NativeError busy_error(const std::string& folder) {
    return native_error(NativeErrorKind::Timeout, "another write into " + display_path(folder) +
                                                      " is still running; try again when it has finished");
}

bool is_our_temp_name(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + kTempSuffixDigits) return false;
    for (char c : name.substr(kTempPrefix.size())) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

// Removes one temporary file when it is old and no writer holds it. The descriptor opened for
// the lock must still be the file at that name, or a new file of the same name could go.
void remove_if_abandoned(int folder_fd, const char* name, std::time_t now) {
    struct stat st {};
    if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (now - st.st_mtim.tv_sec < kStaleAfterSeconds) return;
    UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || held.st_ino != st.st_ino || held.st_dev != st.st_dev) return;
    ::unlinkat(folder_fd, name, 0);
}

void sweep_stale_temps(int folder_fd) {
    int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DirHandle dir(::fdopendir(listing_fd));
    if (!dir) {
        ::close(listing_fd);
        return;
    }
    std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (is_our_temp_name(entry->d_name)) remove_if_abandoned(folder_fd, entry->d_name, now);
    }
}

void sweep_when_due(FolderWriteLock::Slot& slot, int folder_fd, const std::string& folder) {
    auto now = Clock::now();
    if (slot.swept && slot.swept_folder == folder && now - slot.last_sweep < kSweepEvery) return;
    slot.swept = true;
    slot.last_sweep = now;
    slot.swept_folder = folder;
    sweep_stale_temps(folder_fd);
}

// Waits for other processes' writers. File systems without flock support leave only the
// lock inside this process.
bool lock_against_peers(int folder_fd, Clock::time_point deadline) {
    for (;;) {
        if (::flock(folder_fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPeerRetryPause);
    }
}

}  // namespace

Result<FolderWriteLock> FolderWriteLock::acquire(const std::string& folder) {
    auto deadline = Clock::now() + kWaitForWriters;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    bool known = fd.valid() ? ::fstat(fd.get(), &st) == 0 : ::stat(folder.c_str(), &st) == 0;
    // A folder that cannot be found cannot be written either: the write itself says why.
    if (!known) return FolderWriteLock(nullptr, UniqueFd());
    auto slot = registry().slot_for({st.st_dev, st.st_ino});
    if (!slot->writers.try_lock_until(deadline)) return busy_error(folder);
    FolderWriteLock lock(std::move(slot), std::move(fd));
    if (!lock.folder_.valid()) return lock;
    if (!lock_against_peers(lock.folder_.get(), deadline)) return busy_error(folder);
    sweep_when_due(*lock.slot_, lock.folder_.get(), folder);
    return lock;
}

FolderWriteLock::FolderWriteLock(FolderWriteLock&& other) noexcept
    : slot_(std::move(other.slot_)), folder_(std::move(other.folder_)) {}

FolderWriteLock& FolderWriteLock::operator=(FolderWriteLock&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::move(other.slot_);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

FolderWriteLock::~FolderWriteLock() { release(); }

void FolderWriteLock::release() {
    // Closing the descriptor drops the flock; the folder's in-process lock goes after it, so a
    // thread of ours never finds the folder free while our own flock still stands.
    folder_.reset();
    if (slot_) {
        slot_->writers.unlock();
        slot_.reset();
    }
}

}  // namespace vek::workspace
