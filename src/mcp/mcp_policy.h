// Which mcp.json files a request reads and how their servers merge (mcp_config_sources), the
// McpPolicy the interface sends with its decisions, and the two gates on it: a configured
// server's policy state, and whether a running connection is outdated.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ipc/args.h"
#include "mcp/mcp_config.h"

namespace vek::mcp {

struct McpPolicy {
    std::optional<std::string> workspace;
    std::vector<std::string> workspace_roots;
    std::vector<std::string> trusted;
    std::vector<std::string> disabled;
    bool connect = false;
};

enum class McpPolicyState { Approved, Disabled, NeedsApproval };

std::vector<std::string> mcp_policy_roots(const McpPolicy& policy);
std::vector<McpServerEntry> mcp_config_sources(const std::vector<std::string>& roots);
McpPolicyState mcp_policy_state(const McpPolicy& policy, const McpServerEntry& entry);
bool mcp_connection_outdated(const std::vector<McpServerEntry>& entries, const McpPolicy& policy,
                             const std::string& name, const std::string& fingerprint);

}  // namespace vek::mcp

namespace vek::ipc {
template <>
struct ArgDecoder<mcp::McpPolicy> {
    static std::optional<std::string> decode(const Json& v, mcp::McpPolicy& out);
};
}  // namespace vek::ipc
