// Argument decoding by key. Each getter decodes one camelCase key of the call's JSON object;
// the first failure throws ArgumentError, which the adapter turns into the one error text
// "invalid args `<key>` for command `<name>`: <decoder message>" without running the body.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"

namespace vek::ipc {

class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a JSON value to T, or answers the decoder's message. Areas specialise it for records.
template <class T>
struct ArgDecoder;

// serde-style description of a JSON value's type for mismatch messages: `string "x"`, `integer `-1``.
std::string describe_json_value(const Json& value);
// "invalid type: <described>, expected <what>"
std::string invalid_type(const Json& value, std::string_view expected);

template <>
struct ArgDecoder<std::string> {
    static std::optional<std::string> decode(const Json& v, std::string& out);
};
template <>
struct ArgDecoder<bool> {
    static std::optional<std::string> decode(const Json& v, bool& out);
};
template <>
struct ArgDecoder<std::uint64_t> {
    static std::optional<std::string> decode(const Json& v, std::uint64_t& out);
};
template <>
struct ArgDecoder<std::int64_t> {
    static std::optional<std::string> decode(const Json& v, std::int64_t& out);
};
template <>
struct ArgDecoder<std::uint32_t> {
    static std::optional<std::string> decode(const Json& v, std::uint32_t& out);
};
template <>
struct ArgDecoder<std::uint16_t> {
    static std::optional<std::string> decode(const Json& v, std::uint16_t& out);
};
template <>
struct ArgDecoder<std::vector<std::string>> {
    static std::optional<std::string> decode(const Json& v, std::vector<std::string>& out);
};
template <>
struct ArgDecoder<std::map<std::string, std::string>> {
    static std::optional<std::string> decode(const Json& v, std::map<std::string, std::string>& out);
};
template <>
struct ArgDecoder<Bytes> {
    static std::optional<std::string> decode(const Json& v, Bytes& out);
};
template <>
struct ArgDecoder<Json> {
    static std::optional<std::string> decode(const Json& v, Json& out) {
        out = v;
        return std::nullopt;
    }
};

// A record decoder that lists its fields (`kFields`) has a field given twice refused, as
// "duplicate field `<field>`", before its values are read.
template <class T>
concept DecoderWithFields = requires { ArgDecoder<T>::kFields; };

class Args {
public:
    explicit Args(const Call& call) : call_(call) {}

    template <class T>
    T get(std::string_view key) const {
        const Json* v = find(key, /*required=*/true);
        if (v == nullptr) fail_missing(key);
        if constexpr (DecoderWithFields<T>) refuse_repeated_field(key, *v, ArgDecoder<T>::kFields);
        T out{};
        if (auto err = ArgDecoder<T>::decode(*v, out)) fail(key, *err);
        return out;
    }

    template <class T>
    std::optional<T> opt(std::string_view key) const {
        const Json* v = find(key, /*required=*/false);
        if (v == nullptr || v->is_null()) return std::nullopt;
        if constexpr (DecoderWithFields<T>) refuse_repeated_field(key, *v, ArgDecoder<T>::kFields);
        T out{};
        if (auto err = ArgDecoder<T>::decode(*v, out)) fail(key, *err);
        return out;
    }

    // A required JSON value with its objects' members in the order the caller wrote them (a
    // tool's arguments reach the tool as written); `get<Json>` sorts them.
    OrderedJson get_in_caller_order(std::string_view key) const;

    std::string str(std::string_view key) const { return get<std::string>(key); }
    std::optional<std::string> opt_str(std::string_view key) const { return opt<std::string>(key); }

    const Call& call() const { return call_; }

    [[noreturn]] void fail(std::string_view key, std::string_view message) const;

private:
    const Json* find(std::string_view key, bool required) const;
    [[noreturn]] void fail_missing(std::string_view key) const;
    // Looks at the text the arguments came from, when there is one: parsing kept only the last
    // value of a repeated field.
    void refuse_repeated_field(std::string_view key, const Json& value, std::span<const std::string_view> fields) const;
    const Call& call_;
};

}  // namespace vek::ipc
