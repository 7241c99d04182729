// The processes of one process group as /proc shows them: name, parent, start time, and
// whether each is blocked waiting for a child. The terminal's foreground is judged from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vek::shell {

// More members than this and the group is not described at all: a partial list could leave
// out the very process that reads the terminal.
inline constexpr std::size_t kMaxGroupMembers = 256;

struct GroupMember {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    std::uint64_t started = 0;   // clock ticks after boot
    std::string name;            // /proc/<pid>/comm
    std::string program;         // basename of /proc/<pid>/exe; empty when unreadable
    char state = '?';            // R, S, D, T, Z …
    bool waiting_for_child = false;  // blocked in wait4/waitid
};

// Every live process whose process group is `group`; absent when /proc cannot be read or the
// group has more than kMaxGroupMembers members.
std::optional<std::vector<GroupMember>> group_members(pid_t group);

// The fields of one /proc/<pid>/stat line (the name may hold spaces and parentheses);
// absent for a line that does not parse.
std::optional<GroupMember> parse_proc_stat(pid_t pid, std::string_view line);

}  // namespace vek::shell
