/*
 * Answers the requests about MCP servers: calling a tool, listing the servers with their state,
 * and reading a server's log. Calls and listings both read the configuration afresh, pass it to
 * mcp_ensure_connections and then look records up by name. A call goes on to wait for its server
 * to become ready and sends tools/call through the client handle, while a listing reports whatever
 * state it finds without waiting. Record state is read under its live lock and copied out, so no
 * lock is held while a tool runs.
 */
#include "mcp/mcp_requests.h"

#include "core/files.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/cancel.h"
#include "core/native_error.h"
#include "core/paths.h"
#include "mcp/mcp_connections.h"

namespace vek::mcp {
namespace {

constexpr std::string_view kMiddleDot = "\xC2\xB7";
constexpr std::string_view kNeedsApprovalDetail = "this configuration has not been approved to run yet";
constexpr std::string_view kLostStdio = "connection lost (the server process exited). Click Restart to try again";
constexpr std::string_view kLostHttp =
    "connection lost (the remote closed the session or the network dropped). Click Restart to try again";

// Atomic because the test hook can change it while calls on other threads read it.
std::atomic<int> g_call_limit_secs{kCallLimitSecs};

NativeError unavailable(std::string message) { return native_error(NativeErrorKind::Unavailable, std::move(message)); }

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Words for the error about wrong arguments. mcp_call has already let null and objects through, so
// what is left after the three tests is an array.
const char* json_kind_words(const OrderedJson& value) {
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    return "an array";
}

// Waits while the record is starting (woken by its change, not by polling); the client
// handle once it is ready.
Result<McpClientHandle> wait_until_ready(const McpConnectionPtr& record, const std::string& server) {
    // A fixed point in time rather than a duration, so spurious wakeups do not extend the wait.
    auto deadline = Clock::now() + kStartWaitLimit;
    McpConnStatus status;
    std::optional<McpClientHandle> client;
    {
        // Status and client are copied in the same critical section so that they belong together;
        // the messages are then built without the lock.
        std::unique_lock lock(record->live_mu);
        record->live_changed.wait_until(lock, deadline, [&] { return record->live.status.kind != McpConnStatusKind::Starting; });
        status = record->live.status;
        client = record->live.client;
    }
    switch (status.kind) {
        case McpConnStatusKind::Failed:
            return unavailable("MCP server " + quoted(server) + " is unavailable: " + status.detail);
        case McpConnStatusKind::Ready:
            if (!client) return unavailable("the connection to MCP server " + quoted(server) + " is no longer valid");
            return std::move(*client);
        // Still starting after the wait means the deadline passed. The start itself goes on in its
        // own thread, so a later call may find the server ready.
        case McpConnStatusKind::Starting:
            break;
    }
    return native_error(NativeErrorKind::Timeout, "MCP server " + quoted(server) + " timed out while starting");
}

OrderedJson tools_json(const std::vector<McpToolSummary>& tools) {
    OrderedJson out = OrderedJson::array();
    for (const auto& tool : tools) {
        OrderedJson entry;
        entry["name"] = tool.name;
        entry["description"] = tool.description;
        entry["inputSchema"] = tool.input_schema;
        out.push_back(std::move(entry));
    }
    return out;
}

// What the catalog shows of a server's condition. The members are filled by position, so their
// order matters, and leaving out the tools gives an empty array rather than null.
struct LiveView {
    std::string state;
    OrderedJson detail;
    OrderedJson tools = OrderedJson::array();
};

LiveView live_view(const McpServerEntry& entry) {
    auto record = mcp_lookup(entry.name);
    // An approved server without a record is shown as starting. This is what a catalog request
    // with connect off reports for a server that has not been started.
    if (!record) return LiveView{"starting", nullptr};
    std::lock_guard lock(record->live_mu);
    const auto& live = record->live;
    switch (live.status.kind) {
        case McpConnStatusKind::Starting:
            return LiveView{"starting", nullptr};
        case McpConnStatusKind::Failed:
            return LiveView{"error", live.status.detail};
        case McpConnStatusKind::Ready:
            break;
    }
    // The status stays Ready when a connection drops, so the loss is noticed here. With connect
    // on, mcp_catalog has just replaced lost records, so this mostly shows once the automatic
    // reconnects are used up or when connect is off.
    if (live.client && live.client->closed()) {
        bool stdio = transport_kind(entry.config) == McpTransportKind::Stdio;
        return LiveView{"error", std::string(stdio ? kLostStdio : kLostHttp)};
    }
    return LiveView{"ready", nullptr, tools_json(live.tools)};
}

// Only the names are listed, so the values of environment variables and headers stay out of the
// catalog.
OrderedJson keys_of(const std::map<std::string, std::string>& map) {
    OrderedJson out = OrderedJson::array();
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
}

// Builds the same set of keys for both transports, so the reader need not test for missing ones.
// What does not apply is null or an empty array: an http server has a null command and empty args,
// a stdio server a null url.
OrderedJson server_json(const McpPolicy& policy, const McpServerEntry& entry) {
    OrderedJson out;
    out["name"] = entry.name;
    out["source"] = entry.source;
    const auto* stdio = std::get_if<McpStdioConfig>(&entry.config);
    const auto* http = std::get_if<McpHttpConfig>(&entry.config);
    out["transport"] = stdio ? "stdio" : "http";
    out["fingerprint"] = entry.fingerprint;
    LiveView view;
    // Policy comes before live state: the record is consulted only for an approved server, so a
    // disabled one shows as disabled whatever its last connection did.
    switch (mcp_policy_state(policy, entry)) {
        case McpPolicyState::Disabled:
            view = LiveView{"disabled", nullptr};
            break;
        case McpPolicyState::NeedsApproval:
            view = LiveView{"needs_approval", std::string(kNeedsApprovalDetail)};
            break;
        case McpPolicyState::Approved:
            view = live_view(entry);
            break;
    }
    out["state"] = view.state;
    out["detail"] = view.detail;
    out["command"] = stdio ? OrderedJson(stdio->command) : OrderedJson(nullptr);
    out["args"] = stdio ? OrderedJson(stdio->args) : OrderedJson::array();
    out["cwd"] = stdio && stdio->cwd ? OrderedJson(*stdio->cwd) : OrderedJson(nullptr);
    out["envKeys"] = stdio ? keys_of(stdio->env) : OrderedJson::array();
    out["url"] = http ? OrderedJson(http->url) : OrderedJson(nullptr);
    out["headerKeys"] = http ? keys_of(http->headers) : OrderedJson::array();
    out["tools"] = std::move(view.tools);
    return out;
}

OrderedJson config_path_json(const char* kind, const std::string& path) {
    OrderedJson out;
    out["kind"] = kind;
    out["path"] = display_path(path);
    // The check uses the real path; the display form above is only for showing.
    out["exists"] = is_regular_file(path);
    return out;
}

std::string file_in(const std::string& root, const char* dir) { return join_path(join_path(root, dir), "mcp.json"); }

}  // namespace

void mcp_set_call_limit_for_test(int seconds) { g_call_limit_secs = seconds; }

// Runs one tool call from start to end. The policy is checked before anything is started, so a
// disabled or unapproved server is refused without launching a process or opening a connection for
// it.
Result<OrderedJson> mcp_call(const McpCallRequest& request) {
    const auto& server = request.server;
    auto entries = mcp_config_sources(mcp_policy_roots(request.policy));
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const McpServerEntry& e) { return e.name == server; });
    if (entry == entries.end()) return not_found("no MCP server named " + quoted(server));
    switch (mcp_policy_state(request.policy, *entry)) {
        case McpPolicyState::Disabled:
            return unavailable("MCP server " + quoted(server) + " is disabled");
        case McpPolicyState::NeedsApproval:
            return unavailable("the configuration of MCP server " + quoted(server) + " has not been approved to run yet");
        case McpPolicyState::Approved:
            break;
    }
    McpPolicy connecting = request.policy;
    // A call needs its server running, so connecting is switched on in a copy even if the request
    // left it off. All entries are passed along, so other approved servers without a record are
    // started too.
    connecting.connect = true;
    mcp_ensure_connections(entries, connecting);
    auto record = mcp_lookup(server);
    // The registry lock is free between the two calls, so a restart on another thread can remove
    // the record in that gap.
    if (!record) return unavailable("MCP server " + quoted(server) + " is not running");
    auto client = wait_until_ready(record, server);
    // The error from the wait is passed on unchanged, so the caller can tell a failed start from
    // one that timed out.
    if (!client) return std::move(client).take_error();
    if (!request.args.is_null() && !request.args.is_object()) {
        return invalid_argument(std::string("arguments must be an object, got ") + json_kind_words(request.args));
    }
    rpc::Message params{{"name", request.tool}};
    // Null arguments leave the key out entirely: tool "search" with null sends {"name": "search"},
    // while an empty object is sent as an empty object.
    if (request.args.is_object()) params["arguments"] = request.args;
    // Held until the function returns, so the token stays registered for as long as the request
    // may be waiting.
    auto registration = cancel_register(request.cancel_id);
    // Counted from here, after the server became ready, so a slow start does not use up the time
    // allowed for the tool.
    auto deadline = Clock::now() + std::chrono::seconds(g_call_limit_secs.load());
    std::string label = server + std::string(kMiddleDot) + request.tool;
    // Catches a cancellation that is already there before the request is sent, so the tool does
    // not run at all.
    if (registration.token()->cancelled()) return bare_error("cancelled");
    auto reply = client->rpc->request("tools/call", params, deadline, registration.token());
    switch (reply.outcome) {
        case rpc::Outcome::Answered:
            if (!reply.result.is_object()) {
                return bare_error("calling " + label + " failed: unexpected response: the result is not an object");
            }
            // The server's result goes back as it is. A tool that reports its own failure through
            // isError in the result therefore still counts as an answered call here.
            return reply.result;
        case rpc::Outcome::Failed:
            return bare_error("calling " + label + " failed: " + reply.error);
        case rpc::Outcome::TimedOut:
            return native_error(NativeErrorKind::Timeout,
                                "calling " + label + " exceeded " + std::to_string(kCallLimitSecs) + " seconds");
        case rpc::Outcome::Cancelled:
            // Leads to the same "cancelled" text as the check before sending, so the caller sees
            // one error whenever the cancellation came.
            break;
    }
    return bare_error("cancelled");
}

OrderedJson mcp_catalog(const McpPolicy& policy) {
    auto roots = mcp_policy_roots(policy);
    auto entries = mcp_config_sources(roots);
    // Has to come before the loop below so that the states reflect this policy: servers that just
    // became outdated are gone and newly started ones show as starting.
    mcp_ensure_connections(entries, policy);
    OrderedJson servers = OrderedJson::array();
    for (const auto& entry : entries) servers.push_back(server_json(policy, entry));
    OrderedJson paths = OrderedJson::array();
    if (auto home = home_dir()) paths.push_back(config_path_json("global", file_in(*home, ".vek-agent")));
    // Both files of each root are listed even if they do not exist, with exists telling them
    // apart. The list follows the order of the roots and says nothing about which file wins.
    for (const auto& root : roots) {
        paths.push_back(config_path_json("cursor", file_in(root, ".cursor")));
        paths.push_back(config_path_json("project", file_in(root, ".vek-agent")));
    }
    OrderedJson out;
    out["servers"] = std::move(servers);
    out["configPaths"] = std::move(paths);
    return out;
}

Json mcp_logs(const std::string& server) {
    // The log belongs to the record, so an unknown server gives an empty array, and so does one
    // just restarted, whose old lines went with its old record.
    auto record = mcp_lookup(server);
    if (!record) return Json::array();
    return Json(mcp_log_snapshot(*record));
}

}  // namespace vek::mcp
