// Registers the workspace file commands: line, text, byte and size reads, folder listings,
// writes and deletes, text edits, and the baseline commands behind review and rewind.
// Asynchronous bodies run on the blocking pool; the baseline commands run on the caller.
#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "workspace/baselines.h"
#include "workspace/edit.h"
#include "workspace/file_io.h"
#include "workspace/line_reads.h"
#include "workspace/page_paths.h"
#include "workspace/listing.h"
#include "workspace/reads.h"
#include "workspace/writes.h"

namespace vek {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;

namespace {

// Passes an error on untouched and moves a value into plain Json. Results with their own *_json
// builder go through Answer::ordered instead.
template <class T>
Result<Json> as_json(Result<T> r) {
    if (!r) return std::move(r).take_error();
    return Json(std::move(*r));
}

// Handlers copy their arguments into locals and the jobs capture those by value, so work on the
// pool never touches Args. The handler waits for the job's result before it builds the answer.
void register_reads(ipc::CommandTable& table) {
    table.add_blocking("workspace_read_lines", [](const Args& a) -> Answer {
        auto path = a.str("path");
        // A missing offset or limit is passed on as an empty optional; no default is filled in
        // here.
        auto offset = a.opt<std::int64_t>("offset");
        auto limit = a.opt<std::uint64_t>("limit");
        // The file the lines came from, links followed, so a caller can judge what was read.
        auto window = workspace::run_file_job([=]() -> Result<std::pair<workspace::LineWindow, std::string>> {
            // The real path is resolved in the same job, after the read, so this file system work
            // also stays on the pool and a failed read returns without it.
            auto w = workspace::read_lines_body(path, offset, limit);
            if (!w) return std::move(w).take_error();
            return std::pair{std::move(*w), workspace::real_read_path_text(path)};
        });
        if (!window) return std::move(window).take_error();
        auto json = workspace::line_window_json(window->first);
        json["realPath"] = window->second;
        return Answer::ordered(std::move(json));
    });
    table.add_blocking("workspace_read_text", [](const Args& a) -> Answer {
        auto path = a.str("path");
        auto max_bytes = a.get<std::uint64_t>("maxBytes");
        return as_json(workspace::run_file_job([=] { return workspace::read_text_body(path, max_bytes); }));
    });
    // Files the user picked or dropped may have names that are not UTF-8 (see page_paths.h).
    table.add_blocking("workspace_read_bytes", [](const Args& a) -> Answer {
        auto path = workspace::path_from_page(a.str("path"));
        // The bytes become the answer directly, without passing through as_json.
        return workspace::run_file_job([=] { return workspace::read_bytes_body(path); });
    });
    table.add_blocking("workspace_file_size", [](const Args& a) -> Answer {
        auto path = workspace::path_from_page(a.str("path"));
        return as_json(workspace::run_file_job([=] { return workspace::file_size_body(path); }));
    });
    table.add_blocking("workspace_list_dir", [](const Args& a) -> Answer {
        auto path = a.str("path");
        auto max_entries = a.opt<std::uint64_t>("maxEntries");
        // An absent missingOk becomes false here, while an absent maxEntries reaches list_dir_body
        // as an empty optional.
        bool missing_ok = a.opt<bool>("missingOk").value_or(false);
        auto entries =
            workspace::run_file_job([=] { return workspace::list_dir_body(path, max_entries, missing_ok); });
        if (!entries) return std::move(entries).take_error();
        return Answer::ordered(workspace::dir_entries_json(*entries));
    });
}

void register_writes(ipc::CommandTable& table) {
    table.add_blocking("workspace_write_bytes", [](const Args& a) -> Answer {
        auto path = a.str("path");
        auto contents = a.get<ipc::Bytes>("contents");
        auto roots = a.opt<std::vector<std::string>>("roots");
        // Moving contents into the closure avoids another copy of a possibly large payload. The
        // closure keeps it for the whole call, so the view built below stays valid during
        // write_bytes_body.
        return as_json(workspace::run_file_job([path, roots, contents = std::move(contents)]() -> Result<std::uint64_t> {
            // Runs before the write, so a refused path is not written. An absent list skips this
            // check; an empty one is still handed to require_inside_roots.
            if (roots) {
                if (auto inside = workspace::require_inside_roots(path, *roots); !inside) return std::move(inside).take_error();
            }
            std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
            return workspace::write_bytes_body(path, bytes);
        }));
    });
    table.add_blocking("workspace_delete_file", [](const Args& a) -> Answer {
        // This local shares its name with the namespace. Lookup of a name before :: ignores
        // variables, so workspace::run_file_job still finds the namespace, while the bare name
        // passed to delete_file_body is this string.
        auto workspace = a.str("workspace");
        auto path = a.str("path");
        return as_json(workspace::run_file_job([=] { return workspace::delete_file_body(workspace, path); }));
    });
}

// An edit ends either in an error Result, returned as the command's error, or in an EditOutcome
// returned as ordered JSON. The outcome carries its own status, so callers must read that even
// when the command itself succeeded.
void register_edits(ipc::CommandTable& table) {
    table.add_blocking("workspace_edit_text", [](const Args& a) -> Answer {
        workspace::EditRequest req;
        req.path = a.str("path");
        req.old_string = a.str("oldString");
        req.new_string = a.str("newString");
        req.replace_all = a.get<bool>("replaceAll");
        req.dry_run = a.get<bool>("dryRun");
        req.keep_chars = a.get<std::uint64_t>("keepChars");
        req.preview_chars = a.get<std::uint64_t>("previewChars");
        auto roots = a.opt<std::vector<std::string>>("roots");
        // req is moved away here, so nothing after this line may read it. The root check below
        // comes before the edit and covers dry runs too.
        auto outcome = workspace::run_file_job([req = std::move(req), roots]() -> Result<workspace::EditOutcome> {
            if (roots) {
                if (auto inside = workspace::require_inside_roots(req.path, *roots); !inside) return std::move(inside).take_error();
            }
            return workspace::edit_text_body(req);
        });
        if (!outcome) return std::move(outcome).take_error();
        return Answer::ordered(workspace::edit_outcome_json(*outcome));
    });
}

// The baseline commands run on the caller's thread: the interface orders them around edits.
void register_baselines(ipc::CommandTable& table) {
    // The body is called directly, without run_file_job, so the capture has finished when the
    // handler returns and an edit issued afterwards comes after it. A slow body holds up the
    // calling thread.
    table.add("baseline_capture", Mode::Sync, [](const Args& a) -> Answer {
        auto conversation = a.str("conversationId");
        auto message = a.opt_str("messageId");
        auto path = a.str("path");
        auto budget = a.get<std::uint64_t>("budgetBytes");
        auto r = workspace::baseline_capture_body(conversation, message, path, budget);
        if (!r) return std::move(r).take_error();
        return Answer::ordered(workspace::capture_result_json(*r));
    });
    table.add("baseline_restore", Mode::Sync, [](const Args& a) -> Answer {
        auto snapshot = a.str("snapshot");
        auto path = a.str("path");
        return as_json(workspace::baseline_restore_body(snapshot, path));
    });
    table.add("baseline_read_text", Mode::Sync, [](const Args& a) -> Answer {
        auto snapshot = a.str("snapshot");
        auto max_bytes = a.get<std::uint64_t>("maxBytes");
        auto r = workspace::baseline_read_text_body(snapshot, max_bytes);
        if (!r) return std::move(r).take_error();
        return Answer::ordered(workspace::snapshot_text_json(*r));
    });
    table.add("baseline_purge", Mode::Sync, [](const Args& a) -> Answer {
        // Both arguments are optional, unlike the required conversationId of baseline_capture.
        // Absent ones are passed on as such, which leaves the scope of the purge to
        // baseline_purge_body.
        auto conversation = a.opt_str("conversationId");
        auto messages = a.opt<std::vector<std::string>>("messageIds");
        return as_json(workspace::baseline_purge_body(conversation, messages));
    });
    table.add("baseline_usage", Mode::Sync, [](const Args&) -> Answer {
        return as_json(workspace::baseline_usage_body());
    });
}

}  // namespace

// vek:registrar register_workspace_file_commands
void register_workspace_file_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    // The groups register distinct names and their handlers capture nothing, so no group depends
    // on another having run first.
    register_reads(table);
    register_writes(table);
    register_edits(table);
    register_baselines(table);
}

}  // namespace vek
