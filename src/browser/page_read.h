// Reading a tab without acting on it: its visible text, a script's value, its console and
// network logs, and bringing it to the front.
#pragma once

#include <string>
#include <vector>

#include "browser/browser_args.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

inline constexpr std::uint64_t kPageTextDefaultLimit = 30000;

// null → "undefined"; a string as it is; anything else as compact JSON with sorted keys.
std::string remote_value_to_text(const Json& value);
// The first limit characters and the note with the full size in bytes.
std::string truncate_page_text(const std::string& text, std::uint64_t limit);

Result<std::string> browser_text(const TextArgs& args);
Result<std::string> browser_eval(const EvalArgs& args);
Result<std::vector<std::string>> browser_console(const EventsArgs& args);
Result<std::vector<std::string>> browser_network(const EventsArgs& args);
Result<std::string> browser_front(const std::optional<std::string>& tab);

}  // namespace vek::browser
