/*
 * Reads and replaces the hooks file of the user or of one workspace, and appends records to log
 * files. The reader and the writer both get their path from hooks_file_path, so they agree on the
 * location. Reading accepts only a regular UTF-8 file within the size cap; writing fills a
 * temporary file and commits it over the target. Appending stands apart: it takes an absolute path
 * from its caller and creates folders and files with tighter modes. No state is kept between
 * calls.
 */
#include "shell/hooks/hooks_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::shell {
namespace {

constexpr std::string_view kReadFailed = "failed to read hooks.json: ";
constexpr std::string_view kWriteFailed = "failed to write hooks.json: ";
constexpr std::string_view kCreateDirFailed = "failed to create directory: ";
constexpr std::string_view kOpenLogFailed = "failed to open the log file: ";
constexpr std::string_view kWriteLogFailed = "failed to write the log file: ";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr unsigned kConfigFileMode = 0666;  // less the umask
constexpr unsigned kConfigDirMode = 0777;   // less the umask
constexpr unsigned kLogFileMode = 0600;     // logs are private
constexpr unsigned kLogDirMode = 0700;

std::uint64_t mtime_ms_of(const struct stat& st) {
    // A time before 1970 is reported as 0, since the unsigned conversion would turn it into a huge
    // number.
    if (st.st_mtim.tv_sec < 0) return 0;
    // Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250.
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// "/a/b.json" gives "/a", while "b.json" and "/b.json" both give an empty string, which the
// callers take to mean that there is no folder to create.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

// The whole file as UTF-8 text; FIFOs and devices are refused, so the main thread never waits.
Result<std::string> read_config_text(const std::string& path) {
    // Without O_NONBLOCK the open itself would wait on a FIFO that has no writer, before fstat
    // could show what it is.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return bare_error(std::string(kReadFailed) + last_os_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return bare_error(std::string(kReadFailed) + last_os_error());
    // Opening a directory read-only succeeds, so the usual system error text has to be produced by
    // hand.
    if (S_ISDIR(st.st_mode)) return bare_error(std::string(kReadFailed) + os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return bare_error(std::string(kReadFailed) + "not a regular file");
    // Refuses an oversized file by its reported size, before any of it is loaded.
    if (static_cast<std::uint64_t>(st.st_size) > kHooksFileMaxBytes) {
        return bare_error(std::string(kReadFailed) + "the file is larger than " +
                          std::to_string(kHooksFileMaxBytes / 1048576) + " MB");
    }
    // The read limit is one byte above the cap, so a file that grew after fstat can be told from
    // one that is exactly at the cap.
    auto text = read_regular_file(path, kHooksFileMaxBytes + 1);
    if (!text) return bare_error(std::string(kReadFailed) + text.error());
    if (text->size() > kHooksFileMaxBytes) {
        return bare_error(std::string(kReadFailed) + "the file is larger than " +
                          std::to_string(kHooksFileMaxBytes / 1048576) + " MB");
    }
    if (!is_valid_utf8(*text)) return bare_error(std::string(kReadFailed) + std::string(kNotUtf8));
    return std::move(*text);
}

// The mode a replacement keeps: the old file's when there is one. A symbolic link is replaced
// by the new file, so the file it points to lends it nothing: the new file gets a new file's mode.
std::optional<mode_t> existing_mode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100640 becomes 0640.
    return st.st_mode & 07777;
}

}  // namespace

// The "user" source ignores workspace_root, and "project" cannot do without it. An absent root and
// a blank one share an error kind but differ in text; any other source is an invalid argument.
Result<std::string> hooks_file_path(std::string_view source, const std::optional<std::string>& workspace_root) {
    if (source == "user") {
        auto home = app_home_dir();
        if (!home) return std::move(home).take_error();
        return join_path(*home, kHooksFileName);
    }
    if (source == "project") {
        if (!workspace_root) {
            return native_error(NativeErrorKind::WorkspaceUnavailable, "project-level hooks require workspaceRoot");
        }
        if (trim_unicode(*workspace_root).empty()) {
            return native_error(NativeErrorKind::WorkspaceUnavailable, "workspaceRoot is empty");
        }
        return join_path(join_path(*workspace_root, kProjectConfigDir), kHooksFileName);
    }
    return invalid_argument("unknown hooks source: " + std::string(source));
}

Result<std::optional<HooksFile>> hooks_file_read(std::string_view source,
                                                 const std::optional<std::string>& workspace_root) {
    auto path = hooks_file_path(source, workspace_root);
    if (!path) return std::move(path).take_error();
    struct stat st {};
    // A path that stat cannot reach gives an empty optional rather than an error. The time comes
    // from this call, before the text is read, so a change in between pairs newer text with an
    // older mtime and not the reverse.
    if (::stat(path->c_str(), &st) != 0) return std::optional<HooksFile>{};
    auto text = read_config_text(*path);
    if (!text) return std::move(text).take_error();
    return std::optional<HooksFile>{HooksFile{std::move(*text), mtime_ms_of(st), display_path(*path)}};
}

OrderedJson hooks_file_to_json(const std::optional<HooksFile>& file) {
    if (!file) return nullptr;
    return OrderedJson{{"content", file->content}, {"mtimeMs", file->mtime_ms}, {"path", file->path}};
}

Result<std::string> hooks_file_write(std::string_view source, const std::optional<std::string>& workspace_root,
                                     std::string_view content) {
    auto path = hooks_file_path(source, workspace_root);
    if (!path) return std::move(path).take_error();
    auto dir = parent_of(*path);
    if (!dir.empty()) {
        if (auto made = create_dirs(dir, kConfigDirMode); !made) {
            return bare_error(std::string(kCreateDirFailed) + made.error());
        }
    }
    // Written aside and renamed over the old file: a failure part-way leaves the old content.
    auto keep_mode = existing_mode(*path);
    // The temporary file is made in the target's own folder because a rename cannot cross file
    // systems.
    auto tmp = TempFile::create_in(dir.empty() ? "." : dir, kConfigFileMode);
    if (!tmp) return bare_error(std::string(kWriteFailed) + tmp.error());
    // fchmod is not subject to the umask, so an old mode such as 0664 is restored exactly. It runs
    // before the commit, so the file does not appear under its final name with a different mode.
    if (keep_mode && ::fchmod(tmp->fd(), *keep_mode) != 0) return bare_error(std::string(kWriteFailed) + last_os_error());
    if (auto wrote = write_all(tmp->fd(), content); !wrote) return bare_error(std::string(kWriteFailed) + wrote.error());
    if (auto done = tmp->commit(*path); !done) return bare_error(std::string(kWriteFailed) + done.error());
    return display_path(*path);
}

Result<void> hooks_append_line(const std::string& path, std::string_view line) {
    // A relative path would depend on the process's current folder, so it is refused before
    // anything is created.
    if (path.empty() || path.front() != '/') return invalid_argument("append_log requires an absolute path");
    auto dir = parent_of(path);
    if (!dir.empty()) {
        if (auto made = create_dirs(dir, kLogDirMode); !made) return bare_error(std::string(kCreateDirFailed) + made.error());
    }
    // O_APPEND places each write at the current end of the file, even when another process has
    // just added to it. The mode applies only on creation, so an existing log keeps its own. With
    // O_NONBLOCK, a FIFO without a reader fails to open instead of waiting.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, kLogFileMode));
    if (!fd.valid()) return bare_error(std::string(kOpenLogFailed) + last_os_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return bare_error(std::string(kOpenLogFailed) + "not a regular file");
    }
    // One write of the whole record, so concurrent appenders never interleave inside a line.
    std::string record(line);
    // The newline is added whatever the line holds: "a" is stored as "a" and a newline, and text
    // that already ends in one is followed by an empty line.
    record.push_back('\n');
    if (auto wrote = write_all(fd.get(), record); !wrote) return bare_error(std::string(kWriteLogFailed) + wrote.error());
    return {};
}

}  // namespace vek::shell
