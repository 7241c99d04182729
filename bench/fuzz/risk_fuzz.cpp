// libFuzzer target for the shell risk classifier: any byte string as a command line (and,
// split at the first NUL, as a working directory) must be judged without crashing, hanging
// or reading out of bounds, in every sandbox mode, with and without a workspace; a line
// graded read must be one the strict parse understands. Run with inputs up to 1 MB and a
// -timeout: a slow shape shows up as a timeout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/risk/command_parse.h"
#include "shell/risk/read_only_arguments.h"
#include "shell/risk/read_proof.h"
#include "shell/risk/risk_assessment.h"
#include "shell/risk/shell_syntax.h"
#include "shell/risk/command_text.h"
#include "shell/risk/trigger_catalogue.h"

using namespace vek::shell;

// The application looks programs up on its children's PATH; the fuzzer on a fixed one.
bool vek::shell::proves_read_only(std::string_view command) { return proves_read_only(command, kFallbackPath); }

constexpr std::size_t kFuzzHelperBytes = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view command = input;
    std::optional<std::string> cwd;
    if (auto nul = input.find('\0'); nul != std::string_view::npos) {
        command = input.substr(0, nul);
        cwd = std::string(input.substr(nul + 1));
    }
    static const std::optional<AuthorizedWorkspace> workspace = AuthorizedWorkspace{"/ws/p", {"/ws/p", "/data"}};
    for (SandboxMode mode : {SandboxMode::ReadOnly, SandboxMode::Workspace, SandboxMode::Full}) {
        RiskAssessment a = assess_command_risk(command, workspace, cwd, mode);
        if (a.requires_approval != (a.risk != RiskLevel::Read) || a.sandbox_enforced) __builtin_trap();
        // Hits are empty exactly for read and write answers.
        if ((a.risk <= RiskLevel::Write) != a.hits.empty()) __builtin_trap();
        if (a.risk == RiskLevel::Read && !parse_plain_commands(trim_unicode(command))) __builtin_trap();
    }
    assess_command_risk(command, std::nullopt, std::nullopt, SandboxMode::Workspace);
    // The classifier reads only the head of a long line; its helpers are driven the same way.
    command = command.substr(0, kFuzzHelperBytes);
    assess_env_risk({{std::string(command), std::string(cwd.value_or(""))}});
    shell_words(command);
    sed_script_only_reads(command);
    sed_script_write_targets(command);
    for (const auto& s : command_start_segments(command)) {
        check_critical_command(s);
        check_escalated_command(s);
        is_read_only_command(s);
    }
    return 0;
}
