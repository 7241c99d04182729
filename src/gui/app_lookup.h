// Which application a desktop command means: by process id, by name (exact, then a unique
// prefix), or the one in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "gui/element.h"

namespace vek::gui {

Result<GuiApplication> find_application(const std::optional<std::string>& name, std::optional<std::uint32_t> pid);
// The process that holds the keyboard focus, asked within 300 ms; none otherwise.
std::optional<std::uint32_t> bounded_platform_call();
// The index of the listed name a query picks: the first equal one ignoring case, else the only
// one that begins with the query; none when nothing or several begin with it.
std::optional<std::size_t> match_application_name(const std::vector<std::string>& names, const std::string& query);

}  // namespace vek::gui
