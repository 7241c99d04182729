// The diagnostics of one file right after it changed, as a small record whose flags say how far
// the text can be trusted. It never fails because a server is missing, broken or slow.
#pragma once

#include <chrono>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "lsp/server_table.h"

namespace vek::lsp {

inline constexpr std::size_t kDiagnosticsShown = 10;

// "<line>:<col> <severity>: <message>" lines for the first ten, then "… N more not shown".
std::string format_diagnostics(const Json& diagnostics);

// Whether calls for this server and root are paused after earlier misses.
bool diagnostics_paused(const std::string& server, const std::string& root, std::chrono::steady_clock::time_point now);

struct DiagnosticsRequest {
    std::string workspace;
    std::string file_path;
    ApprovedServers approved;
};

// The record {skipped, timedOut, stale, server, count, text, paused}.
Result<OrderedJson> lsp_diagnostics(const DiagnosticsRequest& request);

}  // namespace vek::lsp
