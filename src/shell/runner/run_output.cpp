/*
 * Bounds a run's output for the reply and keeps the longer story on disk. Clipping cuts the reply
 * text, while write_command_log stores the texts it is given under a name made from the run id,
 * after making the folder private and purging old entries. Denials are recognised by phrases in
 * the output and appended as JSON lines to a separate log. Disk trouble does not become an error
 * for the caller: the log path is left out or the event is dropped. Nothing is kept in memory
 * between calls.
 */
#include "shell/runner/run_output.h"

#include <cerrno>
#include <memory>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;

// Creates the folder private to the user; a folder that exists already is made private too.
bool ensure_private_dir(const std::string& dir) {
    if (!create_dirs(dir, kPrivateDirMode)) return false;
    // EPERM, which chmod gives for a folder owned by another user, is accepted and the folder is
    // used with the mode it has. Any other chmod failure means no log is written.
    return chmod(dir.c_str(), kPrivateDirMode) == 0 || errno == EPERM;
}

// Runs on each log write and looks at every entry, whatever its extension. A folder that cannot be
// opened or an entry that cannot be read is passed over, so purging does not stop the new log.
void purge_old_logs(const std::string& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    auto cutoff = static_cast<std::int64_t>(std::time(nullptr)) - kFullOutputMaxAgeSecs;
    while (auto* ent = readdir(d.get())) {
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        auto path = join_path(dir, name);
        struct stat st {};
        // lstat judges a symbolic link by its own age, and unlink then removes the link, not its
        // target. A subfolder survives, since unlink does not remove directories.
        if (lstat(path.c_str(), &st) != 0) continue;
        bool older = st.st_mtim.tv_sec < cutoff;
        if (older) (void)unlink(path.c_str());
    }
}

}  // namespace

OrderedJson serialize_shell_run_result(const ShellRunResult& r) {
    OrderedJson j = OrderedJson::object();
    j["stdout"] = r.stdout_text;
    j["stderr"] = r.stderr_text;
    j["exitCode"] = r.exit_code;
    if (r.background_run_id) j["backgroundRunId"] = *r.background_run_id;
    j["durationMs"] = r.duration_ms;
    j["truncated"] = r.truncated;
    if (r.output_path) j["outputPath"] = *r.output_path;
    // For a terminal run this is the size before clipping, so it can exceed the length of
    // "stdout".
    j["stdoutBytes"] = r.stdout_bytes;
    j["stderrBytes"] = r.stderr_bytes;
    j["stdoutClipped"] = r.stdout_clipped;
    j["stderrClipped"] = r.stderr_clipped;
    j["timedOut"] = r.timed_out;
    j["shell"] = r.shell;
    j["cwd"] = r.cwd;
    j["risk"] = std::string(risk_level_word(r.risk));
    j["sandboxed"] = r.sandboxed;
    j["pty"] = r.pty;
    return j;
}

// Exactly 200000 bytes pass uncut. If a three-byte character starts at offset 199999, the cut
// moves back from 200000 to 199999, so no half character reaches the reply.
std::pair<std::string, bool> clip_output_text(std::string_view text) {
    if (text.size() <= kClipBytes) return {std::string(text), false};
    return {std::string(text.substr(0, utf8_floor_boundary(text, kClipBytes))), true};
}

// Dots and slashes become "_", so an id cannot lead out of the folder: "run/é" gives "run__.txt".
// Ids that differ only in replaced characters share a name, and the later log then overwrites the
// earlier.
std::string command_log_name(std::string_view run_id) {
    std::string name;
    for (std::size_t i = 0; i < run_id.size();) {
        auto c = static_cast<unsigned char>(run_id[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += keep ? static_cast<char>(c) : '_';
        // One "_" per character, also for a multi-byte one.
        std::size_t len = 1;
        // A lead byte takes up to three continuation bytes with it. A continuation byte without a
        // lead gets its own "_", so malformed ids still move forward.
        if (c >= 0xC0) {
            while (i + len < run_id.size() && (static_cast<unsigned char>(run_id[i + len]) & 0xC0) == 0x80 && len < 4)
                ++len;
        }
        i += len;
    }
    return name + ".txt";
}

std::optional<std::string> write_command_log(const std::string& dir, std::string_view run_id,
                                             std::string_view command, std::string_view stdout_text,
                                             std::string_view stderr_text) {
    // The folder is made private before anything is written into it, and the purge comes before
    // the new file is created.
    if (!ensure_private_dir(dir)) return std::nullopt;
    purge_old_logs(dir);
    // The sizes are those of the texts passed in. A terminal run passes an empty stderr, so its
    // log shows 0 bytes and an empty section.
    std::string head = "# command: " + std::string(command) + "\n# stdout: " + std::to_string(stdout_text.size()) +
                       " bytes\n# stderr: " + std::to_string(stderr_text.size()) + " bytes\n\n===== stdout =====\n";
    std::string_view middle = "\n\n===== stderr =====\n";
    auto path = join_path(dir, command_log_name(run_id));
    // Written in place from the texts themselves: a 64 MiB stream is not copied once more.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    // The mode given to open counts only for a new file and is narrowed by the umask, so fchmod
    // sets it for an existing log too. O_NOFOLLOW makes open fail if the name is a symbolic link.
    if (!fd.valid() || fchmod(fd.get(), kPrivateFileMode) != 0) return std::nullopt;
    for (std::string_view part : {std::string_view(head), stdout_text, middle, stderr_text, std::string_view("\n")}) {
        // A failed write leaves the partial file in place but returns no path, so the result does
        // not point to an incomplete log.
        if (!write_all(fd.get(), part).ok()) return std::nullopt;
    }
    return display_path(path);
}

// A guess from the wording alone. The first two phrases count even without a sandbox; the others
// are common in ordinary failures, so "Permission denied" counts only when the run was sandboxed.
bool is_sandbox_denial(std::string_view text, bool sandboxed) {
    if (text.find("Operation not permitted") != std::string_view::npos ||
        text.find("sandbox-exec") != std::string_view::npos) {
        return true;
    }
    // Landlock refuses with EACCES, and a link or rename across its rules with EXDEV.
    return sandboxed && (text.find("Permission denied") != std::string_view::npos ||
                         text.find("Invalid cross-device link") != std::string_view::npos);
}

// Counts characters, not bytes: 400 pass unchanged, while 401 become 400 plus the ellipsis.
std::string shorten_display_text(std::string_view text) {
    if (char_count(text) <= kDisplayChars) return std::string(text);
    return truncate_chars(text, kDisplayChars) + "\u2026";
}

void log_sandbox_event(std::string_view run_id, std::string_view command, std::string_view stderr_text,
                       bool enforced) {
    auto home = home_dir();
    if (!home) return;
    auto dir = join_path(*home, ".vek-agent");
    if (!create_dirs(dir, kPrivateDirMode)) return;
    OrderedJson record = OrderedJson::object();
    record["command"] = shorten_display_text(command);
    record["enforced"] = enforced;
    record["runId"] = std::string(run_id);
    // Trimmed before shortening, so blank space at the start does not use up the 400 characters.
    // For a terminal run this is the merged output.
    record["stderr"] = shorten_display_text(trim(stderr_text));
    record["ts"] = now_ms();
    // The replace handler substitutes invalid UTF-8, where the default would throw. Without
    // indentation, and with feeds inside strings escaped, each record stays on one line.
    auto line = record.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
    auto path = join_path(dir, kSandboxEventsFile);
    // O_APPEND puts each write at the current end of the file, and the record goes out in a single
    // write, so runs logging at the same time do not overwrite each other.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
    if (!fd.valid()) return;
    (void)!write(fd.get(), line.data(), line.size());
}

std::string still_running_notice(std::string_view run_id, std::uint64_t elapsed_secs, std::uint64_t since,
                                 bool waiting_for_input) {
    std::string s = "Still running after " + std::to_string(elapsed_secs) +
                    "s; **the command was not terminated** and continues in the background (in a terminal the user "
                    "can see and type into). The output so far is above \u2014 decide from it: if it already shows "
                    "the answer or an error, act on that now (kill_task it if it is no longer needed); if it is "
                    "progressing and you need the result, wait with task_output(task_id=";
    s += "\"";
    s += run_id;
    // The line total at the hand-off goes into the suggested call, so reading resumes after the
    // snapshot: id "r1" and total 12 give task_output(task_id="r1", since=12, and so on.
    s += "\", since=" + std::to_string(since);
    s += ", wait_ms=<how long it still needs>, until=<regex for the success or error line you expect>) \u2014 one "
         "call blocks until it finishes or a line matches; if it should have been quick and the output shows no "
         "progress, kill_task it and fix the cause instead of waiting. For work you know takes minutes (builds, "
         "installs), start it with run_background.";
    if (waiting_for_input) {
        s += " It returned early because the command appears to be waiting for keyboard input (no output for 20s and "
             "a prompt-like last line). If you know the answer, type it with task_input(task_id, text); if only the "
             "user can answer, tell them what it is asking so they can type it in the Terminal panel; or kill_task it "
             "if it is not needed.";
    }
    return s;
}

}  // namespace vek::shell
