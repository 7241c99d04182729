// The crash record: five lines appended to panic.log (or the temporary directory's
// vek-agent-panic.log before setup has named the log) when the process dies of an uncaught
// exception or a fatal signal. Writing is async-signal-safe: no allocation, no locks.
#pragma once

#include <cstdint>
#include <string>

namespace vek::host {

// Installs the terminate handler and the fatal-signal handlers (SEGV, BUS, FPE, ILL, ABRT).
void install_crash_handlers();

// Set once by setup: the panic log in the logs folder of the per-user directory.
void set_panic_log_path(const std::string& path);

// Writes one record (used by the handlers; exposed for tests).
void write_crash_record(const char* location, const char* message);

// "YYYY-MM-DD HH:MM:SS UTC" of whole seconds since the epoch (negative → the epoch), into buf (>= 32 bytes).
void format_utc(std::int64_t secs, char* buf);

}  // namespace vek::host
