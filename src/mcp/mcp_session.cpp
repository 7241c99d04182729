/*
 * Runs MCP servers as child processes and exchanges JSON-RPC messages with them, one per line over
 * the standard streams. start_stdio_session spawns the child, records its process group and starts
 * two detached threads: one turns standard output into messages for the peer, the other passes
 * standard error to the log sink. Outgoing messages take the opposite way, from the peer's sender
 * through write_line into the child's standard input. The session and the output reader own
 * StdioShared together, while the sender refers to it weakly. Releasing the session closes the
 * peer, then kills the process tree and reaps the child.
 */
#include "mcp/mcp_session.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

rpc::Message cancel_params(std::int64_t id) {
    rpc::Message params;
    params["requestId"] = id;
    params["reason"] = "the client gave the request up";
    return params;
}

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
    // Set after the struct is built, because the peer's sender needs a weak pointer to it, and
    // before the reader threads start, since they use it without a check.
    rpc::PeerPtr rpc;
    std::atomic<bool> group_killed{false};

    // Kills the server's whole tree while the leader is unreaped (its id cannot be reused
    // until then).
    void kill_group() {
        // The output reader and the session's destructor can both get here; exchange lets the
        // first caller kill and makes a later call do nothing.
        if (!group_killed.exchange(true)) shell::end_process_tree(pid);
    }
};

// Returns true once the whole line is in the pipe. The mutex is held across partial writes, so
// lines from two threads cannot mix. The limit measures time without progress, not total time: a
// server that takes some bytes every 20 seconds keeps moving the 30-second deadline, however long
// the line is.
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

// A line that is not a JSON-RPC message (a stray print of the server) is noted and skipped:
// only a broken stream ends the session.
void note_skipped_line(const std::string& line, const std::string& why) {
    // The cut at 200 bytes may fall inside a UTF-8 character, so the text is repaired after
    // cutting, not before.
    std::string text = "[vek-agent] skipped a line of an MCP server's output (" + why + "): " +
                       utf8_lossy(line.substr(0, kGarbageShown)) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void deliver_line(StdioShared& shared, const std::string& line) {
    rpc::Message message = rpc::Message::parse(line, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        note_skipped_line(line, "not JSON");
        return;
    }
    std::optional<std::string> refused;
    // Only the first refusal is kept, so a batch gives at most one note, yet the items after a
    // refused one are still delivered.
    auto one = [&](const rpc::Message& item) {
        if (auto taken = shared.rpc->receive(item); !taken && !refused) refused = taken.error();
    };
    if (message.is_array()) {
        for (const auto& item : message) one(item);
    } else {
        one(message);
    }
    if (refused) note_skipped_line(line, *refused);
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
        deliver_line(*shared, line);
    };
    char buf[kReadSize];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
        if (!failure.empty()) break;
    }
    // A last message without a line feed still counts and is delivered before the peer is closed.
    // It can also set the failure, which is why that is tested again below.
    if (failure.empty()) lines.finish(on_line);
    if (!failure.empty()) {
        shared->rpc->close(failure);
        shared->kill_group();
        return;
    }
    shared->rpc->close("the server process exited");
}

// The overflow flag is ignored here: a line that is too long reaches the sink cut to
// kMaxLogLineBytes. The end callback runs after the last line, once no process holds the pipe's
// write end any more or a read fails.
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

    // The kill comes before the reaping: reaping gives the process id back to the system, and the
    // kill still needs it.
    ~StdioSession() override {
        rpc_->close("the session was closed");
        shared_->kill_group();
        shell::reap_child(shared_->pid);
        unregister_group(shared_->pid);
    }

    // The child is looked at as well as the peer, so an exit shows before the reader thread has
    // noticed it. A failed look counts as closed.
    bool closed() const override {
        if (rpc_->closed()) return true;
        auto exited = shell::peek_child_exit(shared_->pid, false);
        return !exited || exited->has_value();
    }

private:
    std::shared_ptr<StdioShared> shared_;
};

}  // namespace

rpc::PeerPtr make_mcp_peer(rpc::Peer::Sender sender) {
    rpc::Handlers handlers;
    handlers.on_request = [](const std::string& method, const rpc::Message&) {
        if (method == "ping") return rpc::Answer::success(rpc::Message::object());
        return rpc::Answer::failure(rpc::kMethodNotFound, "Method not found");
    };
    rpc::Wording wording;
    wording.closed_prefix = "connection closed: ";
    // An error with code -32601 and message "no tool" reads "Mcp error: -32601: no tool"; one that
    // is not an object reads "Mcp error: unknown: ".
    wording.error_text = [](const rpc::Message& error) {
        std::string code = "unknown";
        std::string text;
        if (error.is_object()) {
            auto c = error.find("code");
            if (c != error.end() && c->is_number()) code = c->dump();
            auto m = error.find("message");
            if (m != error.end() && m->is_string()) text = m->get<std::string>();
        }
        return "Mcp error: " + code + ": " + text;
    };
    auto peer = std::make_shared<rpc::Peer>(std::move(sender), std::move(handlers), std::move(wording));
    // A request given up is cancelled at the server, so it can stop the work.
    std::weak_ptr<rpc::Peer> weak = peer;
    // The hook is stored in the peer itself, so an owning pointer in it would form a cycle and the
    // peer would never be freed.
    peer->set_abandon_hook([weak](std::int64_t id) {
        if (auto self = weak.lock()) (void)self->notify("notifications/cancelled", cancel_params(id));
    });
    return peer;
}

// Pieces gather in pending_ across calls until a line feed comes: "ab\r\ncd" reports "ab" and
// keeps "cd" for the next call. With a limit of 4, "abcdef\n" reports "abcd" with the overflow
// flag, and the next line starts with the flag cleared.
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
    // The write end becomes non-blocking, so a full pipe gives EAGAIN and write_line can apply its
    // stall limit instead of hanging in write.
    shared->stdin_fd = std::move(child->stdin_fd);
    ::fcntl(shared->stdin_fd.get(), F_SETFL, ::fcntl(shared->stdin_fd.get(), F_GETFL) | O_NONBLOCK);
    // Weak because StdioShared owns the peer and the peer owns this sender; a strong pointer would
    // close the circle.
    std::weak_ptr<StdioShared> weak = shared;
    shared->rpc = make_mcp_peer([weak](const rpc::Message& message, std::int64_t) -> Result<void> {
        auto self = weak.lock();
        if (self && write_line(*self, json_dump(message) + "\n")) return {};
        return bare_error("connection closed: the message could not be sent");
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
