// Registers the attachment upload commands: the chunked protocol on the blocking pool, the
// sequential one on the caller's thread (the interface calls it strictly in order).
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "workspace/attachments/attachments.h"
#include "workspace/file_io.h"

namespace vek {

using ipc::Answer;
using ipc::Args;

// vek:registrar register_attachment_commands
void register_attachment_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    // Each chunk becomes a file named by its offset, so the calls of one upload may arrive in any
    // order. The job borrows the locals by reference, and its result is read before they go out of
    // scope.
    table.add_blocking("attachment_put", [](const Args& a) -> Answer {
        auto upload_id = a.str("uploadId");
        auto offset = a.get<std::uint64_t>("offset");
        auto data = a.str("dataB64");
        auto stored = workspace::run_file_job([&] { return workspace::attachment_put_body(upload_id, offset, data); });
        if (!stored) return std::move(stored).take_error();
        return Answer::json(Json(*stored));
    });
    // Missing ranges are a successful answer with a null path, not an error; the caller sends
    // those ranges and commits again.
    table.add_blocking("attachment_commit", [](const Args& a) -> Answer {
        auto upload_id = a.str("uploadId");
        auto filename = a.str("filename");
        auto total = a.get<std::uint64_t>("total");
        auto sha256 = a.str("sha256");
        auto result = workspace::run_file_job(
            [&] { return workspace::attachment_commit_body(upload_id, filename, total, sha256); });
        if (!result) return std::move(result).take_error();
        // The ordered form keeps the key order that commit_result_json builds, path before
        // missing.
        return Answer::ordered(workspace::commit_result_json(*result));
    });
    // Calls for one upload must not overlap, because the body takes the part file's current size
    // as the only acceptable next offset.
    table.add("attachment_write_chunk", ipc::Mode::Sync, [](const Args& a) -> Answer {
        auto upload_id = a.str("uploadId");
        auto filename = a.str("filename");
        auto offset = a.get<std::uint64_t>("offset");
        auto data = a.str("dataB64");
        auto is_final = a.get<bool>("isFinal");
        auto path = workspace::attachment_write_chunk_body(upload_id, filename, offset, data, is_final);
        if (!path) return std::move(path).take_error();
        // The path is null for each chunk but the final one.
        return Answer::json(*path ? Json(**path) : Json(nullptr));
    });
}

}  // namespace vek
