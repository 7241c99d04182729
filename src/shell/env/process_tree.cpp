#include "shell/env/process_tree.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/job_thread.h"

namespace vek::shell {
namespace {

// Orphans that end on their own are reaped at the next sweep: their SIGCHLD belongs to GLib's
// child watch, which keeps the signal's handler, so the reaper looks at this pace instead.
constexpr auto kSweepInterval = std::chrono::seconds(2);
// A tree that keeps forking new members while it is being stopped is chased this many times.
constexpr int kStopRounds = 16;
// An environment longer than this is not searched for the owner mark.
constexpr std::size_t kMaxEnvironBytes = 1 << 20;
// Random bytes of an instance: beyond guessing, and unlike any other instance's.
constexpr std::size_t kInstanceBytes = 16;

// One line of /proc/<pid>/stat, the fields a tree is made of.
struct ProcEntry {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t pgid = 0;
    pid_t sid = 0;
    unsigned long long start_time = 0;  // with the pid, names one process for good
};

std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buf[4096];
    while (text.size() < limit) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<ProcEntry> read_entry(pid_t pid) {
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!text) return std::nullopt;
    // The command name may hold blanks and parentheses; the fields start after its last ')'.
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcEntry e;
    e.pid = pid;
    int ppid = 0, pgid = 0, sid = 0;
    unsigned long long start = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice num_threads itrealvalue starttime
    if (std::sscanf(text->c_str() + close + 1,
                    " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &e.state, &ppid,
                    &pgid, &sid, &start) != 5) {
        return std::nullopt;
    }
    e.ppid = ppid;
    e.pgid = pgid;
    e.sid = sid;
    e.start_time = start;
    return e;
}

std::vector<ProcEntry> read_all_entries() {
    std::vector<ProcEntry> all;
    DirHandle proc(::opendir("/proc"));
    if (!proc) return all;
    while (const dirent* d = ::readdir(proc.get())) {
        auto pid = parse_pid(d->d_name);
        if (!pid) continue;
        if (auto e = read_entry(*pid)) all.push_back(*e);
    }
    return all;
}

std::optional<OwnerMark> owner_mark_of(pid_t pid) {
    auto environ_text = read_small_file("/proc/" + std::to_string(pid) + "/environ", kMaxEnvironBytes);
    if (!environ_text) return std::nullopt;
    std::string_view rest = *environ_text;
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        std::string_view entry = rest.substr(0, nul);
        if (auto mark = parse_owner_mark(entry)) return mark;
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return std::nullopt;
}

// The children whose own waiters reap them, and the lock that keeps a sweep from judging a
// child between its start and its noting.
struct DirectChildren {
    std::shared_mutex noting;  // shared: a start in progress; exclusive: a sweep deciding
    std::mutex mu;
    std::set<pid_t> pids;
};

DirectChildren& direct_children() {
    // Never destroyed: spawns and waits may still run while the process exits.
    static auto* children = new DirectChildren;  // NOLINT
    return *children;
}

bool is_direct_child(pid_t pid) {
    auto& d = direct_children();
    std::lock_guard lock(d.mu);
    return d.pids.count(pid) != 0;
}

std::vector<pid_t> direct_child_list() {
    auto& d = direct_children();
    std::lock_guard lock(d.mu);
    return {d.pids.begin(), d.pids.end()};
}

struct Self {
    pid_t pid = ::getpid();
    pid_t sid = ::getsid(0);
};

// A child of ours that another process started: an orphan the subreaper took in. Children
// that share our session were started by libraries (GLib, WebKit) that reap their own.
bool adopted(const ProcEntry& e, const Self& self) {
    return e.ppid == self.pid && e.sid != self.sid && !is_direct_child(e.pid);
}

// Orphans are adopted by the main thread (the kernel hands them to the first living thread
// of the subreaper): its children file lists them without a walk through every process.
std::vector<pid_t> main_thread_children(const Self& self) {
    std::string path = "/proc/" + std::to_string(self.pid) + "/task/" + std::to_string(self.pid) + "/children";
    std::vector<pid_t> out;
    auto text = read_small_file(path, kMaxEnvironBytes);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto blank = rest.find(' ');
        if (auto pid = parse_pid(rest.substr(0, blank))) out.push_back(*pid);
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    return out;
}

// The roots' sessions and groups, and every descendant of any of them. Nothing of our own
// session is ever a member, whatever the roots say.
std::set<pid_t> tree_members(const std::vector<ProcEntry>& all, const std::set<pid_t>& roots, const Self& self) {
    std::multimap<pid_t, pid_t> children_of;
    for (const auto& e : all) children_of.emplace(e.ppid, e.pid);
    std::vector<pid_t> pending(roots.begin(), roots.end());
    for (const auto& e : all) {
        if (roots.count(e.sid) || roots.count(e.pgid)) pending.push_back(e.pid);
    }
    std::set<pid_t> members;
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        if (pid == self.pid || !members.insert(pid).second) continue;
        auto [first, last] = children_of.equal_range(pid);
        for (auto it = first; it != last; ++it) pending.push_back(it->second);
    }
    std::set<pid_t> same_session;
    for (const auto& e : all) {
        if (e.sid == self.sid) same_session.insert(e.pid);
    }
    std::erase_if(members, [&](pid_t pid) { return same_session.count(pid) != 0; });
    return members;
}

// A pidfd for the process the entry describes, or an invalid one when that process is gone (its
// id may name another by now).
UniqueFd pin(const ProcEntry& e) {
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0)));
    if (!fd.valid()) return fd;
    auto now = read_entry(e.pid);
    if (!now || now->start_time != e.start_time) return UniqueFd();
    return fd;
}

bool owned_by(pid_t pid, uid_t uid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == uid;
}

void send(const UniqueFd& pidfd, int sig) { (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0); }

class Reaper {
public:
    void start() {
        std::call_once(started_, [this] { std::thread([this] { loop(); }).detach(); });
    }
    void wake() {
        {
            std::lock_guard lock(mu_);
            woken_ = true;
        }
        cv_.notify_one();
    }

private:
    void loop() {
        name_current_thread("vek-reaper");
        for (;;) {
            {
                std::unique_lock lock(mu_);
                cv_.wait_for(lock, kSweepInterval, [this] { return woken_; });
                woken_ = false;
            }
            sweep();
        }
    }

    // Reaps the adopted orphans that have ended. Our own children stay for their waiters.
    static void sweep() {
        Self self;
        std::vector<ProcEntry> zombies;
        for (pid_t pid : main_thread_children(self)) {
            if (auto e = read_entry(pid); e && e->state == 'Z') zombies.push_back(*e);
        }
        std::unique_lock deciding(direct_children().noting);
        for (const auto& e : zombies) {
            if (!adopted(e, self)) continue;
            int status = 0;
            (void)::waitpid(e.pid, &status, WNOHANG);
        }
    }

    std::once_flag started_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;
};

Reaper& reaper() {
    static auto* r = new Reaper;  // NOLINT: its thread outlives every static destructor
    return *r;
}

using RootChooser = std::function<std::set<pid_t>(const std::vector<ProcEntry>&, const Self&)>;

// Stops every member the roots give, round after round until no new living member turns up,
// then kills them all.
void end_trees(const RootChooser& choose_roots) {
    Self self;
    std::map<pid_t, UniqueFd> stopped;
    for (int round = 0; round < kStopRounds; ++round) {
        auto all = read_all_entries();
        std::map<pid_t, const ProcEntry*> by_pid;
        for (const auto& e : all) by_pid[e.pid] = &e;
        // Only children of ours lead a tree: an id whose child was reaped meanwhile may name a
        // stranger now, and a stranger's tree is not ours to end.
        auto roots = choose_roots(all, self);
        std::erase_if(roots, [&](pid_t pid) { return !by_pid.count(pid) || by_pid[pid]->ppid != self.pid; });
        bool living_added = false;
        for (pid_t pid : tree_members(all, roots, self)) {
            if (stopped.count(pid) || !by_pid.count(pid)) continue;
            const ProcEntry& e = *by_pid[pid];
            UniqueFd fd = pin(e);
            if (!fd.valid()) continue;
            send(fd, SIGSTOP);
            living_added = living_added || e.state != 'Z';
            stopped.emplace(pid, std::move(fd));
        }
        // Zombies cannot fork: a round that stopped no living process found the whole tree.
        if (!living_added) break;
    }
    for (const auto& [pid, fd] : stopped) send(fd, SIGKILL);
    if (!stopped.empty()) reaper().wake();
}

std::set<pid_t> adopted_marked(const std::vector<ProcEntry>& all, const Self& self,
                               const std::function<bool(const OwnerMark&)>& wanted) {
    std::set<pid_t> out;
    for (const auto& e : all) {
        if (e.state == 'Z' || !adopted(e, self)) continue;
        auto mark = owner_mark_of(e.pid);
        if (mark && mark->application == self.pid && mark->instance == process_instance() && wanted(*mark)) {
            out.insert(e.pid);
        }
    }
    return out;
}

// Once the leader has ended, every living member of its tree hangs below an orphan we adopted
// that is a member itself (in the leader's session or group, or marked as its). Without one
// there is nothing to end and the walk through every process is saved: the usual end of a run.
bool nothing_left_of(pid_t leader) {
    // Without the subreaper the orphans went to another process: only the walk finds them.
    int subreaper = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) != 0 || subreaper == 0) return false;
    auto leader_entry = read_entry(leader);
    if (!leader_entry || leader_entry->state != 'Z') return false;
    Self self;
    for (pid_t pid : main_thread_children(self)) {
        auto e = read_entry(pid);
        if (!e || e->state == 'Z') continue;
        if (e->sid == leader || e->pgid == leader) return false;
        if (!adopted(*e, self)) continue;
        auto mark = owner_mark_of(pid);
        if (mark && mark->application == self.pid && mark->instance == process_instance() && mark->leader == leader) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<OwnerMark> parse_owner_mark(std::string_view entry) {
    if (entry.size() <= kOwnerMarkName.size() || entry.substr(0, kOwnerMarkName.size()) != kOwnerMarkName ||
        entry[kOwnerMarkName.size()] != '=') {
        return std::nullopt;
    }
    std::string_view value = entry.substr(kOwnerMarkName.size() + 1);
    auto first = value.find('/');
    auto last = value.rfind('/');
    if (first == std::string_view::npos) return std::nullopt;
    auto application = parse_pid(value.substr(0, first));
    std::string_view instance = first == last ? std::string_view() : value.substr(first + 1, last - first - 1);
    // The leader's digits are written zero-padded by the child itself.
    std::string_view leader_text = value.substr(last + 1);
    while (leader_text.size() > 1 && leader_text.front() == '0') leader_text.remove_prefix(1);
    auto leader = parse_pid(leader_text);
    if (!application || !leader) return std::nullopt;
    return OwnerMark{*application, std::string(instance), *leader};
}

const std::string& process_instance() {
    static const std::string instance = [] {
        unsigned char bytes[kInstanceBytes] = {};
        std::size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
            if (n < 0 && errno == EINTR) continue;
            // Without the kernel's randomness no mark could be told from a guess: give up.
            if (n <= 0) std::abort();
            got += static_cast<std::size_t>(n);
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned char b : bytes) {
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
        return text;
    }();
    return instance;
}

void adopt_orphaned_descendants() {
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    reaper().start();
}

void end_process_tree(pid_t leader) {
    if (leader <= 0 || nothing_left_of(leader)) return;
    end_trees([leader](const std::vector<ProcEntry>& all, const Self& self) {
        auto roots = adopted_marked(all, self, [leader](const OwnerMark& m) { return m.leader == leader; });
        roots.insert(leader);
        return roots;
    });
}

void end_all_process_trees() {
    end_trees([](const std::vector<ProcEntry>& all, const Self& self) {
        auto roots = adopted_marked(all, self, [](const OwnerMark&) { return true; });
        for (pid_t pid : direct_child_list()) roots.insert(pid);
        return roots;
    });
}

void end_marked_processes(std::string_view instance) {
    if (instance.empty()) return;
    const pid_t self = ::getpid();
    const uid_t uid = ::getuid();
    std::map<pid_t, UniqueFd> stopped;
    std::set<pid_t> groups;
    for (int round = 0; round < kStopRounds; ++round) {
        bool living_added = false;
        for (const auto& e : read_all_entries()) {
            if (e.pid == self || e.state == 'Z' || stopped.count(e.pid) || !owned_by(e.pid, uid)) continue;
            auto mark = owner_mark_of(e.pid);
            if (!mark || mark->instance != instance) continue;
            UniqueFd fd = pin(e);
            if (!fd.valid()) continue;
            send(fd, SIGSTOP);
            // Its group holds what it started without the mark (a program that cleared its
            // environment); the stopped leader keeps the group's id from naming another.
            if (e.pgid == e.pid && groups.insert(e.pgid).second) (void)::kill(-e.pgid, SIGSTOP);
            stopped.emplace(e.pid, std::move(fd));
            living_added = true;
        }
        if (!living_added) break;
    }
    for (pid_t group : groups) (void)::kill(-group, SIGKILL);
    for (const auto& [pid, fd] : stopped) send(fd, SIGKILL);
}

DirectChildNoting::DirectChildNoting() { direct_children().noting.lock_shared(); }

DirectChildNoting::~DirectChildNoting() { direct_children().noting.unlock_shared(); }

void DirectChildNoting::note(pid_t pid) {
    auto& d = direct_children();
    std::lock_guard lock(d.mu);
    d.pids.insert(pid);
}

void forget_direct_child(pid_t pid) {
    auto& d = direct_children();
    std::lock_guard lock(d.mu);
    d.pids.erase(pid);
}

}  // namespace vek::shell
