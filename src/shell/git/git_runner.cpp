#include "shell/git/git_runner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"
#include "shell/runner/child_wait.h"
#include "shell/runner/foreground_wait.h"
#include "shell/runner/output_readers.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 19> kAllowedSubcommands = {
    "status", "branch", "rev-parse", "symbolic-ref", "show",     "diff",  "log",  "remote", "ls-files", "for-each-ref",
    "rev-list", "add",  "commit",    "checkout",     "switch",   "push",  "pull", "fetch",  "stash"};

// Options that pick the program git runs on the other side, or a file git writes to.
constexpr std::array<std::string_view, 5> kRefusedLongOptions = {"--exec", "--exec-path", "--upload-pack",
                                                                 "--receive-pack", "--output"};
// git accepts any unambiguous abbreviation of a long option ("--rece=x" is --receive-pack):
// a prefix of a refused option is refused too once it names at least one letter.
constexpr std::size_t kShortestAbbreviation = 3;

constexpr std::string_view kGitNotFound = "git is not installed or not on PATH";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<std::string> inherited_path() {
    const char* p = std::getenv("PATH");
    return p ? std::optional<std::string>(p) : std::nullopt;
}

}  // namespace

bool git_subcommand_allowed(std::string_view subcommand) {
    return std::find(kAllowedSubcommands.begin(), kAllowedSubcommands.end(), subcommand) != kAllowedSubcommands.end();
}

bool git_argument_refused(std::string_view argument) {
    if (argument == "--exec" || starts_with(argument, "--exec=")) return true;
    for (std::string_view prefix : {"--exec-path", "--upload-pack", "--receive-pack"}) {
        if (starts_with(argument, prefix)) return true;
    }
    if (argument == "--output" || starts_with(argument, "--output=")) return true;
    auto name = argument.substr(0, argument.find('='));
    if (name.size() < kShortestAbbreviation || !starts_with(name, "--")) return false;
    return std::any_of(kRefusedLongOptions.begin(), kRefusedLongOptions.end(),
                       [&](std::string_view option) { return starts_with(option, name); });
}

std::uint64_t clamp_git_timeout(const std::optional<std::uint64_t>& timeout_ms) {
    if (!timeout_ms) return kGitTimeoutDefaultMs;
    return std::clamp(*timeout_ms, kGitTimeoutMinMs, kGitTimeoutMaxMs);
}

std::vector<std::string> git_environment() {
    EnvList overrides{{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_EDITOR", "true"}, {"GIT_PAGER", "cat"},
                      {"PAGER", "cat"},             {"GIT_OPTIONAL_LOCKS", "0"}};
    if (auto path = effective_path()) env_list_set(overrides, "PATH", *path);
    // A repository's own configuration must not start a filesystem monitor program.
    env_list_set(overrides, "GIT_CONFIG_COUNT", "1");
    env_list_set(overrides, "GIT_CONFIG_KEY_0", "core.fsmonitor");
    env_list_set(overrides, "GIT_CONFIG_VALUE_0", "false");
    return current_environment_with(overrides);
}

Result<GitExecResult> run_git_blocking(const GitExecRequest& req) {
    if (trim_unicode(req.root).empty() || !is_directory(req.root)) {
        return not_found("git: working directory does not exist: " + req.root);
    }
    if (req.args.empty()) return invalid_argument("git: missing subcommand");
    const auto& subcommand = req.args.front();
    if (!git_subcommand_allowed(subcommand)) return invalid_argument("git: subcommand not allowed here: " + subcommand);
    for (std::size_t i = 1; i < req.args.size(); ++i) {
        if (git_argument_refused(req.args[i])) return invalid_argument("git: option not allowed here: " + req.args[i]);
    }
    auto limit_ms = clamp_git_timeout(req.timeout_ms);

    ChildSpec spec;
    spec.env = git_environment();
    auto path = effective_path();
    if (!path) path = inherited_path();
    auto program = path ? resolve_on_path("git", *path) : std::nullopt;
    if (!program) return native_error(NativeErrorKind::Unavailable, std::string(kGitNotFound));
    spec.program = *program;
    spec.args = req.args;
    spec.cwd = req.root;
    spec.stdout_target = StdioTarget::Pipe;
    spec.stderr_target = StdioTarget::Pipe;

    auto start = Clock::now();
    auto child = spawn_child(spec);
    if (!child) {
        if (child.error() == os_error_text(ENOENT)) return native_error(NativeErrorKind::Unavailable, std::string(kGitNotFound));
        return native_error(NativeErrorKind::Unavailable, "failed to start git: " + child.error());
    }
    pid_t pid = child->pid;
    auto since_start = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    RunningChild running("git-" + std::to_string(pid) + "-" + std::to_string(since_start), pid);
    OutputReader out("stdout", nullptr, std::move(child->stdout_fd), kGitStreamCap);
    OutputReader err("stderr", nullptr, std::move(child->stderr_fd), kGitStreamCap);

    GitExecResult result;
    auto exit_code = exit_code_by(pid, start + std::chrono::milliseconds(limit_ms), kGitExitPollStep);
    if (!exit_code) return std::move(exit_code).take_error();
    bool timed_out = !exit_code->has_value();
    if (!timed_out) result.exit_code = **exit_code;
    // Hooks and helpers git started go with it; a pipe held past that is given up.
    running.end();
    out.give_up_after(kReaderGrace);
    err.give_up_after(kReaderGrace);
    auto out_text = out.join();
    auto err_text = err.join();
    if (timed_out) {
        return native_error(NativeErrorKind::Timeout,
                            "git " + subcommand + " did not finish within " + std::to_string(limit_ms / 1000) + "s");
    }
    if (out_text) {
        result.stdout_text = std::move(out_text->text);
        result.truncated = out_text->truncated;
    }
    if (err_text) {
        result.stderr_text = std::move(err_text->text);
        result.truncated = result.truncated || err_text->truncated;
    }
    result.duration_ms = ms_since(start);
    return result;
}

OrderedJson serialize_git_exec_result(const GitExecResult& r) {
    return OrderedJson{{"stdout", r.stdout_text},
                       {"stderr", r.stderr_text},
                       {"exitCode", r.exit_code},
                       {"durationMs", r.duration_ms},
                       {"truncated", r.truncated}};
}

}  // namespace vek::shell
