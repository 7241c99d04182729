// The process-wide registry of started MCP servers and everything that moves a record: the
// connection manager that brings the registry in line with configuration and policy, the
// connection task (spawn or HTTP, handshake, tool listing), restarts and the server logs.
// Lock order everywhere: the registry lock, then a record's live lock, then its log lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/mcp_config.h"
#include "mcp/mcp_policy.h"
#include "mcp/mcp_session.h"

namespace vek::mcp {

inline constexpr std::size_t MCP_LOG_CAPACITY = 200;
inline constexpr int MCP_HANDSHAKE_TIMEOUT_SECS = 60;
// A server that finished the handshake but never answers tools/list fails its start.
inline constexpr int MCP_LIST_TOOLS_TIMEOUT_SECS = 60;
// A server that keeps sending next pages fails its listing after this many.
inline constexpr int kMaxToolPages = 1000;
inline constexpr std::uint32_t kMaxReconnects = 3;
inline constexpr const char* kProtocolVersion = "2025-11-25";

struct McpToolSummary {
    std::string name;
    std::string description;
    rpc::Message input_schema;  // as the server wrote it, keys in its order
};

enum class McpConnStatusKind { Starting, Ready, Failed };

struct McpConnStatus {
    McpConnStatusKind kind = McpConnStatusKind::Starting;
    std::string detail;  // Failed only
};

// What a tool call holds: the session's JSON-RPC core, without keeping the session alive.
struct McpClientHandle {
    rpc::PeerPtr rpc;
    std::weak_ptr<McpSession> session;
    bool closed() const;
};

struct McpLiveState {
    std::vector<McpToolSummary> tools;
    McpConnStatus status;
    McpSessionPtr session;
    std::optional<McpClientHandle> client;
};

struct McpConnection {
    McpConnection(std::string fp, std::uint32_t n) : fingerprint(std::move(fp)), reconnects(n) {}
    const std::string fingerprint;
    std::mutex live_mu;
    McpLiveState live;
    // Notified under live_mu whenever `live.status` leaves Starting.
    std::condition_variable live_changed;
    std::mutex log_mu;
    std::deque<std::string> log;
    const std::uint32_t reconnects;
};

using McpConnectionPtr = std::shared_ptr<McpConnection>;

McpConnectionPtr mcp_lookup(const std::string& name);
void mcp_log_append(McpConnection& connection, std::string line);
std::vector<std::string> mcp_log_snapshot(McpConnection& connection);

std::optional<std::string> stderr_error_hint(std::string_view line);
std::string mcp_decorate_failure(McpConnection& connection, McpTransportKind transport, std::string message);

// The summaries of one tools/list answer page; the listing itself (all pages) is mcp_list_tools.
std::vector<McpToolSummary> tool_summaries(const rpc::Message& tools);
Result<std::vector<McpToolSummary>> mcp_list_tools(rpc::Peer& rpc);

void mcp_ensure_connections(const std::vector<McpServerEntry>& entries, const McpPolicy& policy);
void mcp_restart(const std::string& name);
// The connection task's body (run on a thread of its own by the manager).
void mcp_connect(McpServerEntry entry, McpConnectionPtr connection);

// The launch of a stdio configuration: resolved program, child environment, working directory.
StdioLaunch stdio_launch_for(const McpStdioConfig& config);
// The validated header list of an http configuration, or the INVALID_ARGUMENT text.
Result<std::vector<std::pair<std::string, std::string>>> http_headers_for(const McpHttpConfig& config);

// Test hooks: shorter handshake and listing limits, in seconds.
void mcp_set_start_limits_for_test(int handshake_secs, int list_secs);

// Stops every record (tests).
void mcp_registry_clear_for_test();

}  // namespace vek::mcp
