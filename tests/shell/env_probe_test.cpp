/*
 * Process listings, tool versions and bounded runs of child programs are tested here, first on
 * fixed text and then on real processes. Lines of ps output become rows, the rows become a
 * snapshot of top processes and apps, and the process_snapshot command is called through the
 * command surface to check its limits and errors. The version probe is tried on scripts in a
 * temporary PATH, and the capture function on shells that hang, flood their output or leave
 * children behind.
 */
#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "shell/env/child_process.h"
#include "shell/env/process_probe.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::ScopedEnv;
using vek::test::TempDir;

TEST(ProcessProbe, ParsePsLineTable) {
    auto row = parse_ps_line("  123  4567 /usr/bin/foo bar");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pid, 123);
    // The size column is in units of 1024 bytes, so 4567 becomes 4676608.
    EXPECT_EQ(row->rss_bytes, 4567u * 1024);
    EXPECT_EQ(row->command, "/usr/bin/foo bar");
    EXPECT_EQ(row->name, "foo bar");
    // Refused here are text in place of a number, a negative size, a line without a command, a
    // sign with no digit directly after it, and a pid too large for a 32-bit int. A sign right
    // before the digits is accepted, and the pid may be negative.
    for (auto bad : {"abc 12 x", "12 -5 x", "12 34", "-", "+ 1 x", "99999999999 1 x", ""}) EXPECT_FALSE(parse_ps_line(bad)) << bad;
    EXPECT_EQ(parse_ps_line("-7 +3 x")->pid, -7);
}

TEST(ProcessProbe, DisplayNames) {
    EXPECT_EQ(process_display_name("/usr/lib/firefox/firefox"), "firefox");
    // The name is whatever follows the last slash, even where the slash is not part of a path.
    EXPECT_EQ(process_display_name("kworker/0:1-events"), "0:1-events");
    EXPECT_EQ(process_display_name("Web Content"), "Web Content");
}

TEST(ProcessProbe, SnapshotSortsGroupsAndCuts) {
    // The two Foo Bar rows must add up to 200 units in one group. The row with /x/.app/y has
    // nothing before .app to name a group by, and the garbage line is skipped without spoiling the
    // rest.
    std::string ps =
        "1 100 /Applications/Foo Bar.app/Contents/MacOS/foo\n"
        "2 300 /usr/bin/big\n"
        "3 100 /Applications/Foo Bar.app/Contents/MacOS/helper\n"
        "4 100 /x/.app/y\n"
        "garbage line\n"
        "5 100 /usr/bin/equal\n";
    auto snap = snapshot_from_ps_output(ps, 1);
    EXPECT_TRUE(snap["totalMemoryBytes"].is_null());
    ASSERT_EQ(snap["topProcesses"].size(), 1u);
    // Comparing the dumped text also fixes the order of the fields. The size is 300 times 1024.
    EXPECT_EQ(snap["topProcesses"][0].dump(), R"({"pid":2,"rssBytes":307200,"name":"big","command":"/usr/bin/big"})");
    ASSERT_EQ(snap["topApps"].size(), 1u);
    // The largest app is the plain program big, with 300 units against 200 for Foo Bar, so
    // programs outside an .app folder are grouped too.
    EXPECT_EQ(snap["topApps"][0]["rssBytes"], 307200u);

    auto all = snapshot_from_ps_output(ps, 50);
    std::vector<int> order;
    for (const auto& r : all["topProcesses"]) order.push_back(r["pid"]);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 4, 5}));  // ties keep the order ps printed
    bool found = false;
    for (const auto& g : all["topApps"]) {
        if (g["name"] == "Foo Bar") {
            found = true;
            EXPECT_EQ(g["processCount"], 2u);
            EXPECT_EQ(g["rssBytes"], 200u * 1024);
        }
        EXPECT_NE(g["name"], "");
    }
    EXPECT_TRUE(found);
}

TEST(ProcessProbe, CommandLimitsAndShape) {
    auto surface = make_command_surface();
    auto call = [&](Json args) {
        ipc::Call c;
        c.name = "process_snapshot";
        c.args = std::move(args);
        return surface->invoke_blocking(std::move(c));
    };
    // A limit of 0 is raised to 1 and 1000 is cut to 50, while a missing or null limit means 10.
    // Text is an error and is not replaced by the default.
    struct Case {
        Json args;
        std::size_t max;
    } cases[] = {{Json::object(), 10}, {{{"limit", 0}}, 1}, {{{"limit", 1000}}, 50}, {{{"limit", nullptr}}, 10}};
    for (const auto& c : cases) {
        auto a = call(c.args);
        ASSERT_FALSE(a.is_error()) << a.body();
        auto j = a.as_json();
        EXPECT_LE(j["topProcesses"].size(), c.max);
        // The test's own process is running, so the list has at least one row.
        EXPECT_GE(j["topProcesses"].size(), 1u);
        EXPECT_LE(j["topApps"].size(), c.max);
        EXPECT_EQ(a.body().rfind(R"({"totalMemoryBytes":null,"topProcesses":[{"pid":)", 0), 0u) << a.body();
    }
    EXPECT_TRUE(call({{"limit", "ten"}}).is_error());
    // Set only after the good calls, because with this PATH the process list can no longer be
    // collected.
    ScopedEnv path("PATH", "/nonexistent");
    auto missing = call(Json::object());
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.body().rfind("INTERNAL: failed to collect the process list: ", 0), 0u) << missing.body();
}

TEST(ProcessProbe, VersionTextTable) {
    // The leading tool name and the word version are removed, so go's line becomes 1.22.0
    // linux/amd64. For python3 the digits are cut from the tool name first, which lets it match
    // Python. The v in v20.1.0 stays, and so does a line that is nothing but the word version.
    struct Case {
        std::string tool, out, err;
        std::optional<std::string> version;
    } cases[] = {
        {"git", "git version 2.43.0\n", "", "2.43.0"},
        {"python3", "Python 3.12.1\n", "", "3.12.1"},
        {"go", "go version go1.22.0 linux/amd64\n", "", "1.22.0 linux/amd64"},
        {"x", "9.1.0\n", "", "9.1.0"},
        {"x", "", "x 1.0 on stderr\n", "1.0 on stderr"},
        {"x", "\nsecond line\n", "", ""},
        {"x", "version\n", "", "version"},
        {"x", "", "", std::nullopt},
        {"node", "v20.1.0", "", "v20.1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(version_from_output(c.tool, c.out, c.err), c.version) << c.out;
    EXPECT_EQ(trim_trailing_digits("python3"), "python");
    EXPECT_EQ(trim_trailing_digits("123"), "");
    EXPECT_EQ(trim_trailing_digits("abc"), "abc");
}

TEST(ProcessProbe, ProbesARealToolEvenWhenItFails) {
    TempDir dir;
    // The version is written to stderr and the exit code is 1, and it is still found. MyTool
    // matches mytool2 once case and the final digit are ignored.
    dir.write("bin/mytool2", "#!/bin/sh\necho 'MyTool version 4.5' >&2\nexit 1\n", true);
    dir.write("bin/silent", "#!/bin/sh\nexit 0\n", true);
    ScopedEnv shell("SHELL", std::nullopt);
    ScopedEnv path("PATH", dir.file("bin") + ":/usr/bin:/bin");
    auto v = probe_tool_version("mytool2", {"--version"});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->tool, "mytool2");
    EXPECT_EQ(v->path, dir.file("bin/mytool2"));
    EXPECT_EQ(v->version, "4.5");
    EXPECT_FALSE(probe_tool_version("silent", {}));
    EXPECT_FALSE(probe_tool_version("no-such-tool-x", {}));
}

// Programs that do not end or do not stop writing: each run ends by its limits and leaves no
// process behind.
TEST(ProcessProbe, BoundedCaptureTable) {
    using namespace std::chrono_literals;
    // Runs that must end by themselves or by the byte cap get a limit no loaded machine reaches,
    // so only the time limit can end the ones meant to hang.
    constexpr auto kNeverReached = 60s;
    constexpr auto kHangLimit = 500ms;
    // The yes row is ended by its byte cap and counts as a success. In the fourth row the shell
    // exits at once, but the background sleep keeps the pipe open. The last row does the reverse:
    // it closes its outputs and lives on, so the end of output alone must not finish the run.
    struct Case {
        std::string script;
        std::chrono::milliseconds limit;
        std::size_t max_bytes;
        bool timed_out;
        std::string out;
    } cases[] = {
        {"echo hi; echo err >&2", kNeverReached, 1024, false, "hi\n"},
        {"yes", kNeverReached, 4096, false, ""},
        {"exec sleep 617", kHangLimit, 1024, true, ""},
        {"sleep 617 & echo hi", kHangLimit, 1024, true, ""},
        {"exec >&- 2>&-; exec sleep 617", kHangLimit, 1024, true, ""},
    };
    for (const auto& c : cases) {
        ChildSpec spec;
        spec.program = "/bin/sh";
        spec.args = {"-c", c.script};
        auto start = std::chrono::steady_clock::now();
        auto run = run_captured_bounded(spec, CaptureLimits{c.limit, c.max_bytes});
        // Ten seconds is far below the 60-second limit, so a row that passes here without timing
        // out ended by itself or by the cap.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.script;
        if (c.timed_out) {
            // A timed-out run returns only the error, so the hi printed by the fourth row is not
            // available.
            ASSERT_FALSE(run) << c.script;
            EXPECT_EQ(run.error(), kCaptureTimedOut);
            continue;
        }
        ASSERT_TRUE(run) << c.script << ": " << run.error();
        if (c.script == "yes") {
            // The output is cut at exactly the cap, 4096 bytes, and not at the end of whatever
            // block was read last.
            EXPECT_EQ(run->out.size(), c.max_bytes);
        } else {
            EXPECT_EQ(run->out, c.out);
            EXPECT_EQ(run->err, "err\n");
        }
    }
    // The search is by the exact arguments, sleep 617, so it covers background children as well as
    // the shells started directly. It is repeated for up to ten seconds because a killed process
    // may take a moment to vanish.
    EXPECT_TRUE(vek::test::eventually([] { return vek::test::processes_running({"sleep", "617"}).empty(); },
                                      std::chrono::seconds(10)));
}
