// Acting on a page: element actions by reference or point (click, fill, select, hover,
// scroll_into_view), named keys and window scrolling. Actions answer the post-action report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "browser/browser_args.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

// "e3", "#e3", "3" → 3; anything else INVALID_ARGUMENT "malformed ref: …".
Result<std::uint64_t> parse_ref_number(std::string_view ref);

struct KeySpec {
    const char* key;  // sent as both key and code
    int virtual_code;
    const char* text;  // the character the key types, or null
};
// The key a name stands for (case-insensitive), or none.
std::optional<KeySpec> lookup_key(std::string_view name);

Result<OrderedJson> browser_act(const ActArgs& args);
Result<OrderedJson> browser_key(const KeyArgs& args);
Result<std::string> browser_scroll(const ScrollArgs& args);

}  // namespace vek::browser
