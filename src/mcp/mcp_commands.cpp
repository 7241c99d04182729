// The MCP client's IPC commands.
#include "core/runtime.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_connections.h"
#include "mcp/mcp_requests.h"

namespace vek {

// vek:registrar register_mcp_commands
void register_mcp_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using namespace mcp;
    // The answers of both configuration commands are built as ordered JSON, so their members keep
    // the order in which they are set here. A missing file is no error: it is answered with
    // `exists` false and empty content.
    table.add("mcp_config_read", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto scope = a.str("scope");
        auto workspace = a.opt_str("workspace");
        auto read = mcp_config_read(scope, workspace);
        if (!read) return std::move(read).take_error();
        OrderedJson out;
        out["content"] = read->content;
        out["path"] = read->path;
        out["exists"] = read->exists;
        return ipc::Answer::ordered(out);
    });
    table.add("mcp_config_write", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto scope = a.str("scope");
        auto workspace = a.opt_str("workspace");
        auto content = a.str("content");
        auto written = mcp_config_write(scope, workspace, content);
        // The error is moved out of the result and becomes the command's answer.
        if (!written) return std::move(written).take_error();
        OrderedJson out;
        out["path"] = written->path;
        // Set to an object first, so that a text without usable servers is answered with an empty
        // object and not with null.
        out["fingerprints"] = OrderedJson::object();
        for (const auto& [name, fp] : written->fingerprints) out["fingerprints"][name] = fp;
        return ipc::Answer::ordered(out);
    });
    // No error branch here: the catalog is returned as a plain value, unlike the result of a call.
    table.add_blocking("mcp_catalog", [](const ipc::Args& a) -> ipc::Answer {
        auto policy = a.get<McpPolicy>("policy");
        return ipc::Answer::ordered(mcp_catalog(policy));
    });
    table.add_blocking("mcp_call", [](const ipc::Args& a) -> ipc::Answer {
        McpCallRequest request;
        request.policy = a.get<McpPolicy>("policy");
        request.server = a.str("server");
        request.tool = a.str("tool");
        // Taken in the caller's key order, whereas the Json type would sort the keys.
        request.args = a.get_in_caller_order("args");
        // Optional; a call without it is passed on with no cancel id.
        request.cancel_id = a.opt_str("cancelId");
        auto result = mcp_call(request);
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(*result);
    });
    table.add_blocking("mcp_restart", [](const ipc::Args& a) -> ipc::Answer {
        mcp_restart(a.str("server"));
        // A restart gives no result, so null merely tells that the call returned.
        return ipc::Answer::null();
    });
    table.add_blocking("mcp_logs", [](const ipc::Args& a) -> ipc::Answer {
        return ipc::Answer::json(mcp_logs(a.str("server")));
    });
}

}  // namespace vek
