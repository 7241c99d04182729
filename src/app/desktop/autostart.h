// Launch at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/vek-agent.desktop
// starts this program with the single argument "--autostart".
#pragma once

#include <string>

#include "core/result.h"

namespace vek::app {

inline constexpr std::string_view kAutostartArgument = "--autostart";

// The entry's path, or the error when the configuration directory cannot be named.
Result<std::string> autostart_entry_path();
// The entry for a program path; the path is quoted as desktop entries require.
std::string autostart_entry(const std::string& program);

// True when the entry exists and is not hidden; any error reads as false.
bool autostart_is_enabled();
// Writes (whole, replacing) or removes the entry for the running program.
Result<void> set_autostart(bool enabled);

// Sets the state, then reads it back: the tray's tick follows what was read and
// "autostart-changed" carries it. Answers the state read back, or the failure of the change.
Result<bool> set_autostart_and_notify(bool enabled);

}  // namespace vek::app
