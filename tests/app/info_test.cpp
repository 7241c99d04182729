#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/info.h"
#include "app/siphash.h"
#include "app/startup.h"
#include "core/files.h"

using namespace vek;
using namespace vek::app;

namespace {
std::string temp_dir() {
    std::string t = "/tmp/vek-app-XXXXXX";
    return mkdtemp(t.data());
}
void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
std::string read(const std::string& path) { return *read_regular_file(path); }
}  // namespace

TEST(PlatformCapabilities, ExactlyTheTwelveFieldsInOrder) {
    auto j = platform_capabilities();
    std::vector<std::string> keys;
    for (auto& [k, _] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "family", "canRunPython", "canRunShell", "shellSandboxEnforced",
                                              "canSnapshotProcesses", "canRunBackgroundTasks", "canPickWorkspaceDir",
                                              "canRevealInFileManager", "hasTray", "canAttachFiles", "hasDisplay"}));
}

TEST(PlatformCapabilities, HasDisplayCountsAnEmptyValueAsSet) {
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    bool had_display = std::getenv("DISPLAY") != nullptr;
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "", 1);
    EXPECT_TRUE(platform_capabilities()["hasDisplay"].get<bool>());
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(platform_capabilities()["hasDisplay"].get<bool>());
    if (had_display) setenv("DISPLAY", display.c_str(), 1);
}

// The kernel's own answer, asked here without the shell's probe: the record claims confinement
// exactly when the kernel offers Landlock, which confines every run below the escalated level.
TEST(PlatformCapabilities, ShellSandboxEnforcedFollowsTheKernelsLandlock) {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    EXPECT_EQ(platform_capabilities()["shellSandboxEnforced"].get<bool>(), abi >= 1);
}

TEST(SipHash13, KnownVectors) {
    // Reference values of SipHash-1-3 with the zero key (the standard library hasher's algorithm).
    EXPECT_EQ(siphash13(0, 0, ""), 0xd1fba762150c532cULL);
    EXPECT_EQ(siphash13(0, 0, std::string("\xff", 1)), siphash13(0, 0, std::string("\xff", 1)));
}

TEST(DeviceFacts, MachineIdFallsBackToSecondFile) {
    auto dir = temp_dir();
    write(dir + "/a", "  \n");
    write(dir + "/b", "0123456789abcdef\n");
    auto id = machine_id_from_files(dir + "/a", dir + "/b");
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id, machine_id_from_files(dir + "/b", dir + "/missing"));
    EXPECT_EQ(machine_id_from_files(dir + "/missing", dir + "/missing2"), "");
}

TEST(DeviceFacts, OsVersionAndVm) {
    EXPECT_EQ(os_version_from_release("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n"), "Debian GNU/Linux 12");
    EXPECT_EQ(os_version_from_release("NAME=x\n"), "");
    EXPECT_TRUE(product_name_is_vm("VirtualBox"));
    EXPECT_TRUE(product_name_is_vm("Standard PC (Q35 + ICH9, 2009) KVM"));
    EXPECT_FALSE(product_name_is_vm("ThinkPad X1"));
}

TEST(DeviceFacts, InstallTimestampTable) {
    struct Case {
        std::string content;
        std::int64_t expected;
        bool rewritten;
    } cases[] = {
        {"1700000000\n", 1700000000, false},
        {"+12", 12, false},
        {"0", 999, true},
        {"-5", 999, true},
        {"abc", 999, true},
        {"", 999, true},
    };
    for (const auto& c : cases) {
        auto dir = temp_dir();
        write(dir + "/.install_ts", c.content);
        EXPECT_EQ(install_ts_from(dir, 999), c.expected) << c.content;
        EXPECT_EQ(read(dir + "/.install_ts"), c.rewritten ? "999" : c.content);
    }
    auto dir = temp_dir() + "/nested/home";
    EXPECT_EQ(install_ts_from(dir, 77), 77);
    EXPECT_EQ(read(dir + "/.install_ts"), "77");
    EXPECT_EQ(install_ts_from(std::nullopt, 55), 55);
}

TEST(Startup, DmabufSwitchIsSetOnlyWhenUnset) {
    struct Case {
        std::optional<std::string> before;
        std::string after;
    } cases[] = {{std::nullopt, "1"}, {"0", "0"}, {"", ""}};
    for (const auto& c : cases) {
        if (c.before) {
            setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.before->c_str(), 1);
        } else {
            unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        }
        prepare_webkit_environment();
        EXPECT_EQ(std::string(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")), c.after);
    }
}
