/*
 * Describes a process group by walking the numeric entries of /proc. A cheap group check picks the
 * candidates, then the stat line of each is parsed and completed with the executable's name and
 * the wait state. Processes come and go during the walk, so an entry that cannot be read or parsed
 * is skipped, while an unreadable /proc or too many members makes the whole answer absent.
 */
#include "shell/pty/group_members.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <climits>

#include "core/files.h"

namespace vek::shell {
namespace {

// /proc/<pid>/stat is one line of a few hundred bytes; the kernel's wait symbol is one word.
constexpr std::uint64_t kStatBytes = 4096;
constexpr std::uint64_t kWaitChannelBytes = 256;
// Fields counted from the one after the closing parenthesis of the name (the state).
constexpr std::size_t kParentField = 1;
constexpr std::size_t kGroupField = 2;
constexpr std::size_t kStartField = 19;
// Where wait4 and waitid sleep.
constexpr std::string_view kWaitChannel = "do_wait";

// Accepts an entry whose whole name is a positive number: "412" passes, while "self" and "12a" are
// refused.
std::optional<pid_t> proc_entry_pid(const char* name) {
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name, name + std::char_traits<char>::length(name), pid);
    if (ec != std::errc() || *end != '\0' || pid <= 0) return std::nullopt;
    return pid;
}

std::string proc_path(pid_t pid, std::string_view leaf) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto start = text.find_first_not_of(" \n", pos);
        if (start == std::string_view::npos) break;
        auto end = text.find_first_of(" \n", start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        pos = end;
    }
    return out;
}

// The whole field must be consumed, so "12x", an empty field and a value too large for T are all
// absent.
template <class T>
std::optional<T> number_of(std::string_view field) {
    T value{};
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::string exe_basename(pid_t pid) {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the length it returns bounds the name.
    ssize_t n = ::readlink(proc_path(pid, "exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string_view path(buf, static_cast<std::size_t>(n));
    // A replaced executable reads as "<path> (deleted)": the name is still the program's.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The match is exact, and an unreadable channel counts as not waiting, which keeps the process
// among the possible readers.
bool blocked_in_wait(pid_t pid) {
    auto channel = read_regular_file(proc_path(pid, "wchan"), kWaitChannelBytes);
    return channel && *channel == kWaitChannel;
}

std::optional<GroupMember> read_member(pid_t pid) {
    auto stat = read_regular_file(proc_path(pid, "stat"), kStatBytes);
    if (!stat) return std::nullopt;
    auto member = parse_proc_stat(pid, *stat);
    if (!member) return std::nullopt;
    member->program = exe_basename(pid);
    member->waiting_for_child = member->state == 'S' && blocked_in_wait(pid);
    return member;
}

}  // namespace

std::optional<GroupMember> parse_proc_stat(pid_t pid, std::string_view line) {
    auto open = line.find('(');
    // The last parenthesis ends the name, because the name may contain some itself: "42 (a) b) S 1
    // 42" gives the name "a) b" and the state S.
    auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    auto fields = split_fields(line.substr(close + 1));
    // The start time sits at index 19, so at least 20 fields must follow the name.
    if (fields.size() <= kStartField || fields[0].size() != 1) return std::nullopt;
    auto parent = number_of<pid_t>(fields[kParentField]);
    auto group = number_of<pid_t>(fields[kGroupField]);
    auto started = number_of<std::uint64_t>(fields[kStartField]);
    if (!parent || !group || !started) return std::nullopt;
    GroupMember m;
    m.pid = pid;
    m.parent = *parent;
    m.group = *group;
    m.started = *started;
    m.name = std::string(line.substr(open + 1, close - open - 1));
    m.state = fields[0][0];
    return m;
}

std::optional<std::vector<GroupMember>> group_members(pid_t group) {
    // getpgid answers -1 for a process that is gone; with a positive group that can never match.
    if (group <= 0) return std::nullopt;
    DirHandle proc(::opendir("/proc"));
    if (!proc) return std::nullopt;
    std::vector<GroupMember> members;
    while (const dirent* e = ::readdir(proc.get())) {
        auto pid = proc_entry_pid(e->d_name);
        // getpgid spares reading the stat of every process on the machine.
        if (!pid || ::getpgid(*pid) != group) continue;
        auto member = read_member(*pid);
        // It may have left the group or ended between the two looks.
        if (!member || member->group != group || member->state == 'Z') continue;
        // Checked before adding, so exactly 256 members are still described and the 257th makes
        // the answer absent.
        if (members.size() == kMaxGroupMembers) return std::nullopt;
        members.push_back(std::move(*member));
    }
    return members;
}

}  // namespace vek::shell
