/*
 * Pairs a failure kind with a message and renders both as one line of text, taking the prefix from
 * a single name table.
 */
#include "core/native_error.h"

#include <array>

namespace vek {
namespace {
// Indexed by the enum's numeric value, so the order must match NativeErrorKind: NotFound is 5 and
// picks the sixth entry.
constexpr std::array<std::string_view, kNativeErrorKindCount> kKindNames = {
    "SANDBOX_DENIED",  "APPROVAL_REQUIRED", "USER_REJECTED",    "OUTSIDE_WORKSPACE",
    "WORKSPACE_UNAVAILABLE", "NOT_FOUND",   "PERMISSION_MISSING", "INVALID_ARGUMENT",
    "TIMEOUT",         "NOT_SUPPORTED",     "UNAVAILABLE",      "INTERNAL",
};
}  // namespace

std::string_view native_error_kind_name(NativeErrorKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

NativeError native_error(NativeErrorKind kind, std::string message) {
    return NativeError{kind, std::move(message)};
}

std::string native_error_to_string(NativeError error) {
    std::string out(native_error_kind_name(error.kind));
    out += ": ";
    out += error.message;
    return out;
}

}  // namespace vek
