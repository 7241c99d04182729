// NativeError: the kinded failure a command detects itself, rendered "KIND: message".
// The twelve kind names are a contract with the interface, which parses the prefix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vek {

enum class NativeErrorKind : std::uint8_t {
    SandboxDenied = 0,
    ApprovalRequired = 1,
    UserRejected = 2,
    OutsideWorkspace = 3,
    WorkspaceUnavailable = 4,
    NotFound = 5,
    PermissionMissing = 6,
    InvalidArgument = 7,
    Timeout = 8,
    NotSupported = 9,
    Unavailable = 10,
    Internal = 11,
};

inline constexpr int kNativeErrorKindCount = 12;

struct NativeError {
    NativeErrorKind kind;
    std::string message;
};

// The kind's contract name, for example "INVALID_ARGUMENT".
std::string_view native_error_kind_name(NativeErrorKind kind);

NativeError native_error(NativeErrorKind kind, std::string message);

// "<KIND>: <message>", nothing before or after.
std::string native_error_to_string(NativeError error);

// Short forms for the common kinds.
inline NativeError invalid_argument(std::string m) { return native_error(NativeErrorKind::InvalidArgument, std::move(m)); }
inline NativeError not_found(std::string m) { return native_error(NativeErrorKind::NotFound, std::move(m)); }
inline NativeError internal_error(std::string m) { return native_error(NativeErrorKind::Internal, std::move(m)); }
inline NativeError not_supported(std::string m) { return native_error(NativeErrorKind::NotSupported, std::move(m)); }

}  // namespace vek
