// The language-server client as commands. Every command may wait on a server for seconds, so
// each runs on the blocking pool.
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "lsp/diagnostics.h"
#include "lsp/install.h"
#include "lsp/listing.h"
#include "lsp/queries.h"

namespace vek {
namespace {

// The fingerprints of workspace servers the user approved, sent by the interface.
lsp::ApprovedServers approved_of(const ipc::Args& a) {
    // A missing list means the same as an empty one: nothing is approved.
    auto list = a.opt<std::vector<std::string>>("approvedServers");
    if (!list) return {};
    return {list->begin(), list->end()};
}

}  // namespace

// vek:registrar register_lsp_commands
void register_lsp_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    // The handlers capture nothing and read all their input from the arguments, so calls running
    // at the same time share no state here. Listing returns a plain value and needs no error
    // branch.
    table.add_blocking("lsp_servers", [](const ipc::Args& a) -> ipc::Answer {
        auto workspace = a.str("workspace");
        return ipc::Answer::ordered(lsp::lsp_servers(workspace, approved_of(a)));
    });
    table.add_blocking("lsp_install", [](const ipc::Args& a) -> ipc::Answer {
        auto name = a.str("name");
        auto result = lsp::lsp_install(name);
        // The error is moved out of the result and becomes the command's answer unchanged, so its
        // kind reaches the caller.
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(*result);
    });
    table.add_blocking("lsp_diagnostics", [](const ipc::Args& a) -> ipc::Answer {
        lsp::DiagnosticsRequest req;
        req.workspace = a.str("workspace");
        req.file_path = a.str("filePath");
        req.approved = approved_of(a);
        // A slow or missing server is reported inside the record, so the error branch below is for
        // other failures.
        auto result = lsp::lsp_diagnostics(req);
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(*result);
    });
    table.add_blocking("lsp_query", [](const ipc::Args& a) -> ipc::Answer {
        lsp::QueryRequest req;
        req.workspace = a.str("workspace");
        req.file_path = a.str("filePath");
        // The operation is passed on unchecked; lsp_query refuses unknown names.
        req.operation = a.str("operation");
        // Line, character and query stay optional because each operation needs different ones. The
        // query code refuses a request that lacks what its operation requires.
        req.line = a.opt<std::uint32_t>("line");
        req.character = a.opt<std::uint32_t>("character");
        req.query = a.opt_str("query");
        req.approved = approved_of(a);
        auto result = lsp::lsp_query(req);
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(*result);
    });
}

}  // namespace vek
