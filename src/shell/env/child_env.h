// The environment every child program gets (login-shell variables, the application's own
// variables, effective PATH and proxy, fixed variables), the shell that runs command lines
// and whether commands run in a pseudo-terminal.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vek::shell {

// Ordered (name, value) pairs; names unique by exact comparison; replacing keeps the place.
using EnvList = std::vector<std::pair<std::string, std::string>>;

void env_list_set(EnvList& list, std::string_view name, std::string value);

// Where the effective proxy URL comes from. The net area installs the override-aware
// source; until then the proxy variables of the application's environment are read.
using ProxySource = std::function<std::optional<std::string>()>;
void set_effective_proxy_source(ProxySource source);
std::optional<std::string> effective_proxy_for_children();

// terminal: the list is for a pseudo-terminal session (adds TERM, COLORTERM and pagers).
EnvList child_environment(const std::map<std::string, std::string>& extra, bool terminal);

// NAME=value entries for an exec call.
std::vector<std::string> env_entries(const EnvList& list);

struct ShellChoice {
    std::string program;
    std::vector<std::string> args;
};

std::optional<std::string> first_available_program(const std::vector<std::string>& candidates);
ShellChoice select_shell();
std::string wrap_shell_command(std::string_view program, std::string_view command);
bool pty_enabled();

}  // namespace vek::shell
