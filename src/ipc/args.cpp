/*
 * Reads a command's arguments out of its Call and turns them into C++ values. Args finds the value
 * for a key and hands it to the ArgDecoder of the wanted type, which fills `out` and answers
 * nullopt, or answers a message that Args throws through fail. A wrong JSON type reads `invalid
 * type`, an integer outside the range `invalid value`. Member order and repeated fields are lost
 * in the parsed tree, so two methods go back to the text the call kept.
 */
#include "ipc/args.h"

#include <limits>

#include "ipc/repeated_fields.h"

namespace vek::ipc {
namespace {

// A non-negative integer, whether the JSON value holds it signed or unsigned.
bool non_negative_integer(const Json& v) {
    // The library keeps signed and unsigned integers as separate types, and a value built from a
    // C++ int is signed even when it is 5, so the sign is tested too.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

template <class Int>
std::optional<std::string> decode_unsigned(const Json& v, Int& out, std::string_view name) {
    // Reads 64 bits and compares with the target's maximum before narrowing: 70000 for a u16
    // answers an error, where the cast alone would give 4464.
    if (non_negative_integer(v)) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<Int>::max()) {
            return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name);
        }
        out = static_cast<Int>(n);
        return std::nullopt;
    }
    // Only negative integers get here, and they count as a bad value, not a bad type. A float such
    // as 5.0 falls through to invalid_type.
    if (v.is_number_integer()) {
        return "invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected " + std::string(name);
    }
    return invalid_type(v, name);
}

}  // namespace

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // The replace handler keeps bytes that are not UTF-8 from making dump throw while an error
        // message is being built.
        case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::optional<std::string> ArgDecoder<std::string>::decode(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> ArgDecoder<bool>::decode(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

std::optional<std::string> ArgDecoder<std::uint64_t>::decode(const Json& v, std::uint64_t& out) {
    return decode_unsigned(v, out, "u64");
}
std::optional<std::string> ArgDecoder<std::uint32_t>::decode(const Json& v, std::uint32_t& out) {
    return decode_unsigned(v, out, "u32");
}
std::optional<std::string> ArgDecoder<std::uint16_t>::decode(const Json& v, std::uint16_t& out) {
    return decode_unsigned(v, out, "u16");
}

std::optional<std::string> ArgDecoder<std::int64_t>::decode(const Json& v, std::int64_t& out) {
    // Above the i64 maximum the cast would turn the number negative, so 9223372036854775808 is
    // refused here.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return "invalid value: integer `" + std::to_string(n) + "`, expected i64";
        }
        out = static_cast<std::int64_t>(n);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return std::nullopt;
    }
    return invalid_type(v, "i64");
}

std::optional<std::string> ArgDecoder<std::vector<std::string>>::decode(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    for (const auto& item : v) {
        // A failure leaves the items read so far in `out`; Args drops them, because fail throws.
        if (!item.is_string()) return invalid_type(item, "a string");
        out.push_back(item.get<std::string>());
    }
    return std::nullopt;
}

std::optional<std::string> ArgDecoder<std::map<std::string, std::string>>::decode(
    const Json& v, std::map<std::string, std::string>& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    for (const auto& [k, item] : v.items()) {
        if (!item.is_string()) return invalid_type(item, "a string");
        out.emplace(k, item.get<std::string>());
    }
    return std::nullopt;
}

std::optional<std::string> ArgDecoder<Bytes>::decode(const Json& v, Bytes& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
        std::uint16_t b = 0;
        // An unsigned 256 fails this test but is still an integer to the library, so it answers
        // `invalid value`; 1.5 or a string goes on to invalid_type.
        if (non_negative_integer(item) && item.get<std::uint64_t>() <= 255) {
            b = static_cast<std::uint16_t>(item.get<std::uint64_t>());
        } else if (item.is_number_integer()) {
            return "invalid value: integer `" + item.dump() + "`, expected u8";
        } else {
            return invalid_type(item, "u8");
        }
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return std::nullopt;
}

// Absence is answered as a null pointer, and get and opt decide what that means; a call with a raw
// body throws for optional keys too. The pointer leads into call_.args, so it holds only as long
// as the Call does.
const Json* Args::find(std::string_view key, bool) const {
    if (call_.body) {
        fail(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
    }
    if (!call_.args.is_object()) return nullptr;
    auto it = call_.args.find(key);
    return it == call_.args.end() ? nullptr : &*it;
}

OrderedJson Args::get_in_caller_order(std::string_view key) const {
    const Json* v = find(key, /*required=*/true);
    if (v == nullptr) fail_missing(key);
    // Scalars have no member order, and without the text the sorted tree is all there is, so both
    // are converted directly.
    if (!v->is_structured() || !call_.args_text) return OrderedJson(*v);
    // Parsing kept only the sorted tree: the member order is read again from the text.
    auto whole = OrderedJson::parse(call_.args_text->text);
    OrderedJson* at = &whole;
    std::vector<std::string> path = call_.args_text->at;
    path.emplace_back(key);
    // Walks from the text's top level to the value: with `at` holding `payload` and the key
    // `input`, the steps are payload, then input. A step that leads nowhere falls back to the
    // sorted value.
    for (const auto& step : path) {
        if (!at->is_object()) return OrderedJson(*v);
        auto it = at->find(step);
        if (it == at->end()) return OrderedJson(*v);
        at = &*it;
    }
    return std::move(*at);
}

void Args::refuse_repeated_field(std::string_view key, const Json& value,
                                 std::span<const std::string_view> fields) const {
    if (!value.is_object() || !call_.args_text) return;
    std::vector<std::string> path = call_.args_text->at;
    path.emplace_back(key);
    if (auto field = first_repeated_field(call_.args_text->text, path, fields)) {
        fail(key, "duplicate field `" + *field + "`");
    }
}

void Args::fail_missing(std::string_view key) const {
    fail(key, "command " + call_.name + " missing required key " + std::string(key));
}

void Args::fail(std::string_view key, std::string_view message) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " +
                        std::string(message));
}

}  // namespace vek::ipc
