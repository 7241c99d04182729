// Which server serves a file, under which language identifier, and for which project root;
// the text the agent gets when no server serves a file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lsp/server_table.h"

namespace vek::lsp {

inline constexpr const char* kInstallRecipeNames[] = {"rust-analyzer", "typescript", "pyright", "gopls"};

// ".rs" for main.rs; nothing for Makefile, .bashrc or a name whose extension is not UTF-8.
std::optional<std::string> extension_key(const std::string& file);

std::optional<LspServerEntry> server_for_file(const std::string& workspace, const std::string& file,
                                              const ApprovedServers& approved);
std::string language_id_for(const LspServerConfig& config, const std::string& file);
std::string project_root_for(const std::string& workspace, const std::string& file);
std::vector<LspServerEntry> available_servers(const std::string& workspace, const ApprovedServers& approved);
std::string no_server_message(const std::string& workspace, const ApprovedServers& approved);

// True when `inner`'s components begin with all of `outer`'s.
bool path_within(const std::string& outer, const std::string& inner);

}  // namespace vek::lsp
