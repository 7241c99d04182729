#include "mcp/mcp_session.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_process.h"
#include "shell/runner/child_wait.h"

namespace vek::mcp {
namespace {

constexpr std::size_t kReadSize = 8192;
// How long a write may wait for a server that does not read its standard input.
constexpr auto kWriteStall = std::chrono::seconds(30);
constexpr std::size_t kGarbageShown = 200;

// Process groups of running stdio servers, killed when the application exits.
std::mutex& groups_mu() {
    static std::mutex mu;
    return mu;
}
std::set<int>& live_groups() {
    static std::set<int> groups;
    return groups;
}

void kill_all_at_exit() { mcp_kill_all_servers(); }

void register_group(int group) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(kill_all_at_exit); });
    std::lock_guard lock(groups_mu());
    live_groups().insert(group);
}

void unregister_group(int group) {
    std::lock_guard lock(groups_mu());
    live_groups().erase(group);
}

// The part of a stdio session its reader threads share.
struct StdioShared {
    pid_t pid = -1;
    UniqueFd stdin_fd;
    std::mutex write_mu;
    std::shared_ptr<RpcCore> rpc;
    std::atomic<bool> group_killed{false};

    // Kills the server's whole tree while the leader is unreaped (its id cannot be reused
    // until then).
    void kill_group() {
        if (!group_killed.exchange(true)) shell::end_process_tree(pid);
    }
};

bool write_line(StdioShared& shared, const std::string& line) {
    std::lock_guard lock(shared.write_mu);
    std::string_view rest = line;
    auto stall_end = Clock::now() + kWriteStall;
    while (!rest.empty()) {
        ssize_t n = ::write(shared.stdin_fd.get(), rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            stall_end = Clock::now() + kWriteStall;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        if (Clock::now() >= stall_end) return false;
        pollfd pfd{shared.stdin_fd.get(), POLLOUT, 0};
        ::poll(&pfd, 1, 200);
    }
    return true;
}

void deliver_json(StdioShared& shared, const Json& message) {
    auto reply = [&shared](const Json& answer) { write_line(shared, answer.dump() + "\n"); };
    if (message.is_array()) {
        for (const auto& item : message) shared.rpc->receive(item, reply);
    } else {
        shared.rpc->receive(message, reply);
    }
}

void read_stdout(std::shared_ptr<StdioShared> shared, UniqueFd fd) {
    LineSplitter lines(kMaxMessageBytes);
    std::string failure;
    auto on_line = [&](std::string&& line, bool overflowed) {
        if (!failure.empty()) return;
        if (overflowed) {
            failure = "the server sent a message larger than " + std::to_string(kMaxMessageBytes) + " bytes";
            return;
        }
        if (trim(line).empty()) return;
        Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (message.is_discarded()) {
            failure = "the server wrote a line that is not JSON-RPC: " + utf8_lossy(line.substr(0, kGarbageShown));
            return;
        }
        deliver_json(*shared, message);
    };
    char buf[kReadSize];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
        if (!failure.empty()) break;
    }
    if (failure.empty()) lines.finish(on_line);
    if (!failure.empty()) {
        shared->rpc->close(failure);
        shared->kill_group();
        return;
    }
    shared->rpc->close("the server process exited");
}

void read_stderr(UniqueFd fd, StderrSink sink, StderrEnd on_end) {
    LineSplitter lines(kMaxLogLineBytes);
    auto on_line = [&](std::string&& line, bool) { sink(utf8_lossy(line)); };
    char buf[kReadSize];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
    }
    lines.finish(on_line);
    if (on_end) on_end();
}

class StdioSession : public McpSession {
public:
    explicit StdioSession(std::shared_ptr<StdioShared> shared) : shared_(std::move(shared)) { rpc_ = shared_->rpc; }

    ~StdioSession() override {
        rpc_->close("the session was closed");
        shared_->kill_group();
        shell::reap_child(shared_->pid);
        unregister_group(shared_->pid);
    }

    bool closed() const override {
        if (rpc_->closed()) return true;
        auto exited = shell::peek_child_exit(shared_->pid, false);
        return !exited || exited->has_value();
    }

private:
    std::shared_ptr<StdioShared> shared_;
};

}  // namespace

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string&&, bool)>& on_line) {
    while (!bytes.empty()) {
        auto lf = bytes.find('\n');
        std::string_view piece = lf == std::string_view::npos ? bytes : bytes.substr(0, lf);
        has_bytes_ = true;
        std::size_t room = max_line_ > pending_.size() ? max_line_ - pending_.size() : 0;
        if (piece.size() > room) {
            pending_.append(piece.substr(0, room));
            overflowed_ = true;
        } else {
            pending_.append(piece);
        }
        if (lf == std::string_view::npos) return;
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        on_line(std::move(pending_), overflowed_);
        pending_.clear();
        overflowed_ = false;
        has_bytes_ = false;
        bytes.remove_prefix(lf + 1);
    }
}

void LineSplitter::finish(const std::function<void(std::string&&, bool)>& on_line) {
    if (!has_bytes_) return;
    on_line(std::move(pending_), overflowed_);
    pending_.clear();
    overflowed_ = false;
    has_bytes_ = false;
}

Result<McpSessionPtr> start_stdio_session(const StdioLaunch& launch, StderrSink on_stderr, StderrEnd on_end) {
    shell::ChildSpec spec;
    spec.program = launch.program;
    spec.args = launch.args;
    spec.env = launch.env;
    spec.cwd = launch.cwd.value_or("");
    spec.stdin_target = shell::StdioTarget::Pipe;
    spec.stdout_target = shell::StdioTarget::Pipe;
    spec.stderr_target = shell::StdioTarget::Pipe;
    auto child = shell::spawn_child(spec);
    if (!child) return bare_error("failed to start: " + child.error());
    register_group(child->pid);
    auto shared = std::make_shared<StdioShared>();
    shared->pid = child->pid;
    shared->stdin_fd = std::move(child->stdin_fd);
    ::fcntl(shared->stdin_fd.get(), F_SETFL, ::fcntl(shared->stdin_fd.get(), F_GETFL) | O_NONBLOCK);
    std::weak_ptr<StdioShared> weak = shared;
    shared->rpc = std::make_shared<RpcCore>([weak](const Json& message, std::int64_t) {
        auto self = weak.lock();
        return self && write_line(*self, message.dump() + "\n");
    });
    auto session = std::make_shared<StdioSession>(shared);
    std::thread(read_stderr, std::move(child->stderr_fd), std::move(on_stderr), std::move(on_end)).detach();
    std::thread(read_stdout, shared, std::move(child->stdout_fd)).detach();
    return McpSessionPtr(session);
}

void mcp_kill_all_servers() {
    std::lock_guard lock(groups_mu());
    for (int group : live_groups()) shell::end_process_tree(group);
}

std::vector<int> mcp_live_server_groups() {
    std::lock_guard lock(groups_mu());
    return {live_groups().begin(), live_groups().end()};
}

}  // namespace vek::mcp
