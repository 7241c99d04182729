// The fs plugin's commands the interface is granted: reads, listings and folder creation,
// each confined to the plugin's scope (see fs_scope.h). The application grants it no path, so
// in the application every call is refused; the interface works on files through the
// workspace commands instead.
// vek:registrar register_fs_plugin
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/command_registry.h"
#include "core/files.h"
#include "core/text.h"
#include "host/plugins/fs/fs_scope.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;

// Whole-file reads are held in memory: beyond this the caller must read in lines.
constexpr std::uint64_t kMaxReadBytes = 64ull << 20;
// A line longer than this is cut; the rest of it is skipped.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// Line readers left open by a page that went away must not pile up.
constexpr std::size_t kMaxLineReaders = 64;
constexpr unsigned kDefaultFolderMode = 0777;
// A listing is one answer held in memory.
constexpr std::size_t kMaxFolderEntries = 100000;

Result<std::string> path_arg(const Args& a) {
    return plugins::scoped_path(a.call().scope_allow, a.call().scope_deny, a.str("path"));
}

Answer exists(const Args& a) {
    auto path = path_arg(a);
    if (!path) return Answer(std::move(path).take_error());
    struct stat st {};
    return Answer::json(::lstat(path->c_str(), &st) == 0);
}

Answer make_dir(const Args& a) {
    auto path = path_arg(a);
    if (!path) return Answer(std::move(path).take_error());
    auto options = a.opt<Json>("options").value_or(Json::object());
    bool recursive = options.is_object() && options.value("recursive", false);
    unsigned mode = options.is_object() && options.value("mode", Json()).is_number_unsigned()
                        ? options["mode"].get<unsigned>() & 0777
                        : kDefaultFolderMode;
    if (recursive) return Answer(create_dirs(*path, mode));
    // One mkdir: the folder appears whole or not at all.
    if (::mkdir(path->c_str(), mode) != 0) return Answer(bare_error(std::strerror(errno)));
    return Answer::null();
}

Answer read_dir(const Args& a) {
    namespace fs = std::filesystem;
    auto path = path_arg(a);
    if (!path) return Answer(std::move(path).take_error());
    std::error_code ec;
    Json entries = Json::array();
    for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
        auto status = it->symlink_status(ec);
        if (ec) break;
        if (entries.size() == kMaxFolderEntries) {
            return Answer(bare_error("the folder holds more than " + std::to_string(kMaxFolderEntries) + " entries"));
        }
        entries.push_back({{"name", utf8_lossy(it->path().filename().string())},
                           {"isDirectory", fs::is_directory(status)},
                           {"isFile", fs::is_regular_file(status)},
                           {"isSymlink", fs::is_symlink(status)}});
    }
    if (ec) return Answer(bare_error(ec.message()));
    return Answer::json(std::move(entries));
}

Answer read_file(const Args& a) {
    auto path = path_arg(a);
    if (!path) return Answer(std::move(path).take_error());
    auto bytes = read_regular_file(*path, kMaxReadBytes);
    if (!bytes) return Answer(std::move(bytes).take_error());
    return Answer::bytes(ipc::Bytes(bytes->begin(), bytes->end()));
}

Answer read_text_file(const Args& a) {
    auto path = path_arg(a);
    if (!path) return Answer(std::move(path).take_error());
    auto bytes = read_regular_file(*path, kMaxReadBytes);
    if (!bytes) return Answer(std::move(bytes).take_error());
    if (!is_valid_utf8(*bytes)) return Answer(bare_error("stream did not contain valid UTF-8"));
    return Answer::json(std::move(*bytes));
}

// Open line readers by resource id.
class LineReaders {
public:
    Result<std::uint64_t> open(const std::string& path) {
        // Only regular files: a FIFO or device would hold the reader forever.
        if (!is_regular_file(path)) return bare_error("INVALID_ARGUMENT: not a file");
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        if (!*file) return bare_error(std::string("cannot open ") + path);
        std::lock_guard lock(mu_);
        if (readers_.size() >= kMaxLineReaders) return bare_error("too many files are open for reading in lines");
        auto rid = next_++;
        readers_[rid] = std::move(file);
        return rid;
    }
    // The next line without its end, or nothing at the end of the file (the reader is closed).
    Result<std::optional<std::string>> next(std::uint64_t rid) {
        std::shared_ptr<std::ifstream> file;
        {
            std::lock_guard lock(mu_);
            auto it = readers_.find(rid);
            if (it == readers_.end()) return bare_error("resource id " + std::to_string(rid) + " is invalid");
            file = it->second;
        }
        std::string line;
        bool any = false;
        for (int c; (c = file->get()) != std::char_traits<char>::eof();) {
            any = true;
            if (c == '\n') break;
            if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(c));
        }
        if (!any) {
            std::lock_guard lock(mu_);
            readers_.erase(rid);
            return std::optional<std::string>{};
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>{utf8_lossy(line)};
    }

private:
    std::mutex mu_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::shared_ptr<std::ifstream>> readers_;
};

LineReaders& line_readers() {
    static LineReaders readers;
    return readers;
}

}  // namespace

void register_fs_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add_blocking("fs", "exists", exists);
    plugins.add_blocking("fs", "mkdir", make_dir);
    plugins.add_blocking("fs", "read_dir", read_dir);
    plugins.add_blocking("fs", "read_file", read_file);
    plugins.add_blocking("fs", "read_text_file", read_text_file);
    plugins.add_blocking("fs", "read_text_file_lines", [](const Args& a) {
        auto path = path_arg(a);
        if (!path) return Answer(std::move(path).take_error());
        auto rid = line_readers().open(*path);
        if (!rid) return Answer(std::move(rid).take_error());
        return Answer::json(*rid);
    });
    plugins.add_blocking("fs", "read_text_file_lines_next", [](const Args& a) {
        auto line = line_readers().next(a.get<std::uint64_t>("rid"));
        if (!line) return Answer(std::move(line).take_error());
        return *line ? Answer::json(**line) : Answer::null();
    });
}

}  // namespace vek
