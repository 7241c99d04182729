// A PTY session record without a process behind it, for tests of the code that only reads
// or feeds its state.
#pragma once

#include <memory>
#include <string>

#include "shell/pty/pty_session.h"

namespace vek::test {

inline shell::PtySessionPtr detached_session(const std::string& run_id, std::uint16_t rows = 5,
                                             std::uint16_t cols = 20,
                                             shell::PtyKind kind = shell::PtyKind::Foreground) {
    shell::PtySpawnRequest req;
    req.run_id = run_id;
    req.kind = kind;
    auto queue = std::make_shared<shell::TerminalEventQueue>("queue");
    auto terminal = std::make_unique<shell::term::Terminal>(rows, cols, shell::kPtyHistoryLimit, nullptr);
    return std::make_shared<shell::PtySession>(req, "", std::nullopt, UniqueFd(), UniqueFd(), std::nullopt, queue,
                                               std::move(terminal), cols, rows);
}

}  // namespace vek::test
