// Registers the media reads: workspace_read_media and workspace_media_kind, both run on the
// blocking pool like the other file reads.
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "workspace/file_io.h"
#include "workspace/media/media_reads.h"
#include "workspace/page_paths.h"
#include "workspace/writes.h"

namespace vek {

using ipc::Answer;
using ipc::Args;

// vek:registrar register_workspace_media_commands
void register_workspace_media_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("workspace_read_media", [](const Args& a) -> Answer {
        auto path = workspace::path_from_page(a.str("path"));
        // The file the media came from, links followed, so a caller can judge what was read.
        auto r = workspace::run_file_job([=]() -> Result<std::pair<workspace::MediaReadResult, std::string>> {
            auto media = workspace::read_media_body(path);
            if (!media) return std::move(media).take_error();
            return std::pair{std::move(*media), workspace::real_read_path_text(path)};
        });
        if (!r) return std::move(r).take_error();
        auto json = workspace::media_read_result_json(r->first);
        json["realPath"] = r->second;
        return Answer::ordered(std::move(json));
    });
    table.add_blocking("workspace_media_kind", [](const Args& a) -> Answer {
        auto path = workspace::path_from_page(a.str("path"));
        auto kind = workspace::run_file_job([=] { return Result<std::optional<std::string>>(workspace::media_kind_body(path)); });
        if (!kind) return std::move(kind).take_error();
        return Answer::json(json_opt_string(*kind));
    });
}

}  // namespace vek
