/*
 * Runs one git command for a caller and returns its output, exit code and duration as a value that
 * can be turned into JSON. A request passes argument checks first, then git is run once to list
 * the effective configuration, and the guard built from that listing shapes the arguments and
 * environment of the real run. Both runs use the same resolved program and share one deadline. Bad
 * requests, a failed start and a timeout come back as errors, while a git that ran and failed is
 * an ordinary result with its exit code.
 */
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
#include "shell/git/git_config_guard.h"
#include "shell/runner/child_wait.h"
#include "shell/runner/foreground_wait.h"
#include "shell/runner/output_readers.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Matching is exact and case-sensitive. The array size must equal the number of names: a larger
// size would leave empty entries at the end, and an empty subcommand would then match.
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

// A listing repeats the scope, origin and section before every key, so it may be much larger
// than the files it comes from.
constexpr std::size_t kConfigListingCap = 8 << 20;
constexpr std::size_t kBytesPerMegabyte = 1048576;
// Reported when the listing run did not end by a normal exit, so there is no code to pass on.
constexpr int kSignalledExitCode = -1;

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Keeps an unset PATH (nullopt) apart from one that is set but empty.
std::optional<std::string> inherited_path() {
    const char* p = std::getenv("PATH");
    return p ? std::optional<std::string>(p) : std::nullopt;
}

}  // namespace

bool git_subcommand_allowed(std::string_view subcommand) {
    return std::find(kAllowedSubcommands.begin(), kAllowedSubcommands.end(), subcommand) != kAllowedSubcommands.end();
}

// Full names are tested first, then abbreviations. "--out=f" is cut to "--out", a prefix of
// "--output", so it is refused. "--output-indicator-new=x" passes, because the longer name is not
// a prefix of "--output"; that is why --output and --exec are compared exactly or with "=".
bool git_argument_refused(std::string_view argument) {
    if (argument == "--exec" || starts_with(argument, "--exec=")) return true;
    for (std::string_view prefix : {"--exec-path", "--upload-pack", "--receive-pack"}) {
        if (starts_with(argument, prefix)) return true;
    }
    if (argument == "--output" || starts_with(argument, "--output=")) return true;
    auto name = argument.substr(0, argument.find('='));
    // A bare "--" has two characters and passes, although it is a prefix of every refused option.
    if (name.size() < kShortestAbbreviation || !starts_with(name, "--")) return false;
    return std::any_of(kRefusedLongOptions.begin(), kRefusedLongOptions.end(),
                       [&](std::string_view option) { return starts_with(option, name); });
}

// An absent limit gives 20000, while an explicit 0 is raised to 500 and 600000 is lowered to
// 180000.
std::uint64_t clamp_git_timeout(const std::optional<std::uint64_t>& timeout_ms) {
    if (!timeout_ms) return kGitTimeoutDefaultMs;
    return std::clamp(*timeout_ms, kGitTimeoutMinMs, kGitTimeoutMaxMs);
}

std::vector<std::string> git_environment(const EnvList& extra) {
    // No prompt of any kind: no terminal, and no asking program, whoever configured one.
    EnvList overrides{{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_EDITOR", "true"}, {"GIT_PAGER", "cat"},
                      {"PAGER", "cat"},             {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_ASKPASS", ""},
                      {"SSH_ASKPASS", ""}};
    if (auto path = effective_path()) env_list_set(overrides, "PATH", *path);
    // The caller's variables are applied last, after the fixed ones and PATH.
    for (const auto& [name, value] : extra) env_list_set(overrides, name, value);
    return current_environment_with(overrides);
}

namespace {

// Integer division drops the fraction: a limit of 2500 ms reads as "2s".
NativeError timed_out_error(const std::string& subcommand, std::uint64_t limit_ms) {
    return native_error(NativeErrorKind::Timeout,
                        "git " + subcommand + " did not finish within " + std::to_string(limit_ms / 1000) + "s");
}

// The spawn error arrives as text, so a missing program is recognised by comparing it with the
// system's own text for ENOENT.
NativeError start_failure(const std::string& os_error) {
    if (os_error == os_error_text(ENOENT)) return native_error(NativeErrorKind::Unavailable, std::string(kGitNotFound));
    return native_error(NativeErrorKind::Unavailable, "failed to start git: " + os_error);
}

// Holds a reference to the subcommand, so it must not outlive the request it was taken from.
struct RunBounds {
    const std::string& subcommand;
    std::uint64_t limit_ms;
    // An absolute point in time, so what the listing uses up is no longer available to the run.
    Clock::time_point deadline;
};

// What git says the configuration is before the run: the entries, or git's own failure, which
// is what the run itself would have answered (git reads its configuration before anything).
struct EffectiveConfig {
    std::vector<GitConfigEntry> entries;
    // When set, entries is empty and the real run must not start.
    std::optional<GitExecResult> git_failed;
};

// Leaves duration_ms at zero; the caller fills it in, since it knows when the whole call began.
GitExecResult failed_listing_result(const CapturedRun& run) {
    GitExecResult result;
    result.stderr_text = utf8_lossy(run.err);
    result.exit_code = run.status.kind == ExitKind::Exited ? run.status.code : kSignalledExitCode;
    return result;
}

// Has three outcomes: an error when no listing could be had or understood, git_failed when git ran
// and did not exit with 0, otherwise the parsed entries.
Result<EffectiveConfig> read_effective_config(const std::string& program, const std::string& root,
                                              const RunBounds& bounds) {
    ChildSpec listing;
    listing.program = program;
    listing.args = scoped_listing_args();
    listing.env = git_environment();
    listing.cwd = root;
    // Can be negative once the deadline has passed, hence the floor of zero below.
    auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(bounds.deadline - Clock::now());
    auto run = run_captured_bounded(std::move(listing),
                                    CaptureLimits{std::max(time_left, std::chrono::milliseconds(0)), kConfigListingCap});
    if (!run) {
        if (run.error() == kCaptureTimedOut) return timed_out_error(bounds.subcommand, bounds.limit_ms);
        return start_failure(run.error());
    }
    // Output that reaches the cap may have been cut there, and a partial listing could lack an
    // entry the guard needs, so even an exact fit is refused.
    if (run->out.size() >= kConfigListingCap || run->err.size() >= kConfigListingCap) {
        return native_error(NativeErrorKind::Unavailable,
                            "git: the configuration of " + root + " is larger than " +
                                std::to_string(kConfigListingCap / kBytesPerMegabyte) + " MB; git was not run");
    }
    bool listed = run->status.kind == ExitKind::Exited && run->status.code == 0;
    if (!listed) return EffectiveConfig{{}, failed_listing_result(*run)};
    auto entries = parse_scoped_listing(run->out);
    if (!entries) {
        return native_error(NativeErrorKind::Unavailable, "git: the configuration of " + root +
                                                              " could not be read (" + entries.error() +
                                                              "); git was not run");
    }
    return EffectiveConfig{std::move(*entries), std::nullopt};
}

}  // namespace

Result<GitExecResult> run_git_blocking(const GitExecRequest& req) {
    if (trim_unicode(req.root).empty() || !is_directory(req.root)) {
        return not_found("git: working directory does not exist: " + req.root);
    }
    if (req.args.empty()) return invalid_argument("git: missing subcommand");
    const auto& subcommand = req.args.front();
    if (!git_subcommand_allowed(subcommand)) return invalid_argument("git: subcommand not allowed here: " + subcommand);
    // Starts at 1 because the subcommand was checked above. Position is not considered: a value or
    // path that reads like a refused option is refused as well.
    for (std::size_t i = 1; i < req.args.size(); ++i) {
        if (git_argument_refused(req.args[i])) return invalid_argument("git: option not allowed here: " + req.args[i]);
    }
    auto limit_ms = clamp_git_timeout(req.timeout_ms);

    auto path = effective_path();
    if (!path) path = inherited_path();
    auto program = path ? resolve_on_path("git", *path) : std::nullopt;
    if (!program) return native_error(NativeErrorKind::Unavailable, std::string(kGitNotFound));

    // Taken before the listing: with a 20000 ms limit and a listing of 3000 ms, 17000 ms remain
    // for the command.
    auto start = Clock::now();
    auto deadline = start + std::chrono::milliseconds(limit_ms);
    // The repository's own configuration decides which of its programs must be taken back.
    auto config = read_effective_config(*program, req.root, RunBounds{subcommand, limit_ms, deadline});
    if (!config) return std::move(config).take_error();
    if (config->git_failed) {
        config->git_failed->duration_ms = ms_since(start);
        return std::move(*config->git_failed);
    }

    auto guard = config_guard_for(config->entries);
    // The guard acts in two places, on the arguments here and through the variables given to
    // git_environment below.
    auto args = guarded_arguments(req.args, guard);
    if (!args) return std::move(args).take_error();

    ChildSpec spec;
    spec.env = git_environment(config_guard_variables(guard));
    spec.program = *program;
    spec.args = std::move(*args);
    spec.cwd = req.root;
    spec.stdout_target = StdioTarget::Pipe;
    spec.stderr_target = StdioTarget::Pipe;

    auto child = spawn_child(spec);
    if (!child) return start_failure(child.error());
    pid_t pid = child->pid;
    // The elapsed nanoseconds keep the identifier distinct if the system hands out the same pid
    // again.
    auto since_start = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    RunningChild running("git-" + std::to_string(pid) + "-" + std::to_string(since_start), pid);
    // Readers are attached before the wait, because a child that fills an undrained pipe blocks
    // and would never exit.
    OutputReader out("stdout", nullptr, std::move(child->stdout_fd), kGitStreamCap);
    OutputReader err("stderr", nullptr, std::move(child->stderr_fd), kGitStreamCap);

    GitExecResult result;
    auto exit_code = exit_code_by(pid, deadline, kGitExitPollStep);
    if (!exit_code) return std::move(exit_code).take_error();
    // An empty optional inside a successful result means the deadline came first; a failed wait
    // has already returned.
    bool timed_out = !exit_code->has_value();
    if (!timed_out) result.exit_code = **exit_code;
    // Hooks and helpers git started go with it; a pipe held past that is given up.
    running.end();
    // Both limits are set before the first join, which could otherwise wait on a pipe some
    // surviving process holds open.
    out.give_up_after(kReaderGrace);
    err.give_up_after(kReaderGrace);
    auto out_text = out.join();
    auto err_text = err.join();
    // Checked only after both readers have been joined; whatever they collected is dropped.
    if (timed_out) return timed_out_error(subcommand, limit_ms);
    // A reader that failed leaves its text empty, and the run still counts as a result.
    if (out_text) {
        result.stdout_text = std::move(out_text->text);
        result.truncated = out_text->truncated;
    }
    if (err_text) {
        result.stderr_text = std::move(err_text->text);
        result.truncated = result.truncated || err_text->truncated;
    }
    // Covers the configuration listing and the draining of the pipes as well as the command
    // itself.
    result.duration_ms = ms_since(start);
    return result;
}

// The single truncated flag does not say which stream was cut.
OrderedJson serialize_git_exec_result(const GitExecResult& r) {
    return OrderedJson{{"stdout", r.stdout_text},
                       {"stderr", r.stderr_text},
                       {"exitCode", r.exit_code},
                       {"durationMs", r.duration_ms},
                       {"truncated", r.truncated}};
}

}  // namespace vek::shell
