// Shared test fixtures of the workspace file commands: a private temporary folder, small
// file helpers, calls through the real command surface, and a runner that drops to an
// unprivileged user in a child process so permission cases hold when tests run as root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/command_registry.h"
#include "support/calls.h"

namespace vek::test {

class TempDir {
public:
    TempDir() {
        std::string t = "/tmp/vek-files-XXXXXX";
        path_ = ::mkdtemp(t.data());
        ::chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline const CommandSurface& surface() {
    static auto s = make_command_surface();
    return *s;
}

inline ipc::Answer call(const std::string& name, Json args = Json::object()) {
    return surface().invoke_blocking(test::make_call(name, std::move(args)));
}

inline constexpr uid_t kNobody = 65534;

// Runs fn in a forked child after prepare has set the child up, and answers the text fn
// produced. Only plain bodies (no pools) run in the child: a forked child holds none of the
// parent's threads.
inline std::string in_child(const std::function<bool()>& prepare, const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "<pipe failed>";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!prepare()) ::_exit(3);
        // The child must never return into the test runner, whatever fn does.
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("<child threw: ") + e.what() + ">";
        } catch (...) {
            out = "<child threw>";
        }
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
    return out;
}

// Runs fn in a forked child as uid/gid 65534 and answers the text it produced.
inline std::string as_nobody(const std::function<std::string()>& fn) {
    return in_child(
        [] {
            return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                   ::setresuid(kNobody, kNobody, kNobody) == 0;
        },
        fn);
}

// Runs fn in a forked child whose files may not grow beyond limit bytes, with SIGXFSZ ignored
// so a write past the limit fails with EFBIG instead of ending the child; answers fn's text.
inline std::string with_file_size_limit(rlim_t limit, const std::function<std::string()>& fn) {
    return in_child(
        [limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl {limit, limit};
            return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
        },
        fn);
}

// Permission cases need root to set up files another user cannot reach.
#define VEK_SKIP_UNLESS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "permission case needs root to drop to uid 65534"

// A folder the unprivileged user can traverse.
inline void open_to_all(const std::string& path) { ::chmod(path.c_str(), 0777); }

}  // namespace vek::test
