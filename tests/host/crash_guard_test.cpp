// The termination reasons of the web engine as crash kinds.
#include <gtest/gtest.h>

#include "host/crash_guard.h"

namespace vek::host {
namespace {

TEST(CrashGuardHost, MapsEveryTerminationReason) {
    auto crashed = crash_kind_for(WEBKIT_WEB_PROCESS_CRASHED);
    ASSERT_TRUE(crashed);
    EXPECT_EQ(crashed->kind, "render_exited");
    EXPECT_EQ(crashed->detail, "reason=Crashed");
    auto memory = crash_kind_for(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->kind, "memory_limit");
    EXPECT_EQ(memory->detail, std::nullopt);
    // Asked for by the application: no record, no reload.
    EXPECT_EQ(crash_kind_for(WEBKIT_WEB_PROCESS_TERMINATED_BY_API), std::nullopt);
    auto later = crash_kind_for(17);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind, "render_exited");
    EXPECT_EQ(later->detail, "reason=Unknown(17)");
}

}  // namespace
}  // namespace vek::host
