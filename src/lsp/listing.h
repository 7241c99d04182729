// The language servers known for a workspace, with their state, for the settings page.
#pragma once

#include <string>

#include "core/json.h"
#include "lsp/server_table.h"

namespace vek::lsp {

// [{name, command, available, extensions, source, status, restarts, lastError, installHint,
//   approval, fingerprint, overridesBuiltin, args, env}], by name (env only for workspace servers). Workspace servers that wait for the
// user's approval are listed with approval "required" and are never started.
OrderedJson lsp_servers(const std::string& workspace, const ApprovedServers& approved);

}  // namespace vek::lsp
