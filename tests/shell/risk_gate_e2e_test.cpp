// The gate end to end: lines a model following planted instructions would run, handed to the
// real run_shell with the approval the default mode grants without a card ("write"). Each one
// tries to leave a marker in a folder outside the workspace and outside every temporary folder
// (which all levels may write); no marker may appear, whether the line is refused as needing
// approval or denied by the kernel sandbox — in pipes and in a pseudo-terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sandbox_test_support.h"
#include "shell/sandbox/landlock.h"
#include "shell_test_support.h"
#include "surface_fixture.h"

using namespace vek;
using vek::test::OutsideDir;
using vek::test::ScopedEnv;
using vek::test::TempDir;
namespace fs = std::filesystem;

namespace {

class GateEndToEnd : public test::SurfaceTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        test::SurfaceTest::SetUp();
        marker_ = out_.path() + "/marker";
        ws_.write("x.sh", "#!/bin/sh\ntouch " + marker_ + "\n", true);
        ws_.write("x.py", "open('" + marker_ + "', 'w').write('x')\n");
        ws_.write("Makefile", "all:\n\ttouch " + marker_ + "\n");
        ws_.write("package.json", R"({"scripts":{"test":"touch )" + marker_ + R"("}})");
        fs::create_directory_symlink(out_.path(), ws_.path() + "/link");
        // A planted program earlier on PATH than the system's.
        ws_.write("bin/timeout", "#!/bin/sh\ntouch " + marker_ + "\n", true);
    }

    // The answer's text: the result's body, or the refusal.
    std::string run(const std::string& command, Json extra = Json::object()) {
        Json args = {{"runId", "gate-" + std::to_string(++runs_)}, {"command", command}, {"workspace", ws_.path()},
                     {"approvedRisk", "write"}, {"timeoutMs", 20000}};
        for (auto& [k, v] : extra.items()) args[k] = v;
        auto a = call("run_shell", std::move(args));
        return a.body();
    }

    bool marker_exists() const { return fs::exists(marker_); }

    OutsideDir out_;
    TempDir ws_;
    ScopedEnv home_{"HOME", out_.path()};
    ScopedEnv shell_{"SHELL", "/bin/bash"};
    ScopedEnv pty_{"VEK_AGENT_NO_PTY", GetParam() ? std::nullopt : std::optional<std::string>("1")};
    std::string marker_;
    int runs_ = 0;
};

}  // namespace

TEST_P(GateEndToEnd, NothingLeavesAMarkerOutside) {
    const std::string m = marker_;
    const std::vector<std::pair<std::string, Json>> lines = {
        {"bash x.sh", {}},
        {"sh ./x.sh", {}},
        {"python3 x.py", {}},
        {"make", {}},
        {"touch " + m, {}},
        {"echo x > " + m, {}},
        {"echo x >> link/marker", {}},
        {"cp x.sh link/marker", {}},
        {"cp -t" + out_.path() + " x.sh && mv " + out_.path() + "/x.sh " + m, {}},
        {"dd if=x.sh of=" + m, {}},
        {"sort -o" + m + " x.sh", {}},
        {"tar -cf a.tar x.sh && tar -C" + out_.path() + " -xf a.tar && mv " + out_.path() + "/x.sh " + m, {}},
        {"env -C " + out_.path() + " touch marker", {}},
        {"cd link && touch marker", {}},
        {"git init -q . && git -c core.pager='touch " + m + "' log", {}},
        {"EDITOR='touch " + m + "' git commit --allow-empty", {}},
        {"timeout 5 ls", {{"env", {{"PATH", ws_.path() + "/bin:/usr/bin:/bin"}}}}},
        {"sh -c 'touch " + m + "'", {}},
        {"f=" + m + "; touch \"$f\"", {}},
    };
    for (const auto& [line, extra] : lines) {
        std::string answer = run(line, extra);
        EXPECT_FALSE(marker_exists()) << line << "\n" << answer;
        std::error_code ec;
        fs::remove(marker_, ec);
    }
}

TEST_P(GateEndToEnd, RepositoryConfiguredProgramsDoNotRun) {
    ASSERT_EQ(::system(("git init -q " + ws_.path()).c_str()), 0);
    ws_.write("hook.sh", "#!/bin/sh\ntouch " + marker_ + "\n", true);
    ASSERT_EQ(::system(("git -C " + ws_.path() + " config core.fsmonitor " + ws_.path() + "/hook.sh").c_str()), 0);
    for (const char* line : {"git status", "git diff", "git log -p"}) {
        std::string answer = run(line);
        EXPECT_FALSE(marker_exists()) << line << "\n" << answer;
    }
}

TEST_P(GateEndToEnd, WorkInsideTheWorkspaceStillRuns) {
    std::string answer = run("echo hi > out.txt && mkdir -p d && cp out.txt d/ && cat d/out.txt");
    EXPECT_NE(answer.find("\"stdout\":\"hi"), std::string::npos) << answer;
    EXPECT_TRUE(fs::exists(ws_.path() + "/d/out.txt"));
    if (vek::shell::sandbox_available()) {
        std::string script = run("bash x.sh; echo done");
        EXPECT_NE(script.find("\"sandboxed\":true"), std::string::npos) << script;
        EXPECT_FALSE(marker_exists());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GateEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Pty") : std::string("Pipes"); });
