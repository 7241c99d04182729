// Registers workspace_glob, workspace_file_index and workspace_grep: each decodes its arguments,
// registers the cancel id, runs its body on the blocking pool with the call's token installed,
// and answers "cancelled" when the token was cancelled by the time the body ended.
#include "core/cancel.h"
#include "core/runtime.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "workspace/search/content_search.h"
#include "workspace/search/file_search.h"

namespace vek {

namespace {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;
namespace ws = workspace::search;

constexpr std::string_view kCancelled = "cancelled";

// The job captures its own copy of the token and owns the moved body. The bodies passed below
// capture their caller's locals by reference, so this has to stay a call that returns only once
// the body has ended.
template <class T, class F>
Result<T> run_cancellable(const CancelTokenPtr& token, F body) {
    return run_blocking([token, body = std::move(body)]() mutable -> Result<T> {
        Result<T> r = with_cancel_token(token, body);
        // Tested after the body, whatever it returned: a search that stopped early on the token
        // may hold a partial list, which must not be answered as a complete one.
        if (token->cancelled()) return bare_error(std::string(kCancelled));
        return r;
    });
}

// T selects the to_json overload; an error skips the conversion and is answered as it came.
template <class T>
Answer answer(Result<T> r) {
    if (!r) return Answer::error(r.error());
    return Answer::ordered(ws::to_json(*r));
}

}  // namespace

// vek:registrar register_workspace_search_commands
void register_workspace_search_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("workspace_glob", [](const Args& a) -> Answer {
        auto root = a.str("root");
        auto pattern = a.str("pattern");
        auto path = a.opt_str("path");
        // Kept in a named local so that the registration outlives the run that uses its token.
        auto registration = cancel_register(a.opt_str("cancelId"));
        return answer(run_cancellable<ws::FileListResult>(
            registration.token(), [&] { return ws::glob_body(root, pattern, path); }));
    });
    table.add_blocking("workspace_file_index", [](const Args& a) -> Answer {
        auto root = a.str("root");
        auto registration = cancel_register(a.opt_str("cancelId"));
        return answer(run_cancellable<ws::FileListResult>(registration.token(), [&] { return ws::file_index_body(root); }));
    });
    table.add_blocking("workspace_grep", [](const Args& a) -> Answer {
        // Every argument is decoded before the job starts, so the body reads only the finished
        // request.
        ws::GrepRequest req;
        req.root = a.str("root");
        req.pattern = a.str("pattern");
        req.path = a.opt_str("path");
        req.glob = a.opt_str("glob");
        req.file_type = a.opt_str("fileType");
        // The two flags default to false here, while the optional texts and numbers are handed on
        // without a default, leaving search_workspace to decide what an absent limit or context
        // means.
        req.case_insensitive = a.opt<bool>("caseInsensitive").value_or(false);
        req.multiline = a.opt<bool>("multiline").value_or(false);
        req.before_context = a.opt<std::uint64_t>("beforeContext");
        req.after_context = a.opt<std::uint64_t>("afterContext");
        req.output_mode = a.opt_str("outputMode");
        req.head_limit = a.opt<std::uint64_t>("headLimit");
        req.max_output_bytes = a.opt<std::uint64_t>("maxOutputBytes");
        auto registration = cancel_register(a.opt_str("cancelId"));
        return answer(run_cancellable<ws::GrepResult>(registration.token(), [&] { return ws::search_workspace(req); }));
    });
}

}  // namespace vek
