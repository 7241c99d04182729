/*
 * Works out who would receive typed input. It first checks that the session is still running, then
 * asks the terminal for its foreground group and line mode, lists that group's processes and
 * removes parents that are merely waiting. The newest process left names the foreground. If a step
 * yields nothing, the whole answer is absent rather than partial.
 */
#include "shell/pty/pty_foreground.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "core/text.h"

namespace vek::shell {
namespace {

struct LineDiscipline {
    pid_t foreground_group = 0;
    bool canonical = false;
};

// Both questions go to the master: the kernel answers them for the terminal's slave side.
std::optional<LineDiscipline> read_line_discipline(PtySession& session) {
    // Group and mode are read in one visit to the master, and a closed master or a failed query
    // makes both absent.
    auto read = session.master.with([](std::optional<UniqueFd>& master) -> std::optional<LineDiscipline> {
        if (!master) return std::nullopt;
        pid_t group = ::tcgetpgrp(master->get());
        termios modes{};
        if (group <= 0 || ::tcgetattr(master->get(), &modes) != 0) return std::nullopt;
        return LineDiscipline{group, (modes.c_lflag & ICANON) != 0};
    });
    return read ? *read : std::nullopt;
}

struct ScreenFacts {
    // The default stands for a state that could not be read: it counts as finished, so
    // terminal_foreground gives no answer.
    bool finished = true;
    bool alternate = false;
};

ScreenFacts read_screen(PtySession& session) {
    auto facts = with_state_for_command(session, [](PtyTerminalState& st) {
        return ScreenFacts{st.finished, st.terminal && st.terminal->alt_screen()};
    });
    return facts ? *facts : ScreenFacts{};
}

bool has_child_among(const GroupMember& parent, const std::vector<GroupMember>& members) {
    return std::any_of(members.begin(), members.end(), [&](const GroupMember& m) { return m.parent == parent.pid; });
}

// The list must not be empty, since the end iterator would be dereferenced; the caller checks
// this. Processes started in the same clock tick are ordered by the higher pid.
const GroupMember& newest(const std::vector<GroupMember>& members) {
    return *std::max_element(members.begin(), members.end(), [](const GroupMember& a, const GroupMember& b) {
        return std::tie(a.started, a.pid) < std::tie(b.started, b.pid);
    });
}

std::vector<std::string> names_of(const std::vector<GroupMember>& members) {
    std::vector<std::string> names;
    for (const auto& m : members) {
        if (!m.name.empty()) names.push_back(utf8_lossy(m.name));
        if (!m.program.empty()) names.push_back(utf8_lossy(m.program));
    }
    std::sort(names.begin(), names.end());
    // unique removes just adjacent repeats, so it depends on the sort before it.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

std::vector<GroupMember> possible_readers(const std::vector<GroupMember>& members) {
    std::vector<GroupMember> readers;
    for (const auto& m : members) {
        // If shell 100 waits and 101 is its child in this group, 101 alone remains. A waiting
        // parent whose children are all outside the group stays, because nothing listed here reads
        // in its place.
        if (!(m.waiting_for_child && has_child_among(m, members))) readers.push_back(m);
    }
    return readers;
}

std::optional<TerminalForeground> terminal_foreground(PtySession& session) {
    auto screen = read_screen(session);
    if (screen.finished) return std::nullopt;
    auto discipline = read_line_discipline(session);
    if (!discipline) return std::nullopt;
    auto members = group_members(discipline->foreground_group);
    if (!members) return std::nullopt;
    auto readers = possible_readers(*members);
    if (readers.empty()) return std::nullopt;
    // This refers into readers, which must stay unchanged while it is used.
    const auto& likeliest = newest(readers);
    TerminalForeground out;
    // A process may name itself anything in any bytes: the answer is text.
    out.program = utf8_lossy(likeliest.name.empty() ? likeliest.program : likeliest.name);
    out.programs = names_of(readers);
    out.line_mode = discipline->canonical;
    out.alternate_screen = screen.alternate;
    return out;
}

OrderedJson foreground_json(const TerminalForeground& foreground) {
    OrderedJson j = OrderedJson::object();
    j["program"] = foreground.program;
    j["programs"] = foreground.programs;
    j["lineMode"] = foreground.line_mode;
    j["alternateScreen"] = foreground.alternate_screen;
    return j;
}

}  // namespace vek::shell
