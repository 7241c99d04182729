// In a process whose own GTK already shares the accessibility bus connection, libatspi's
// replies race the toolkit's loop for that connection, and calls into the process's own window
// would run GTK off its thread. There the desktop commands run in a helper: one long-lived
// `vekctl run -` next to the executable (or VEK_GUI_HELPER), one call at a time, so refs and
// screenshot frames live on between calls.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "ipc/call.h"

namespace vek::gui {

// The helper's answer when this process's toolkit shares the bus and a helper is at hand;
// none when the command should run here.
std::optional<ipc::Answer> forward_to_helper(const std::string& name, const Json& args);

}  // namespace vek::gui
