// Result<T>: a value or the one error text a command reports.
// Errors cross the IPC boundary as a single string; inside the core they travel as values,
// never as exceptions. A NativeError converts to its "KIND: message" rendering.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/native_error.h"

namespace vek {

// A bare failure text, passed on from below (an OS error, a library's message).
struct ErrorText {
    std::string text;
};

inline ErrorText bare_error(std::string text) { return ErrorText{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(ErrorText error) : v_(std::in_place_index<1>, std::move(error)) {}
    Result(NativeError error) : v_(std::in_place_index<1>, ErrorText{native_error_to_string(std::move(error))}) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    ErrorText take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, ErrorText> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(ErrorText error) : error_(std::move(error.text)), failed_(true) {}
    Result(NativeError error) : error_(native_error_to_string(std::move(error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    ErrorText take_error() && { return ErrorText{std::move(error_)}; }

private:
    std::string error_;
    bool failed_ = false;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
template <class T>
inline constexpr bool is_result_v = is_result<T>::value;

}  // namespace vek
