// Installing the built-in servers with the package tool each is distributed with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::lsp {

struct InstallRecipe {
    std::string tool;
    std::vector<std::string> args;
};

inline constexpr std::string_view kLspHomePlaceholder = "{LSP_HOME}";
inline constexpr std::size_t kInstallOutputChars = 4000;

std::optional<InstallRecipe> install_recipe_for(const std::string& name);
// The arguments with {LSP_HOME} replaced; nothing without a home directory.
std::optional<std::vector<std::string>> substitute_lsp_home(const std::vector<std::string>& args);
std::string install_command_line(const std::string& tool, const std::vector<std::string>& args);

// The install's output as the agent sees it: stdout, then stderr when it holds text, trimmed,
// and cut to its last 4000 characters behind a marker.
std::string install_output_text(const std::string& out, const std::string& err);

// Runs the recipe; answers {ok, command, output, available}.
Result<OrderedJson> lsp_install(const std::string& name);

}  // namespace vek::lsp
