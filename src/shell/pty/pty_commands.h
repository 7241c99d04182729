// The terminal commands of the web interface's terminal panel: attach (a snapshot that
// redraws the screen), read raw output after a known byte position, write keyboard input,
// resize, and open the user's own shell as a terminal task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_host.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/pty/pty_session.h"

namespace vek::shell {

inline constexpr std::uint16_t kUserShellCols = 120;
inline constexpr std::uint16_t kUserShellRows = 40;
inline constexpr std::uint16_t kResizeMaxCols = 500;
inline constexpr std::uint16_t kResizeMaxRows = 300;

// The session of a terminal task, or "NOT_FOUND: no terminal for <runId>".
Result<PtySessionPtr> find_terminal_task(const std::string& run_id);

// The byte stream that turns an empty terminal of the session's size into its picture.
std::string build_attach_snapshot(const PtySession& session, const PtyTerminalState& state);

OrderedJson pty_attach(const std::string& run_id, PtySession& session);
OrderedJson pty_read(const std::string& run_id, PtySession& session, std::uint64_t since);
Result<void> pty_resize(PtySession& session, std::uint16_t cols, std::uint16_t rows);

// Opens the user's login shell (or the chosen command shell) as a "user" task.
Result<std::string> open_user_shell_session(AppHostPtr host, const std::string& run_id,
                                            std::optional<std::string> session_id, std::optional<std::string> cwd,
                                            std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows);

}  // namespace vek::shell
