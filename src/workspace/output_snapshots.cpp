// Saved tool outputs and web pages: one plain file name per snapshot, written whole through a
// temporary file, with entries older than a week purged on each write.
#include "workspace/output_snapshots.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/native_error.h"
#include "core/paths.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"

namespace vek::workspace {

namespace {

constexpr std::size_t kMaxFilenameBytes = 200;
constexpr std::time_t kKeepSeconds = 7 * 24 * 60 * 60;
constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

// A name that stays inside the folder: one path component, no hidden or special entries.
bool plain_filename(std::string_view name) {
    if (name.empty() || name.size() > kMaxFilenameBytes || name.front() == '.') return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

void purge_older_than(const std::string& folder, std::time_t cutoff) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join_path(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < cutoff) stale.push_back(path);
    }
    for (const auto& path : stale) ::unlink(path.c_str());
}

}  // namespace

Result<std::string> write_output_snapshot(std::string_view folder, std::string_view filename,
                                          std::string_view contents) {
    if (!plain_filename(filename)) return invalid_argument("invalid snapshot file name: " + std::string(filename));
    auto home = app_home_dir();
    if (!home) return std::move(home).take_error();
    std::string dir = join_path(*home, folder);
    if (auto made = create_dirs(dir, kFolderMode); !made) return std::move(made).take_error();
    purge_older_than(dir, std::time(nullptr) - kKeepSeconds);
    std::string path = join_path(dir, filename);
    if (auto written = write_file_atomic(path, contents, kFileMode); !written) return std::move(written).take_error();
    return path;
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
