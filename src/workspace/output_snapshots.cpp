// Saved tool outputs and web pages: one checked plain name per snapshot, written whole through a
// temporary file, with entries older than a week purged on each write.
#include "workspace/output_snapshots.h"

#include "core/files.h"
#include "core/native_error.h"
#include "core/paths.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "workspace/attachments/attachments.h"

namespace vek::workspace {

namespace {

constexpr std::uint64_t kKeepDays = 7;
constexpr unsigned kFileMode = 0600;

}  // namespace

Result<std::string> write_output_snapshot(std::string_view folder, std::string_view filename,
                                          std::string_view contents) {
    auto name = check_attachment_name(filename);
    if (!name) return std::move(name).take_error();
    auto home = app_home_dir();
    if (!home) return std::move(home).take_error();
    auto dir = ensure_private_folder(join_path(*home, folder));
    if (!dir) return std::move(dir).take_error();
    purge_entries_older_than(*dir, kKeepDays);
    std::string path = join_path(*dir, *name);
    if (auto written = write_file_atomic(path, contents, kFileMode); !written) return std::move(written).take_error();
    return display_path(path);
}

}  // namespace vek::workspace

namespace vek {

namespace {

void add_snapshot_command(ipc::CommandTable& table, const char* name, std::string_view folder) {
    table.add(name, ipc::Mode::Sync, [folder](const ipc::Args& a) -> ipc::Answer {
        auto filename = a.str("filename");
        auto contents = a.str("contents");
        auto path = workspace::write_output_snapshot(folder, filename, contents);
        if (!path) return std::move(path).take_error();
        return Result<Json>(Json(*path));
    });
}

}  // namespace

// vek:registrar register_output_snapshot_commands
void register_output_snapshot_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    add_snapshot_command(table, "webpage_write_snapshot", workspace::kWebpagesFolder);
    add_snapshot_command(table, "tool_output_write_snapshot", workspace::kToolOutputFolder);
}

}  // namespace vek
