#include "shell/risk/env_rules.h"

#include <algorithm>
#include <array>

namespace vek::shell {
namespace {

// Names whose values only choose a language, a terminal, colours, a time zone, an author's
// identity or switch a prompt off. A value of these is read as data by every program that
// reads it; none of them names a file to load or a program to start.
constexpr std::array<std::string_view, 32> kHarmless = {
    "LANG",           "LANGUAGE",        "TERM",          "COLORTERM",        "NO_COLOR",
    "FORCE_COLOR",    "CLICOLOR",        "CLICOLOR_FORCE", "COLUMNS",         "LINES",
    "TZ",             "CI",              "TERM_PROGRAM",  "NODE_ENV",         "RUST_BACKTRACE",
    "RUST_LOG",       "CARGO_TERM_COLOR", "PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE", "PYTHONIOENCODING",
    "PYTHONHASHSEED", "PY_COLORS",       "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE",
    "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE", "GIT_TERMINAL_PROMPT", "GIT_OPTIONAL_LOCKS",
    "DEBIAN_FRONTEND", "GCC_COLORS",
};

// Read by the shell while it runs the line: they change how words expand, where `cd` and
// program look-ups go, or run code when the shell prints a trace or a prompt.
constexpr std::array<std::string_view, 22> kShellReads = {
    "PATH",    "IFS",     "HOME",      "CDPATH",  "PS1",         "PS2",      "PS3",   "PS4",
    "ENV",     "BASH_ENV", "ZDOTDIR",  "FPATH",   "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "GLOBIGNORE",
    "HISTFILE", "OLDPWD",  "PWD",      "MAIL",    "MAILPATH",    "EXECIGNORE",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool env_name_is_harmless(std::string_view name) {
    if (name.starts_with("LC_") && name.size() > 3) return true;
    return listed(kHarmless, name);
}

bool shell_reads_variable(std::string_view name) {
    return listed(kShellReads, name) || name.starts_with("LD_") || name.starts_with("BASH_FUNC_");
}

RiskFinding env_finding(std::string_view name) {
    std::string n(name);
    return risk_finding_with_params("envChangesExecution", {{"variable", n}},
                                    "Sets an environment variable that can change which programs run: " + n);
}

std::vector<RiskFinding> assess_env_risk(const EnvMap& env) {
    std::vector<RiskFinding> out;
    for (const auto& [name, value] : env) {
        if (!env_name_is_harmless(name)) out.push_back(env_finding(name));
    }
    return out;
}

}  // namespace vek::shell
