/*
 * Turns the text output of other programs into structured answers. For the snapshot, ps output is
 * parsed line by line into rows, the rows are summed into groups, and both lists are sorted by
 * memory and cut to the limit. For a tool version, the program is found on the effective PATH and
 * run under time and size limits, and its first output line is stripped of leading name words.
 * Lines that do not parse and tools that cannot be run are dropped without an error, while a
 * failure of ps itself is reported.
 */
#include "shell/env/process_probe.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

constexpr std::size_t kVersionChars = 160;
constexpr std::string_view kSnapshotFailed = "failed to collect the process list: ";

// Splits off the text up to the first white space; the rest loses its leading white space.
bool split_token(std::string_view text, std::string_view& token, std::string_view& rest) {
    // utf8_next moves pos past the character it reads, so the start is kept in a separate variable
    // to cut there. Text without white space gives false, which makes a line with too few columns
    // no row.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        if (is_unicode_space(utf8_next(text, pos))) {
            token = text.substr(0, at);
            std::size_t r = at;
            while (r < text.size()) {
                std::size_t before = r;
                if (!is_unicode_space(utf8_next(text, r))) {
                    r = before;
                    break;
                }
            }
            rest = text.substr(r);
            return true;
        }
    }
    return false;
}

// Accepts an optional sign and then digits only. The loop lets a value reach one more than the
// maximum, so that the magnitude of a signed minimum gets through: for 32 bits, 2147483648 passes
// the loop, is accepted after a minus and rejected by the last check without one. Stopping there
// also keeps the 128-bit value from overflowing on long input.
template <class T>
std::optional<T> parse_decimal(std::string_view s, bool allow_minus) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    __int128 value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > static_cast<__int128>(std::numeric_limits<T>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<T>::max() || value < std::numeric_limits<T>::min()) return std::nullopt;
    return static_cast<T>(value);
}

// The first path component ending in ".app" names the group, so helpers nested in a bundle count
// towards the outer one: "/X/Foo.app/Y/Bar.app/Z" gives "Foo". A component that is just ".app"
// does not count. Without a bundle the display name is the key.
std::string app_group_key(const std::string& command) {
    std::size_t pos = 0;
    while (pos <= command.size()) {
        auto slash = command.find('/', pos);
        std::string_view comp = std::string_view(command).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (comp.size() > 4 && comp.substr(comp.size() - 4) == ".app") return std::string(comp.substr(0, comp.size() - 4));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return process_display_name(command);
}

// A prefix counts only as a whole word or right before a digit: "go" matches "go1.22" but not
// "gopher". An empty prefix, as left of a name made of digits alone, must be refused: before a
// digit it would match without shortening the text, and the stripping loop would never end.
bool starts_with_prefix(const std::string& rest_lower, const std::string& rest, const std::string& prefix) {
    if (prefix.empty() || rest_lower.compare(0, prefix.size(), prefix) != 0) return false;
    if (rest.size() == prefix.size()) return true;
    std::size_t pos = prefix.size();
    char32_t next = utf8_next(rest, pos);
    return is_unicode_space(next) || (next >= '0' && next <= '9');
}

std::string trim_start_unicode(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        if (!is_unicode_space(utf8_next(text, pos))) return std::string(text.substr(at));
    }
    return "";
}

}  // namespace

std::string process_display_name(std::string_view command) {
    std::string_view path = command;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // With no usable last component the whole command is the name: "/" stays "/", while
    // "/usr/bin/" becomes "bin".
    if (last.empty() || last == ".." || last == "." || !is_valid_utf8(last)) return std::string(command);
    return std::string(last);
}

// The command is all that follows the second column, so blanks in it survive: "12 2048 /opt/My
// App/run" gives pid 12, 2097152 bytes and the name "run". ps counts resident memory in units of
// 1024 bytes. The views point into trimmed, which has to outlive them.
std::optional<ProcessRow> parse_ps_line(std::string_view line) {
    std::string trimmed = trim_unicode(line);
    std::string_view first, rest, second, command;
    if (!split_token(trimmed, first, rest)) return std::nullopt;
    if (!split_token(rest, second, command)) return std::nullopt;
    auto pid = parse_decimal<std::int32_t>(first, true);
    auto rss = parse_decimal<std::uint64_t>(second, false);
    if (!pid || !rss || command.empty()) return std::nullopt;
    return ProcessRow{process_display_name(command), std::string(command), *rss * 1024, *pid};
}

OrderedJson snapshot_from_ps_output(std::string_view ps_output, std::uint64_t limit) {
    std::string text = utf8_lossy(ps_output);
    std::vector<ProcessRow> rows;
    std::size_t pos = 0;
    // The empty piece after a final newline is visited too and rejected by the parser.
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (auto row = parse_ps_line(std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos))) {
            rows.push_back(std::move(*row));
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    // Groups are summed over all rows, before the limit is applied, so a group's total can include
    // processes missing from topProcesses.
    std::map<std::string, AppGroup> groups;
    for (const auto& row : rows) {
        auto key = app_group_key(row.command);
        auto& g = groups[key];
        g.name = key;
        g.rss_bytes += row.rss_bytes;
        g.process_count += 1;
    }
    // Stable, so rows of equal size keep the order ps gave; equal groups below keep the map's
    // order by name.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.rss_bytes > b.rss_bytes; });
    std::vector<AppGroup> apps;
    for (auto& [k, g] : groups) apps.push_back(g);
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.rss_bytes > b.rss_bytes; });
    OrderedJson procs = OrderedJson::array();
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
        procs.push_back(OrderedJson{{"pid", rows[i].pid}, {"rssBytes", rows[i].rss_bytes},
                                    {"name", rows[i].name}, {"command", rows[i].command}});
    }
    OrderedJson top_apps = OrderedJson::array();
    for (std::size_t i = 0; i < apps.size() && i < limit; ++i) {
        top_apps.push_back(OrderedJson{{"name", apps[i].name}, {"rssBytes", apps[i].rss_bytes},
                                       {"processCount", apps[i].process_count}});
    }
    OrderedJson out = OrderedJson::object();
    out["totalMemoryBytes"] = nullptr;
    out["topProcesses"] = std::move(procs);
    out["topApps"] = std::move(top_apps);
    return out;
}

Result<OrderedJson> process_snapshot(std::optional<std::uint64_t> limit_arg) {
    // No limit means 10; 0 is raised to 1 and 500 lowered to 50.
    std::uint64_t limit = std::clamp<std::uint64_t>(limit_arg.value_or(kSnapshotDefaultLimit), 1, kSnapshotMaxLimit);
    // Uses this process's own PATH, not the effective one, so a snapshot does not wait for a login
    // shell.
    const char* path = std::getenv("PATH");
    auto ps = resolve_on_path("ps", path != nullptr ? path : "");
    if (!ps) return internal_error(std::string(kSnapshotFailed) + os_error_text(ENOENT));
    ChildSpec spec;
    spec.program = *ps;
    spec.args = {"-axo", "pid=,rss=,comm="};
    auto run = run_captured(spec);
    if (!run) return internal_error(std::string(kSnapshotFailed) + run.error());
    if (run->status.kind != ExitKind::Exited || run->status.code != 0) {
        return internal_error(std::string(kSnapshotFailed) + trim(utf8_lossy(run->err)));
    }
    return snapshot_from_ps_output(run->out, limit);
}

std::string trim_trailing_digits(std::string_view text) {
    while (!text.empty() && text.back() >= '0' && text.back() <= '9') text.remove_suffix(1);
    return std::string(text);
}

// Strips leading words until none fits. For go, "go version go1.22.1 linux/amd64" loses "go", then
// "version", then "go" again, and "1.22.1 linux/amd64" remains.
std::optional<std::string> version_from_output(std::string_view tool, std::string_view out, std::string_view err) {
    std::string text = utf8_lossy(out.empty() ? err : out);
    if (text.empty()) return std::nullopt;
    std::string first = trim_unicode(std::string_view(text).substr(0, text.find('\n')));
    std::string lower_name = to_lower_ascii(tool);
    // The form without digits lets python3 match its own output, "Python 3.11.4".
    const std::string prefixes[] = {lower_name, trim_trailing_digits(lower_name), "version"};
    std::string rest = first;
    // Each hit starts over with the full prefix list, since the words may come in any order and
    // repeat. Every hit shortens rest, so the loop ends.
    for (bool stripped = true; stripped;) {
        stripped = false;
        std::string rest_lower = to_lower_ascii(rest);
        for (const auto& p : prefixes) {
            if (starts_with_prefix(rest_lower, rest, p)) {
                rest = trim_start_unicode(std::string_view(rest).substr(p.size()));
                stripped = true;
                break;
            }
        }
    }
    std::string version = truncate_chars(rest, kVersionChars);
    // A line made only of stripped words, such as "git version", is kept whole instead of giving
    // an empty version.
    if (version.empty()) version = truncate_chars(first, kVersionChars);
    return version;
}

std::optional<ToolVersion> probe_tool_version(std::string_view tool, const std::vector<std::string>& args) {
    auto program = resolve_executable(tool);
    if (!program) return std::nullopt;
    ChildSpec spec;
    spec.program = *program;
    spec.args = args;
    // The child gets the same PATH the tool was found on, so a tool that is a script can find its
    // interpreter there too, as npm needs node.
    if (auto path = effective_path()) spec.env = current_environment_with({{"PATH", *path}});
    auto run = run_captured_bounded(spec, CaptureLimits{kToolProbeTimeLimit, kToolProbeMaxOutput});
    if (!run) return std::nullopt;
    auto version = version_from_output(tool, run->out, run->err);
    if (!version) return std::nullopt;
    return ToolVersion{std::string(tool), utf8_lossy(*program), *version};
}

}  // namespace vek::shell
