// libFuzzer target for the shell risk classifier: any byte string as a command line (and,
// split at the first NUL, as a working directory) must be judged without crashing, hanging
// or reading out of bounds, in every sandbox mode, with and without a workspace; a line
// graded read must be one the strict parse understands. Run with inputs up to 1 MB. Each
// assessment is timed on the thread's CPU clock (other load on the machine does not count)
// against a budget of VEK_FUZZ_MS_PER_LINE per line (at most its first 64 KiB are read)
// plus VEK_FUZZ_FLOOR_MS, times
// VEK_FUZZ_SLOWDOWN for sanitizer builds; an input over it in three runs aborts with its
// figures, so slow shapes are kept as artifacts like crashes. With VEK_FUZZ_UNTIMED set (the
// replay of the recorded inputs by the tests) nothing is timed.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/risk/command_text.h"
#include "shell/risk/program_rules.h"
#include "shell/risk/risk_assessment.h"
#include "shell/risk/shell_parse.h"
#include "shell/risk/trigger_catalogue.h"

using namespace vek::shell;

constexpr std::size_t kFuzzHelperBytes = 64 * 1024;

// The goal: 20 ms per line whatever its shape; a floor so tiny inputs are not judged on
// scheduler noise.
constexpr double kDefaultMsPerLine = 20.0;
constexpr double kDefaultFloorMs = 2.0;

double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    return end && *end == '\0' && d > 0 ? d : fallback;
}

struct Budget {
    double ms_per_line = env_number("VEK_FUZZ_MS_PER_LINE", kDefaultMsPerLine);
    double floor_ms = env_number("VEK_FUZZ_FLOOR_MS", kDefaultFloorMs);
    double slowdown = env_number("VEK_FUZZ_SLOWDOWN", 1.0);
    // Replaying a corpus checks the judgements only: the budget is the fuzzer's.
    bool enforced = std::getenv("VEK_FUZZ_UNTIMED") == nullptr;
    double for_bytes(std::size_t) const { return (floor_ms + ms_per_line) * slowdown; }
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A miss is timed again before it counts: on a busy machine a single run now and then takes
// milliseconds that the next runs of the same input never take.
constexpr int kTimingsPerMiss = 3;

// Runs one assessment and aborts when it takes longer than the budget for the input every
// time it is run.
template <class Assess>
RiskAssessment timed(std::size_t input_bytes, Assess assess) {
    static const Budget budget;
    if (!budget.enforced) return assess();
    double allowed = budget.for_bytes(input_bytes);
    double start = thread_cpu_ms();
    RiskAssessment a = assess();
    double spent = thread_cpu_ms() - start;
    for (int i = 1; i < kTimingsPerMiss && spent > allowed; ++i) {
        start = thread_cpu_ms();
        assess();
        spent = std::min(spent, thread_cpu_ms() - start);
    }
    if (spent > allowed) {
        std::fprintf(stderr, "==risk_fuzz== SLOW INPUT: %zu bytes judged in %.2f ms (fastest of %d), budget %.2f ms\n",
                     input_bytes, spent, kTimingsPerMiss, allowed);
        std::abort();
    }
    return a;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view command = input;
    std::optional<std::string> cwd;
    if (auto nul = input.find('\0'); nul != std::string_view::npos) {
        command = input.substr(0, nul);
        cwd = std::string(input.substr(nul + 1));
    }
    RiskInputs in;
    in.workspace = AuthorizedWorkspace{"/ws/p", {"/ws/p", "/data"}};
    in.cwd = cwd;
    in.programs_path = "/usr/bin:/bin";
    for (SandboxMode mode : {SandboxMode::ReadOnly, SandboxMode::Workspace, SandboxMode::Full}) {
        for (bool sandbox : {false, true}) {
            in.mode = mode;
            in.kernel_sandbox = sandbox && mode != SandboxMode::Full;
            RiskAssessment a = timed(size, [&] { return assess(command, in); });
            if (a.requires_approval != (a.risk != RiskLevel::Read)) __builtin_trap();
            if (a.sandbox_enforced && (!in.kernel_sandbox || a.risk >= RiskLevel::Escalated)) __builtin_trap();
            // Hits are empty exactly for read and write answers.
            if ((a.risk <= RiskLevel::Write) != a.hits.empty()) __builtin_trap();
            // A read is a proof: the whole line was understood.
            if (a.risk == RiskLevel::Read && !parse_shell_line(trim_unicode(command)).understood) __builtin_trap();
        }
    }
    timed(size, [&] { return assess(command, RiskInputs{}); });
    command = command.substr(0, kFuzzHelperBytes);
    assess_env_risk({{std::string(command), std::string(cwd.value_or(""))}});
    ParsedLine line = parse_shell_line(command);
    for (const auto& c : line.commands) {
        if (!c.words.empty()) judge_command(std::span<const ShellWord>(c.words));
    }
    for (const auto& s : split_command_segments(command)) {
        check_critical_command(s);
        check_escalated_command(s);
    }
    return 0;
}
