#include <gtest/gtest.h>

#include "core/native_error.h"
#include "core/result.h"

using namespace vek;

TEST(NativeError, RendersKindColonBlankMessage) {
    struct Case {
        NativeErrorKind kind;
        std::string message;
        std::string text;
    } cases[] = {
        {NativeErrorKind::InvalidArgument, "not a file", "INVALID_ARGUMENT: not a file"},
        {NativeErrorKind::Internal, "", "INTERNAL: "},
        {NativeErrorKind::SandboxDenied, "a: b\nc", "SANDBOX_DENIED: a: b\nc"},
        {NativeErrorKind::WorkspaceUnavailable, "x", "WORKSPACE_UNAVAILABLE: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(native_error_to_string(native_error(c.kind, c.message)), c.text);
}

TEST(NativeError, TwelveKindNamesInOrder) {
    const char* names[] = {"SANDBOX_DENIED", "APPROVAL_REQUIRED", "USER_REJECTED", "OUTSIDE_WORKSPACE",
                           "WORKSPACE_UNAVAILABLE", "NOT_FOUND", "PERMISSION_MISSING", "INVALID_ARGUMENT",
                           "TIMEOUT", "NOT_SUPPORTED", "UNAVAILABLE", "INTERNAL"};
    for (int i = 0; i < kNativeErrorKindCount; ++i) {
        EXPECT_EQ(native_error_kind_name(static_cast<NativeErrorKind>(i)), names[i]);
    }
}

TEST(Result, CarriesValueOrRenderedError) {
    Result<int> ok = 5;
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 5);
    Result<int> kinded = not_found("gone");
    ASSERT_FALSE(kinded);
    EXPECT_EQ(kinded.error(), "NOT_FOUND: gone");
    Result<void> bare = bare_error("No such file or directory (os error 2)");
    EXPECT_EQ(bare.error(), "No such file or directory (os error 2)");
}
