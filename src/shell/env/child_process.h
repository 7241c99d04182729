// Starting child programs the way every child of the application starts: default signal
// dispositions, an empty signal mask, its own session and process group, no descriptor but the
// three standard ones, a parent-death signal and the owner mark of its tree (process_tree.h).
// run_captured waits for a short-lived program and keeps its output.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/files.h"
#include "core/result.h"
#include "shell/env/process_tree.h"
#include "shell/sandbox/landlock.h"

namespace vek::shell {

// What a child's standard stream is connected to.
enum class StdioTarget { Null, Pipe };

struct ChildSpec {
    std::string program;                 // a path; no PATH lookup is done here
    std::vector<std::string> args;       // without argv[0]
    // Complete environment as NAME=value; absent means the application's own environment.
    std::optional<std::vector<std::string>> env;
    std::string cwd;                     // empty: inherited
    StdioTarget stdin_target = StdioTarget::Null;
    StdioTarget stdout_target = StdioTarget::Null;
    StdioTarget stderr_target = StdioTarget::Null;
    // The Landlock ruleset the child restricts itself to just before exec; null: unconfined.
    SandboxRulesetPtr sandbox;
};

struct Child {
    pid_t pid = -1;
    UniqueFd stdin_fd;   // write end, when piped
    UniqueFd stdout_fd;  // read end, when piped
    UniqueFd stderr_fd;
};

// The start of the error of a child that could not restrict itself to its ruleset; it ended
// without running the program.
inline constexpr std::string_view kSandboxNotApplied = "the sandbox could not be applied";

// Starts the child. The error is the OS text, or kSandboxNotApplied and the OS text.
Result<Child> spawn_child(const ChildSpec& spec);

enum class ExitKind { Exited, Signaled };

struct ExitStatus {
    ExitKind kind = ExitKind::Exited;
    int code = 0;  // exit status, or the signal number
};

// Blocks until the child ends and reaps it; EINTR is retried. The error is the OS text. Every
// reaping of a child started here goes through wait_child or reap_child (child_wait.h), so
// the sweep of adopted orphans learns that its id is no longer ours.
Result<ExitStatus> wait_child(pid_t pid);

struct CapturedRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a program to completion with stdout and stderr captured.
Result<CapturedRun> run_captured(ChildSpec spec);

struct CaptureLimits {
    std::chrono::milliseconds time_limit;
    std::size_t max_bytes_per_stream;
};

inline constexpr std::string_view kCaptureTimedOut = "the program did not finish within its time limit";

// As run_captured, for programs that cannot be trusted to end or to stop writing: a stream
// that reaches its byte limit is closed (the writer then gets SIGPIPE), and a child still
// running at the time limit has its whole tree killed and the call fails with
// kCaptureTimedOut.
Result<CapturedRun> run_captured_bounded(ChildSpec spec, const CaptureLimits& limits);

// Starts a program on a terminal: a new session whose controlling terminal is the slave at
// slave_path, opened as the standard streams. `env` is the complete environment. Confined
// to `sandbox` when one is given, as spawn_child.
Result<pid_t> spawn_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& cwd,
                                const std::string& slave_path, const SandboxRulesetPtr& sandbox = nullptr);

// The application's environment as NAME=value entries, with overrides applied in order.
std::vector<std::string> current_environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace vek::shell
