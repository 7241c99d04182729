// The managed browser's process: its command line, the stale-instance stop that signals only
// the browser holding this very profile, the wait for the debugging port, the preference
// patch, and Debian's chromium started and ended with its whole process group.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "browser/browser_process.h"
#include "browser_test_support.h"
#include "shell/env/child_process.h"
#include "shell/runner/child_wait.h"

using namespace vek;
using namespace vek::browser;

namespace {

std::string host_name() {
    // One byte more than the longest host name, and zeroed, so the result is terminated.
    char buf[HOST_NAME_MAX + 1] = {};
    ::gethostname(buf, sizeof buf);
    return buf;
}

// A live child whose command line carries the profile argument, like a browser holding it.
pid_t start_holder(const std::string& arg) {
    shell::ChildSpec spec;
    spec.program = "/bin/sh";
    // The trailing colon gives sh a command to run after sleep, so it stays alive instead of
    // replacing itself with sleep and losing arg from its command line. The sleep bounds the
    // child's life if a test ends early.
    spec.args = {"-c", "sleep 30; :", arg};
    auto child = shell::spawn_child(spec);
    EXPECT_TRUE(child.ok());
    return child->pid;
}

void lock_profile(const std::string& profile, const std::string& target) {
    // create_symlink fails on an existing name, so the old lock goes first. The target is only
    // text in the form host-pid and need not exist as a file.
    std::filesystem::remove(profile + "/SingletonLock");
    std::filesystem::create_symlink(target, profile + "/SingletonLock");
}

}  // namespace

TEST(SingletonLock, ParsesHostAndProcessId) {
    // The last dash separates host and pid, so my-host-name-17 keeps its inner dashes. A leading
    // plus is accepted, while 99999999999 does not fit pid_t. A pid of 0 parses here; refusing it
    // is left to stale_instance_to_stop.
    struct Case {
        const char* target;
        std::optional<std::pair<std::string, pid_t>> owner;
    } cases[] = {
        {"myhost-4242", std::pair<std::string, pid_t>{"myhost", 4242}},
        {"my-host-name-17", std::pair<std::string, pid_t>{"my-host-name", 17}},
        {"myhost-+12", std::pair<std::string, pid_t>{"myhost", 12}},
        {"myhost-0", std::pair<std::string, pid_t>{"myhost", 0}},
        {"myhost-", std::nullopt},
        {"myhost-+", std::nullopt},
        {"myhost-12a", std::nullopt},
        {"myhost-99999999999", std::nullopt},
        {"4242", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_singleton_lock(c.target);
        // Must stop the test on a mismatch, since the comparisons below dereference both
        // optionals.
        ASSERT_EQ(got.has_value(), c.owner.has_value()) << c.target;
        if (got) {
            EXPECT_EQ(got->host, c.owner->first);
            EXPECT_EQ(got->pid, c.owner->second);
        }
    }
}

TEST(SingletonLock, OnlyTheLiveBrowserHoldingThisProfileOnThisHostIsStopped) {
    test::TempDir dir;
    auto profile = dir.sub("profile");
    pid_t holder = start_holder("--user-data-dir=" + profile);
    // Alive, on this host and of the same shape, but holding another profile: only its command
    // line rules it out.
    pid_t stranger = start_holder("--user-data-dir=" + dir.path() + "/other");
    const std::string host = host_name();

    // pid 0 and 1 would mean our own group and init; never a candidate.
    for (const std::string& target : {host + "-0", host + "-1", host + "-+0", "otherhost-" + std::to_string(holder),
                                      host + "-" + std::to_string(stranger), host + "-abc"}) {
        lock_profile(profile, target);
        EXPECT_FALSE(stale_instance_to_stop(profile)) << target;
    }
    // Now host, live process and profile argument all match, so the holder is chosen.
    lock_profile(profile, host + "-" + std::to_string(holder));
    EXPECT_EQ(stale_instance_to_stop(profile), holder);
    stop_stale_instance(profile);
    // The holder is this test's own child, so it can be reaped here and its end read: killed by a
    // signal, with the signal number as the code.
    auto exit = shell::wait_child(holder);
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit->kind, shell::ExitKind::Signaled);
    EXPECT_EQ(exit->code, SIGTERM);
    // The stranger was not touched.
    EXPECT_EQ(::kill(stranger, 0), 0);
    ::kill(stranger, SIGKILL);
    (void)shell::wait_child(stranger);
}

TEST(ManagedBrowser, CommandLineAsksForHeadlessLastAndNoSandboxOnlyAsRoot) {
    auto args = managed_browser_args("/p", true);
    // Port 0 lets the browser pick a free port, so the real number is learned later through
    // wait_for_devtools_port.
    EXPECT_EQ(args.front(), "--remote-debugging-port=0");
    EXPECT_EQ(args[1], "--user-data-dir=/p");
    EXPECT_EQ(args.back(), "--headless=new");
    EXPECT_EQ(args[args.size() - 2], "about:blank");
    // Chromium refuses to run as root with its sandbox on. Comparing with geteuid lets the test
    // hold for root and for ordinary users.
    bool no_sandbox = std::find(args.begin(), args.end(), "--no-sandbox") != args.end();
    EXPECT_EQ(no_sandbox, ::geteuid() == 0);
    EXPECT_EQ(managed_browser_args("/p", false).back(), "about:blank");
}

TEST(ManagedBrowser, ABrowserThatDiesAtOnceAnswersWithItsExitStatus) {
    test::TempDir dir;
    auto started = start_browser("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(started.ok());
    // The 25 seconds are only an upper limit: the early exit ends the wait with its own error,
    // which carries status 3.
    auto port = wait_for_devtools_port(**started, dir.path(), std::chrono::seconds(25));
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error(), "UNAVAILABLE: the browser exited before it opened its debugging port (exit status 3)");

    // A program that does not exist fails in start_browser itself, before there is a process to
    // wait for.
    auto missing = start_browser(dir.path() + "/no-such-browser", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("failed to start " + dir.path() + "/no-such-browser: ")) << missing.error();
}

TEST(ManagedBrowser, PreferencePatchKeepsOtherKeysAndReplacesBrokenFiles) {
    test::TempDir dir;
    // Has a neighbour key inside profile, an unrelated top-level key and a setting the patch must
    // turn from true to false, so a patch that replaced whole objects would be noticed.
    dir.write("Default/Preferences", R"({"profile":{"name":"Me"},"homepage":"x","translate":{"enabled":true}})");
    patch_profile_preferences(dir.path());
    auto prefs = Json::parse(std::ifstream(dir.path() + "/Default/Preferences"));
    EXPECT_EQ(prefs["profile"]["name"], "Me");
    EXPECT_EQ(prefs["profile"]["password_manager_enabled"], false);
    EXPECT_EQ(prefs["homepage"], "x");
    EXPECT_EQ(prefs["translate"]["enabled"], false);
    EXPECT_EQ(prefs["credentials_enable_service"], false);

    dir.write("Default/Preferences", "not json");
    patch_profile_preferences(dir.path());
    auto replaced = Json::parse(std::ifstream(dir.path() + "/Default/Preferences"));
    // With nothing readable to merge into, the file holds just the patch's own four top-level
    // keys; adding one to the patch changes this count.
    EXPECT_EQ(replaced.size(), 4u);
}

TEST(ManagedBrowser, ChromiumOpensItsPortAndEndsWithItsWholeGroup) {
    auto chromium = test::system_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
    test::TempDir dir;
    auto profile = dir.sub("profile");
    auto started = start_browser(chromium, managed_browser_args(profile, true));
    ASSERT_TRUE(started.ok()) << started.error();
    // Taken before the reset below destroys the process object. The leader's pid doubles as the
    // group id.
    pid_t group = (*started)->pid();
    auto endpoint = wait_for_devtools_port(**started, profile, std::chrono::seconds(25));
    ASSERT_TRUE(endpoint.ok()) << endpoint.error();
    EXPECT_GT(endpoint->port, 0);
    EXPECT_TRUE(endpoint->ws_path.starts_with("/devtools/browser/")) << endpoint->ws_path;
    // Signal 0 sends nothing and only checks that the group exists; the minus sign addresses the
    // group instead of one process.
    EXPECT_EQ(::kill(-group, 0), 0);  // the renderers and helpers share the leader's group
    // Destroying the object is what ends the browser and its group.
    started->reset();
    // Killed members are reaped by whoever adopted them; poll, bounded, until none is left.
    bool gone = false;
    // At most 200 rounds of 50 ms, about 10 seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
        // ESRCH means the group has no member left. Ended processes that are not yet reaped still
        // count as members, hence the polling.
        gone = ::kill(-group, 0) == -1 && errno == ESRCH;
        if (!gone) ::usleep(50 * 1000);
    }
    EXPECT_TRUE(gone);
}
