// Whole process trees of the application's children, and the orphans it adopts. The
// application is a child subreaper: a descendant whose parent ended becomes its child instead
// of init's. Every child started through child_process carries an owner mark naming the
// application and the child that leads its tree, so a descendant that started a session of its
// own and lost its parent is still known as part of that tree once it has been adopted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vek::shell {

// The environment variable of the owner mark: "<application pid>/<instance>/<tree leader pid>".
inline constexpr std::string_view kOwnerMarkName = "VEK_AGENT_PROCESS_OWNER";

struct OwnerMark {
    pid_t application = 0;
    // Random per running application: a pid is reused, this is not, so a process that outlived
    // the application is still told apart from another instance's.
    std::string instance;
    pid_t leader = 0;
};

// The mark in a NAME=value environment entry, when the entry is one.
std::optional<OwnerMark> parse_owner_mark(std::string_view entry);

// This process's instance in the owner marks of its children: 32 hex digits, made once.
const std::string& process_instance();

// Makes the application the reaper of its orphaned descendants and starts the thread that
// reaps the adopted ones nobody else waits for. Once per process; later calls do nothing.
void adopt_orphaned_descendants();

// Kills `leader`'s whole tree: its process group, its session, every descendant and every
// adopted orphan marked as belonging to it. The tree is stopped before it is killed, so nothing
// in it can fork its way out meanwhile. The leader is left unreaped for its own waiter; call
// this before reaping it, while its id cannot name anybody else.
void end_process_tree(pid_t leader);

// Ends the tree of every child still running and every adopted orphan marked as the
// application's own: the application is about to end. Adopted processes without the mark
// (programs the desktop opener started for the user) are left alone.
void end_all_process_trees();

// Ends every process of the current user that carries `instance` in its owner mark, with the
// process groups those of them lead; everything is stopped before anything is killed. For the
// warden, which outlives the application: no tree is left to walk then, only the marks.
void end_marked_processes(std::string_view instance);

// Bookkeeping of child_process: the children whose exit their own waiter reaps. A child is
// noted before any sweep can see it and forgotten once its waiter has reaped it.
class DirectChildNoting {
public:
    DirectChildNoting();  // holds off the reaper until destroyed
    ~DirectChildNoting();
    DirectChildNoting(const DirectChildNoting&) = delete;
    DirectChildNoting& operator=(const DirectChildNoting&) = delete;
    void note(pid_t pid);
};
void forget_direct_child(pid_t pid);

}  // namespace vek::shell
