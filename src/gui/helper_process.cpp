/*
 * Passes a desktop command to a child process as one line of JSON and turns the line that comes
 * back into an ipc::Answer. The child is started at the first call and kept for later ones, with
 * its stdin and stdout on two pipes. A call checks that the child still runs, starts one if not,
 * writes the request and waits for the answer under a time limit. If either step fails, the child
 * is stopped and its pipes closed, so the next attempt begins with a new process. An empty result
 * means that no child took the call, which is different from an error answer.
 */
#include "gui/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "gui/accessibility.h"

extern char** environ;

namespace vek::gui {

namespace {

// The longest command (a 30 s input wait) with room to spare.
constexpr int kAnswerLimitMs = 60000;
// Ends in a space because the reason is appended directly, as in "... helper process ended with
// status 1 without answering".
constexpr std::string_view kHelperFailed = "background task failed: the desktop helper process ";

std::optional<std::string> helper_path() {
    // An override is returned without the X_OK test below; an empty value counts as unset.
    if (const char* env = std::getenv("VEK_GUI_HELPER"); env != nullptr && *env != '\0') return std::string(env);
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto candidate = self.parent_path() / "vekctl";
    if (access(candidate.c_str(), X_OK) != 0) return std::nullopt;
    return candidate.string();
}

class Helper {
public:
    // A helper that ends without answering is started again for the next call; a call that
    // only reads is asked once more of the new helper, one that acts never twice.
    std::optional<ipc::Answer> call(const std::string& line, bool may_repeat) {
        // Held for the whole exchange, so calls run one at a time and an answer line can only
        // belong to the request just written.
        std::lock_guard lock(mu_);
        for (int attempt = 0;; ++attempt) {
            if (!running() && !start()) return std::nullopt;
            std::string request = line + "\n";
            if (!write_all(request)) {
                auto how = stop();
                if (may_repeat && attempt == 0) continue;
                return ipc::Answer::error(std::string(kHelperFailed) + how);
            }
            if (auto answer = read_line()) return to_answer(*answer);
            // Stopping also matters after a timeout: a late answer left in the pipe would
            // otherwise be read as the answer to the next call.
            auto how = stop();
            if (may_repeat && attempt == 0) continue;
            return ipc::Answer::error(std::string(kHelperFailed) + how);
        }
    }

private:
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        // Zero means the child still runs. Any other result means it is gone or already reaped, so
        // its pid must be forgotten before the system gives it to another process.
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        close_pipes();
        pid_ = -1;
        return false;
    }

    bool start() {
        auto path = helper_path();
        if (!path) return false;
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; the copies that dup2 makes
        // on 0 and 1 stay open across exec.
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // A spawned process inherits the calling thread's signal mask and any ignored signals, so
        // both are reset here.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::string a0 = *path, a1 = "run", a2 = "-";
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        int rc = posix_spawn(&pid_, a0.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(in[0]);
        // With this copy left open, read_line() would see no end of file when the child exits and
        // would wait out the full limit.
        close(out[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            pid_ = -1;
            return false;
        }
        to_helper_ = in[1];
        from_helper_ = out[0];
        // Drops any partial line from the previous child, which would corrupt the first answer of
        // this one.
        buffer_.clear();
        return true;
    }

    // Ends the helper and says how it ended: by itself (its status or signal) or, still
    // running, because it did not answer in time.
    std::string stop() {
        std::string how = "did not answer";
        if (pid_ > 0) {
            int status = 0;
            // Asked before killing, so that a child that ended by itself is reported with its own
            // status or signal.
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == 0) {
                kill(pid_, SIGKILL);
                // Reaps the killed child so that it does not remain a zombie.
                waitpid(pid_, nullptr, 0);
            } else if (done == pid_ && WIFSIGNALED(status)) {
                how = "ended by signal " + std::to_string(WTERMSIG(status)) + " without answering";
            } else if (done == pid_ && WIFEXITED(status)) {
                how = "ended with status " + std::to_string(WEXITSTATUS(status)) + " without answering";
            }
        }
        pid_ = -1;
        close_pipes();
        return how;
    }

    void close_pipes() {
        if (to_helper_ >= 0) close(to_helper_);
        if (from_helper_ >= 0) close(from_helper_);
        // Marks both as closed, so a second call cannot close a descriptor number that has since
        // been reused.
        to_helper_ = from_helper_ = -1;
    }

    // A pipe may take only part of the data, so the loop continues from the first unwritten byte.
    bool write_all(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(to_helper_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::optional<std::string> read_line() {
        // One deadline covers the whole line, however many reads it takes: after 45 s of partial
        // data, poll gets the remaining 15000 ms.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
        char chunk[65536];
        while (true) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{from_helper_, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            ssize_t n = read(from_helper_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // Zero is end of file: the child closed its output, and an unfinished line counts as
            // no answer.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    static ipc::Answer to_answer(const std::string& line) {
        constexpr std::string_view ok = "{\"ok\":";
        // The value is cut out as text and passed on without parsing. For {"ok":[1,2]}, 12
        // characters long, the prefix takes 6 and the closing brace 1, leaving the 5 of [1,2].
        if (line.starts_with(ok) && line.ends_with("}")) return ipc::Answer::json_text(line.substr(ok.size(), line.size() - ok.size() - 1));
        try {
            auto parsed = Json::parse(line);
            if (parsed.contains("err") && parsed["err"].is_string()) return ipc::Answer::error(parsed["err"].get<std::string>());
        } catch (const std::exception&) {
        }
        return ipc::Answer::error(std::string(kHelperFailed) + "gave an answer that cannot be read");
    }

    // Guards the fields below; the private methods rely on call() already holding it.
    std::mutex mu_;
    pid_t pid_ = -1;
    int to_helper_ = -1;
    int from_helper_ = -1;
    std::string buffer_;
};

// The commands that change nothing on the desktop: asking one twice does no harm.
bool reads_only(std::string_view name) {
    // A name missing from this list counts as one that acts, so it is not repeated after a
    // failure.
    static constexpr std::string_view kReads[] = {"gui_probe",  "gui_snapshot",       "gui_describe",  "gui_apps",
                                                  "gui_thumb",  "gui_installed_apps", "gui_screenshot", "gui_wait_for"};
    return std::find(std::begin(kReads), std::end(kReads), name) != std::end(kReads);
}

Helper& helper() {
    static Helper* h = new Helper();  // lives to the end of the process; its child ends with it
    return *h;
}

}  // namespace

std::optional<ipc::Answer> forward_to_helper(const std::string& name, const Json& args) {
    if (!accessibility_shared_with_toolkit()) return std::nullopt;
    // dump() without indentation escapes newlines inside strings, so the request stays on one
    // line, as the protocol needs.
    Json line = {{"call", name}, {"args", args}};
    return helper().call(line.dump(), reads_only(name));
}

}  // namespace vek::gui
