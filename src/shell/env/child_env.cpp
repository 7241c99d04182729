/*
 * Builds the environment for child programs and picks the shell that runs command lines.
 * child_environment stacks layers with env_list_set, a later one replacing an earlier one's value:
 * login-shell variables, the application's own, a proxy where none was found, fixed settings and
 * last the caller's extras. The proxy source is shared state, kept behind a mutex. select_shell
 * and wrap_shell_command belong together: the first chooses a program, the second adapts the
 * command line to it.
 */
#include "shell/env/child_env.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "core/text.h"
#include "shell/env/login_env.h"

namespace vek::shell {
namespace {

// SHLVL, PWD and the like describe the login shell's own run and would be wrong for a child. TERM
// can still come in from the application's environment.
constexpr std::array<std::string_view, 6> kDroppedLoginNames = {"_", "SHLVL", "PWD", "OLDPWD",
                                                                 "VEK_AGENT_RESOLVING_ENV", "TERM"};
constexpr std::array<std::string_view, 38> kTakenOverNames = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "TMP", "TEMP", "LANG", "LC_ALL", "TERM",
    "SYSTEMROOT", "USERPROFILE", "COMSPEC", "PATHEXT", "SYSTEMDRIVE", "WINDIR", "PROGRAMDATA",
    "PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMW6432", "LOCALAPPDATA", "APPDATA", "USERNAME",
    "USERDOMAIN", "HOMEDRIVE", "HOMEPATH", "COMPUTERNAME", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE",
    "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
constexpr std::array<std::string_view, 4> kProxyVarsWritten = {"http_proxy", "https_proxy", "HTTP_PROXY",
                                                               "HTTPS_PROXY"};
constexpr std::array<std::string_view, 6> kProxyVarsRead = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                            "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTerminalVars = {{
    {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"PAGER", "cat"}, {"GIT_PAGER", "cat"}, {"LESS", "-FRX"}}};
constexpr std::array<std::string_view, 3> kShellCandidates = {"zsh", "bash", "sh"};

// A function-local static is built on first use, so the source can be set even during another
// file's static initialisation.
std::mutex& proxy_mutex() {
    static std::mutex mu;
    return mu;
}
ProxySource& proxy_source() {
    static ProxySource source;
    return source;
}

bool iequals(std::string_view a, std::string_view b) { return to_lower_ascii(a) == to_lower_ascii(b); }

// no_proxy is not counted: it names exceptions, so having it alone does not keep the effective
// proxy from being filled in.
bool is_proxy_name(std::string_view name) {
    return iequals(name, "http_proxy") || iequals(name, "https_proxy") || iequals(name, "all_proxy");
}

bool dropped_from_login(std::string_view name) {
    if (iequals(name, "PATH")) return true;
    return std::find(kDroppedLoginNames.begin(), kDroppedLoginNames.end(), name) != kDroppedLoginNames.end();
}

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> env_proxy() {
    for (auto name : kProxyVarsRead) {
        const char* v = std::getenv(std::string(name).c_str());
        if (v != nullptr && !trim(v).empty()) return trim(v);
    }
    return std::nullopt;
}

}  // namespace

void env_list_set(EnvList& list, std::string_view name, std::string value) {
    for (auto& [n, v] : list) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    list.emplace_back(std::string(name), std::move(value));
}

void set_effective_proxy_source(ProxySource source) {
    std::lock_guard lock(proxy_mutex());
    proxy_source() = std::move(source);
}

std::optional<std::string> effective_proxy_for_children() {
    ProxySource source;
    {
        // Copied under the lock and called outside it, so a slow source holds up nobody and may
        // itself call set_effective_proxy_source. Once a source is installed, its empty answer
        // stands: the environment is not read instead.
        std::lock_guard lock(proxy_mutex());
        source = proxy_source();
    }
    return source ? source() : env_proxy();
}

EnvList child_environment(const std::map<std::string, std::string>& extra, bool terminal) {
    EnvList list;
    bool proxy_seen = false;
    if (auto login = run_login_shell_env()) {
        // std::map already iterates in bytewise name order.
        for (const auto& [name, value] : *login) {
            if (!dropped_from_login(name)) env_list_set(list, name, value);
        }
    }
    for (auto name : kTakenOverNames) {
        const char* raw = std::getenv(std::string(name).c_str());
        if (raw == nullptr) continue;
        std::string value(raw);
        // A PATH that is not valid UTF-8 is passed to augment_path as absent; its lossy text is
        // used only if no merged path comes back.
        if (name == "PATH") {
            std::optional<std::string> current;
            if (is_valid_utf8(value)) current = value;
            auto merged = augment_path(current);
            env_list_set(list, name, merged ? *merged : utf8_lossy(value));
            continue;
        }
        if (is_proxy_name(name)) proxy_seen = true;
        env_list_set(list, name, utf8_lossy(value));
    }
    auto has_name = [&](auto pred) {
        return std::any_of(list.begin(), list.end(), [&](const auto& e) { return pred(e.first); });
    };
    // The login shell's PATH was dropped above, so without one from the application the list has
    // none yet.
    if (!has_name([](std::string_view n) { return iequals(n, "PATH"); })) {
        if (auto merged = augment_path(std::nullopt)) env_list_set(list, "PATH", *merged);
    }
    // A proxy variable from either environment wins, even an empty one. Otherwise the effective
    // proxy goes under all four names, since programs differ in the letter case they read.
    if (!proxy_seen && !has_name(is_proxy_name)) {
        if (auto proxy = effective_proxy_for_children()) {
            for (auto name : kProxyVarsWritten) env_list_set(list, name, *proxy);
        }
    }
    env_list_set(list, "PYTHONIOENCODING", "utf-8");
    if (terminal) {
        for (const auto& [name, value] : kTerminalVars) env_list_set(list, name, std::string(value));
    }
    // Last, so the caller can override everything above, TERM and the proxy included.
    for (const auto& [name, value] : extra) env_list_set(list, name, value);
    return list;
}

std::vector<std::string> env_entries(const EnvList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& [n, v] : list) out.push_back(n + "=" + v);
    return out;
}

std::optional<std::string> first_available_program(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        if (resolve_executable(c)) return c;
    }
    return std::nullopt;
}

ShellChoice select_shell() {
    std::optional<std::string> shell_var;
    if (const char* v = std::getenv("SHELL"); v != nullptr && is_valid_utf8(v)) shell_var = v;
    std::vector<std::string> available;
    for (auto c : kShellCandidates) {
        if (resolve_executable(c)) available.emplace_back(c);
    }
    auto is_available = [&](std::string_view n) {
        return std::find(available.begin(), available.end(), n) != available.end();
    };
    if (shell_var) {
        // With SHELL=/usr/bin/fish the name is not one of the three, so the first of zsh, bash and
        // sh that resolves is taken instead.
        auto name = last_component(*shell_var);
        bool accepted = name == "sh" || name == "bash" || name == "zsh";
        if (accepted && is_available(name)) return {*shell_var, {"-c"}};
    }
    if (!available.empty()) return {available.front(), {"-c"}};
    return {"sh", {"-c"}};
}

std::string wrap_shell_command(std::string_view program, std::string_view command) {
    auto name = last_component(program);
    if (name.empty()) name = program;
    // zsh by default refuses a command whose glob matches nothing, where sh and bash pass the
    // pattern on as text. Without this prefix an unquoted URL with a "?" would fail.
    if (name == "zsh") return "unsetopt nomatch; " + std::string(command);
    return std::string(command);
}

bool pty_enabled() {
    const char* v = std::getenv("VEK_AGENT_NO_PTY");
    if (v == nullptr || !is_valid_utf8(v)) return true;
    std::string_view value(v);
    // Only "1", or "true" in any letter case, turns the terminal off; "0", "yes" and an empty
    // value leave it on.
    if (value == "1" || iequals(value, "true")) return false;
    return true;
}

}  // namespace vek::shell
