// What receives the keyboard of a terminal session: the program of its foreground process
// group that reads the terminal, whether the line discipline collects whole lines (canonical
// mode) and whether a full-screen program holds the alternate screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "shell/pty/group_members.h"
#include "shell/pty/pty_session.h"

namespace vek::shell {

struct TerminalForeground {
    // The newest of the group's possible readers: the likeliest receiver of what is typed.
    std::string program;
    // Every name the possible readers go by (their process names and executables' base names),
    // sorted and distinct: a receiver is only judged harmless when all of them are.
    std::vector<std::string> programs;
    bool line_mode = false;
    bool alternate_screen = false;
};

// The members of a foreground group that may be reading the terminal: all but a parent
// blocked waiting for a child of the same group (a shell running a command reads nothing).
std::vector<GroupMember> possible_readers(const std::vector<GroupMember>& members);

// The foreground of a running session; absent once its program has ended, when the terminal
// has no foreground group, or when the group cannot be described.
std::optional<TerminalForeground> terminal_foreground(PtySession& session);

// {"program", "programs", "lineMode", "alternateScreen"}.
OrderedJson foreground_json(const TerminalForeground& foreground);

}  // namespace vek::shell
