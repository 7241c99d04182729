// git_exec through the command surface against real repositories made by the test in a
// temporary folder: the allow-list and refused options, working-directory refusals, normal
// and failing runs, the 4 MiB cap on a real blob, a helper that outlives the limit, and the
// repository configuration that must not start a program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "shell/git/git_runner.h"
#include "surface_fixture.h"

using namespace vek;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// Drives git_exec through the surface fixture and compares its error texts and JSON fields with
// exact values. The GitExec fixture makes a fresh repository in SetUp and points HOME at a private
// folder, so tests can write global git settings there; each test then shapes that repository with
// sh, which gives a command's exit status, or -1 if it did not exit normally. A refusal comes back
// as an error, while a git run that fails by itself is still a normal answer with a nonzero
// exitCode. The last two tests need no fixture: one calls the timeout clamp directly, the other
// starts vekctl as a separate process.
int sh(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GitExec : public test::SurfaceTest {
protected:
    void SetUp() override {
        repo_ = ws_.path() + "/repo";
        // The identity goes into the repository's own configuration because the private HOME has
        // none and the commits below need one. HOME is already switched here, since members are
        // built before SetUp runs. A failed assertion leaves SetUp early, and gtest then skips the
        // test body.
        ASSERT_EQ(sh("git init -q -b main '" + repo_ + "' && cd '" + repo_ +
                     "' && git config user.name T && git config user.email t@example.com"),
                  0);
        SurfaceTest::SetUp();
    }
    // Without a timeout the request carries timeoutMs as null rather than leaving the key out.
    Json git(std::vector<std::string> args, Json timeout = nullptr) {
        return {{"root", repo_}, {"args", std::move(args)}, {"timeoutMs", std::move(timeout)}};
    }
    // On an unexpected success this records a failure and returns an empty string, so the caller's
    // comparison fails too instead of matching a normal answer.
    std::string error_of(const Json& args) {
        auto a = call("git_exec", args);
        EXPECT_TRUE(a.is_error()) << args.dump() << " answered " << a.body();
        return a.is_error() ? a.body() : std::string();
    }
    // Puts the process id after the decimal point: base 321 in process 4242 gives "321.4242". The
    // length hardly changes, but a search for that argument finds only this process's sleeps.
    std::string secs(int base) const { return std::to_string(base) + "." + std::to_string(::getpid()); }

    TempDir home_;
    TempDir ws_;
    // Must stay declared after home_, whose path it reads while being constructed; it is also
    // destroyed first.
    ScopedEnv h_{"HOME", home_.path()};
    std::string repo_;
};

TEST_F(GitExec, AllowListAndRefusedOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: passes the checks
    };
    const std::string sub = "INVALID_ARGUMENT: git: subcommand not allowed here: ";
    const std::string opt = "INVALID_ARGUMENT: git: option not allowed here: ";
    // An error ends with the offending argument exactly as passed, including any "=value", and
    // names the first one when there are several: the case with "--exec-path=/tmp" and "--exec"
    // reports only the former. The value of "-m" is refused as well when it is "--exec", so the
    // check does not depend on whether an argument is an option or an option's value.
    const Case cases[] = {
        {{}, "INVALID_ARGUMENT: git: missing subcommand"},
        {{"Status"}, sub + "Status"},
        {{"config", "--list"}, sub + "config"},
        {{"-c", "core.pager=x", "log"}, sub + "-c"},
        {{"clone", "x"}, sub + "clone"},
        {{"push", "--receive-pack=x"}, opt + "--receive-pack=x"},
        {{"fetch", "--upload-pack", "x"}, opt + "--upload-pack"},
        {{"log", "--exec-path"}, opt + "--exec-path"},
        {{"push", "--exec", "x"}, opt + "--exec"},
        {{"push", "--exec=x"}, opt + "--exec=x"},
        {{"commit", "-m", "--exec"}, opt + "--exec"},
        {{"log", "--oneline", "--exec-path=/tmp", "--exec"}, opt + "--exec-path=/tmp"},
        // Abbreviations git would accept for the same options.
        {{"push", "--rece=x"}, opt + "--rece=x"},
        {{"fetch", "--upl=x"}, opt + "--upl=x"},
        {{"pull", "--upload-p", "x"}, opt + "--upload-p"},
        {{"push", "--exe=x"}, opt + "--exe=x"},
        // Writing where an option says.
        {{"diff", "--output=/tmp/x"}, opt + "--output=/tmp/x"},
        {{"log", "--output", "/tmp/x"}, opt + "--output"},
        {{"show", "--outp=/tmp/x"}, opt + "--outp=/tmp/x"},
        // Passing: the text only appears further on, or "--exec" goes on with a letter.
        {{"status"}, ""},
        {{"log", "--grep=--exec"}, ""},
        {{"log", "--execute"}, ""},
        {{"diff", "--output-indicator-new=+"}, ""},
        {{"log", "-n", "1", "--format=%s --receive-pack"}, ""},
    };
    for (const auto& c : cases) {
        auto a = call("git_exec", git(c.args));
        if (c.error.empty()) {
            // Passing means only that git was started. The repository has no commit yet, so the
            // log cases exit nonzero, which is still not an error answer.
            EXPECT_FALSE(a.is_error()) << Json(c.args).dump() << ": " << a.body();
        } else {
            ASSERT_TRUE(a.is_error()) << Json(c.args).dump();
            EXPECT_EQ(a.body(), c.error);
        }
    }
    // A commit whose message carries a refused name after its first character runs.
    ASSERT_EQ(sh("cd '" + repo_ + "' && echo a > a.txt && git add a.txt"), 0);
    auto r = ok("git_exec", git({"commit", "-m", "x --exec"}));
    EXPECT_EQ(r["exitCode"], 0) << r.dump();
    // Reading the subject back shows that the message reached git unchanged; the newline is added
    // by git log.
    EXPECT_EQ(ok("git_exec", git({"log", "-1", "--format=%s"}))["stdout"], "x --exec\n");
}

TEST_F(GitExec, WorkingDirectoryIsCheckedFirst) {
    auto file = ws_.write("plain.txt", "x");
    for (const std::string& root : {std::string("   "), std::string(""), file, ws_.path() + "/missing"}) {
        // The argument list is empty, which would itself be refused as a missing subcommand.
        // Getting NOT_FOUND therefore proves the order of the checks. The root is repeated
        // unchanged in the message, blanks included, and a plain file counts as missing.
        Json args{{"root", root}, {"args", Json::array()}};
        EXPECT_EQ(error_of(args), "NOT_FOUND: git: working directory does not exist: " + root);
    }
    // A link to a folder counts as the folder.
    std::filesystem::create_directory_symlink(repo_, ws_.path() + "/link");
    Json linked{{"root", ws_.path() + "/link"}, {"args", {"status"}}};
    EXPECT_EQ(ok("git_exec", linked)["exitCode"], 0);
}

TEST_F(GitExec, StatusAndFailuresAnswerNormally) {
    auto r = call("git_exec", git({"status", "--porcelain=v1", "-z", "-b"}, 10000));
    ASSERT_FALSE(r.is_error()) << r.body();
    auto j = r.as_json();
    EXPECT_EQ(j["exitCode"], 0);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // for the branch line that "-b" prints first.
    EXPECT_EQ(j["stdout"].get<std::string>().rfind("## ", 0), 0u) << j.dump();
    EXPECT_EQ(j["truncated"], false);
    auto body = r.body();
    // Offsets in the raw body show the order in which the keys were written; the field lookups
    // above would pass in any order.
    EXPECT_LT(body.find("\"stdout\""), body.find("\"stderr\""));
    EXPECT_LT(body.find("\"stderr\""), body.find("\"exitCode\""));
    EXPECT_LT(body.find("\"exitCode\""), body.find("\"durationMs\""));
    EXPECT_LT(body.find("\"durationMs\""), body.find("\"truncated\""));

    // The workspace folder holds the repository but is not inside it, so git itself fails with its
    // fatal status 128, and that arrives as an ordinary answer.
    Json outside{{"root", ws_.path()}, {"args", {"status"}}};
    auto no_repo = ok("git_exec", outside);
    EXPECT_EQ(no_repo["exitCode"], 128);
    EXPECT_NE(no_repo["stderr"].get<std::string>().find("not a git repository"), std::string::npos);
}

TEST_F(GitExec, BlobsAreCappedAtFourMebibytes) {
    // One blob is over the cap of 4 * 1024 * 1024 = 4194304 bytes and one is exactly at it.
    ASSERT_EQ(sh("cd '" + repo_ + "' && head -c 5000000 /dev/zero | tr '\\0' x > big && head -c 4194304 /dev/zero | "
                 "tr '\\0' y > exact && git add big exact && git commit -qm blobs"),
              0);
    auto big = ok("git_exec", git({"show", "HEAD:big"}));
    EXPECT_EQ(big["truncated"], true);
    // The first 4194304 of the 5000000 bytes are kept and the remaining 805696 dropped.
    EXPECT_EQ(big["stdout"].get<std::string>(), std::string(4194304, 'x'));
    auto exact = ok("git_exec", git({"show", "HEAD:exact"}));
    // Output that just fills the cap lost nothing, so it must not be reported as truncated.
    EXPECT_EQ(exact["truncated"], false);
    EXPECT_EQ(exact["stdout"].get<std::string>().size(), 4194304u);
}

TEST_F(GitExec, HelperPastTheLimitLeavesNothingBehind) {
    // Repository hooks never run here; the user's own filter, from the home configuration, does.
    auto sleep_for = secs(321);
    // The script leaves one sleep in the background and waits on another, so stopping git alone,
    // or only the script, would leave a sleep running.
    auto filter = ws_.write("slow-filter.sh", "#!/bin/sh\nsleep " + sleep_for + " &\nsleep " + sleep_for + "\n", true);
    // The global setting lands in the private HOME. The attributes line applies the filter to each
    // path, so "git add a" has to run the script.
    ASSERT_EQ(sh("git config --global filter.slow.clean '" + filter + "' && cd '" + repo_ +
                 "' && echo '* filter=slow' > .gitattributes && echo a > a"),
              0);
    // TimeoutClamp below expects 0 to be raised to 500 ms; the message counts whole seconds, hence
    // "0s".
    EXPECT_EQ(error_of(git({"add", "a"}, 0)), "TIMEOUT: git add did not finish within 0s");
    // Killed processes may take a moment to vanish from the process list after the answer, so this
    // polls. The sleeps last over five minutes and would still be there if they had been missed.
    EXPECT_TRUE(test::eventually([&] { return test::processes_running({"sleep", sleep_for}).empty(); }));
    EXPECT_TRUE(test::processes_running({"sleep", sleep_for}).empty());
}

TEST_F(GitExec, RepositoryConfigurationStartsNoProgram) {
    auto marker = ws_.path() + "/fsmonitor-ran";
    auto hook = ws_.write("fsmonitor.sh", "#!/bin/sh\ntouch '" + marker + "'\n", true);
    // The two settings are made after the commit, so the setup's own git commands cannot run the
    // script and create the marker.
    ASSERT_EQ(sh("cd '" + repo_ + "' && echo a > a && git add a && git commit -qm one && git config core.fsmonitor '" +
                 hook + "' && git config core.pager '" + hook + "'"),
              0);
    for (auto args : {std::vector<std::string>{"status"}, {"log"}, {"diff", "HEAD"}}) {
        EXPECT_EQ(ok("git_exec", git(args))["exitCode"], 0) << args[0];
    }
    // The script's only effect is to create the marker, so its absence after all three commands
    // shows that neither setting started it.
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Standard input is the null device and prompts are off: a failing fetch answers at once.
    auto fetch = ok("git_exec", git({"fetch", "http://127.0.0.1:9/none.git"}, 10000));
    EXPECT_NE(fetch["exitCode"], 0);
}

TEST_F(GitExec, ConfigurationGitCannotReadFailsAsGitWould) {
    // git reads its configuration before anything else: the answer is git's own failure.
    ASSERT_EQ(sh("printf '[core\\n' >> '" + repo_ + "/.git/config'"), 0);
    auto r = ok("git_exec", git({"status"}));
    EXPECT_EQ(r["exitCode"], 128) << r.dump();
    EXPECT_NE(r["stderr"].get<std::string>().find("bad config line"), std::string::npos) << r.dump();
    EXPECT_EQ(r["stdout"], "");
}

TEST_F(GitExec, ConfigurationListingIsBounded) {
    // 300000 entries list as more than 8 MB: git is not run on a configuration not read whole.
    ASSERT_EQ(sh("cd '" + repo_ + "' && { echo '[k]'; yes 'x = vvvv' | head -n 300000; } > .git/big && "
                 "git config include.path big"),
              0);
    EXPECT_EQ(error_of(git({"status"})),
              "UNAVAILABLE: git: the configuration of " + repo_ + " is larger than 8 MB; git was not run");
}

// No value gives the default of 20000 ms. A given value is held between 500 and 180000: 499
// becomes 500, 10000 stays, and 10000000 becomes 180000.
TEST(GitExecLimits, TimeoutClamp) {
    using shell::clamp_git_timeout;
    EXPECT_EQ(clamp_git_timeout(std::nullopt), 20000u);
    EXPECT_EQ(clamp_git_timeout(0), 500u);
    EXPECT_EQ(clamp_git_timeout(499), 500u);
    EXPECT_EQ(clamp_git_timeout(10000), 10000u);
    EXPECT_EQ(clamp_git_timeout(10000000), 180000u);
}

TEST(GitExecVekctl, StatusThroughTheHeadlessRunner) {
    TempDir home;
    ASSERT_EQ(sh("git init -q '" + home.path() + "/r'"), 0);
    // The JSON sits in single quotes so that its double quotes survive the shell. The path is
    // inserted without escaping, so it must hold no quotes or backslashes.
    std::string cmd = "HOME=" + home.path() + " " VEK_BINARY_DIR "/vekctl call git_exec '{\"root\":\"" + home.path() +
                      "/r\",\"args\":[\"rev-parse\",\"--is-inside-work-tree\"]}'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the command and returns its wait status; 0 means a normal exit with code 0.
    // The output is read to its end first, so vekctl cannot block on a full pipe.
    EXPECT_EQ(::pclose(p), 0);
    auto j = Json::parse(out);
    EXPECT_EQ(j["stdout"], "true\n");
    EXPECT_EQ(j["exitCode"], 0);
}

}  // namespace
