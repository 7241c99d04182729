// The bodies of the MCP commands that use connections: one tool call with its start wait,
// 120-second limit and cancel id; the catalog of configured servers with their states; logs.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "mcp/mcp_policy.h"

namespace vek::mcp {

inline constexpr auto kStartWaitLimit = std::chrono::seconds(45);
inline constexpr int kCallLimitSecs = 120;

struct McpCallRequest {
    McpPolicy policy;
    std::string server;
    std::string tool;
    // Members in the caller's order: a server may read its arguments in the order written.
    OrderedJson args;
    std::optional<std::string> cancel_id;
};

// The tool's result as the server wrote it (its key order kept), or the error text.
Result<OrderedJson> mcp_call(const McpCallRequest& request);
OrderedJson mcp_catalog(const McpPolicy& policy);
Json mcp_logs(const std::string& server);

// Test hook: the call limit in seconds (the real one is kCallLimitSecs).
void mcp_set_call_limit_for_test(int seconds);

}  // namespace vek::mcp
