// One running MCP session over a child's standard streams or streamable HTTP: the JSON-RPC
// core, the closed test and the end of the connection when the session is released. A stdio
// server runs in its own process group (default signal dispositions, only its three pipes
// inherited); releasing its session kills the whole group, so launchers such as npx leave
// nothing behind.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/json_rpc.h"

namespace vek::mcp {

using Clock = rpc::Clock;

// The JSON-RPC peer of an MCP session over the given sender: it answers the server's pings,
// refuses its other requests (the client offers no capabilities), words the server's errors
// "Mcp error: <code>: <message>" and a closed connection "connection closed: <reason>".
rpc::PeerPtr make_mcp_peer(rpc::Peer::Sender sender);

// Longest line a server may send on standard output (one JSON-RPC message); a longer one ends
// the session as a protocol failure instead of growing without bound.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
// Longest standard-error line kept in the log; the rest of such a line is dropped.
inline constexpr std::size_t kMaxLogLineBytes = 16 * 1024;

class McpSession {
public:
    virtual ~McpSession() = default;
    rpc::Peer& rpc() { return *rpc_; }
    // True once the session has ended (the server exited, the remote closed, the network dropped).
    virtual bool closed() const = 0;
    // The protocol version the server chose at the handshake (sent with later HTTP requests).
    virtual void set_protocol_version(std::string version) {}

protected:
    rpc::PeerPtr rpc_;
};

using McpSessionPtr = std::shared_ptr<McpSession>;

struct StdioLaunch {
    std::string program;  // resolved path or the command as written
    std::vector<std::string> args;
    std::vector<std::string> env;  // complete environment, NAME=value
    std::optional<std::string> cwd;
};

// Called from the session's reader thread with each line of standard error, in order.
using StderrSink = std::function<void(std::string line)>;

// Called once when standard error reached its end.
using StderrEnd = std::function<void()>;

// Spawns the server; the error is "failed to start: <system text>".
Result<McpSessionPtr> start_stdio_session(const StdioLaunch& launch, StderrSink on_stderr, StderrEnd on_end = {});

// Prepares a session over streamable HTTP with one HTTP client of its own (nothing is sent
// before the handshake); the error is "failed to create the HTTP client: <why>".
Result<McpSessionPtr> start_http_session(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);

// Kills the process groups of every stdio server still running (the application quits).
void mcp_kill_all_servers();
// Process groups of stdio servers alive now (tests).
std::vector<int> mcp_live_server_groups();

// Splits a byte stream into lines: LF ends a line, one CR before it is dropped.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}
    // Feeds bytes; calls on_line for each complete line. False when a line passed the limit
    // (the bytes beyond the limit are dropped and `overflowed` is set for that line).
    void feed(std::string_view bytes, const std::function<void(std::string&&, bool overflowed)>& on_line);
    // The last piece without a line feed, when any.
    void finish(const std::function<void(std::string&&, bool overflowed)>& on_line);

private:
    std::size_t max_line_;
    std::string pending_;
    bool overflowed_ = false;
    bool has_bytes_ = false;
};

}  // namespace vek::mcp
