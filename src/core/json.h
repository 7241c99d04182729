// JSON types and the small helpers shared by command bodies.
// `Json` keeps object keys sorted; `OrderedJson` is for records whose field order is fixed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vek {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// null when absent, else the string.
Json json_opt_string(const std::optional<std::string>& text);
// The text when the value is a JSON string; absent for every other kind.
std::optional<std::string> json_string_value(const Json& value);

// Compact text; invalid UTF-8 in strings is replaced rather than throwing.
std::string json_dump(const Json& value);
std::string json_dump(const OrderedJson& value);

}  // namespace vek
