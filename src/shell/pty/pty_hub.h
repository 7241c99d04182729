// The threads every PTY session shares, so that their number stays the same however many
// sessions run: one watcher over every terminal and every shell (epoll over the terminals'
// masters and the shells' pidfds, with the sessions' timers) and a few workers that take a
// session's output through its terminal model, send its batched events, and close it once its
// shell has ended. A session's work runs on one worker at a time, in turns.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/app_host.h"
#include "core/files.h"
#include "shell/pty/pty_session.h"

namespace vek::shell {

// Workers that run the sessions' turns.
inline constexpr unsigned kPtyWorkers = 4;

// Hands a started session to the hub: `reader`, a duplicate of its master, and `pidfd`, its
// shell's, are watched from now on; `banner` goes out as its first output.
void watch_pty_session(PtySessionPtr session, AppHostPtr host, UniqueFd reader, pid_t shell, UniqueFd pidfd,
                       std::string banner);

// The number of sessions the hub still watches (for tests and benchmarks).
std::size_t watched_pty_sessions();

}  // namespace vek::shell
