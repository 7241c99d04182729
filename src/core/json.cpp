/*
 * Maps absent text to JSON null and non-string values to absent text; dumps use indent -1 for a
 * single line and leave valid non-ASCII characters unescaped.
 */
#include "core/json.h"

namespace vek {

Json json_opt_string(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return Json(*text);
}

std::optional<std::string> json_string_value(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::string json_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace vek
