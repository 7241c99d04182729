/*
 * A login shell's environment is obtained by running the shell named in SHELL, cutting the pairs
 * out from between two markers in its output, and caching the outcome, failures included. The
 * cache key joins the shell's path with the state of the startup files in HOME, so a test controls
 * caching by setting those two variables and touching files. Small scripts called bash stand in
 * for shells that hang or keep the pipe open. The last tests cover the PATH helpers that merge
 * directories and find executables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/env/login_env.h"
#include "shell_test_support.h"

using namespace vek::shell;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// A file that cannot be opened gives 0, because the first getline fails.
int count_lines(const std::string& path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// A fake login shell named "bash" that logs each start and prints the given body.
std::string fake_shell(const TempDir& dir, const std::string& body) {
    // The start is logged before the body runs, so a shell that is later killed still counts as
    // started.
    std::filesystem::create_directories(dir.file("bin"));
    return dir.write("bin/bash", "#!/bin/sh\necho run >> '" + dir.file("runs.log") + "'\n" + body, true);
}

}  // namespace

TEST(LoginEnv, LoginShellFromEnvAcceptsOnlyAbsoluteKnownShells) {
    TempDir dir;
    // This file exists and is executable, so its name is the only reason to refuse it.
    auto tcsh = dir.write("tcsh", "#!/bin/sh\n", true);
    struct Case {
        std::optional<std::string> shell;
        bool accepted;
    } cases[] = {
        {std::nullopt, false}, {"zsh", false}, {tcsh, false}, {dir.file("missing/bash"), false},
        {"/bin/bash", true},   {"/bin/sh", true}, {dir.path(), false},
    };
    for (const auto& c : cases) {
        ScopedEnv shell("SHELL", c.shell);
        EXPECT_EQ(login_shell_from_env().has_value(), c.accepted) << c.shell.value_or("<unset>");
    }
}

TEST(LoginEnv, ParsesTheEnvironmentBetweenTheMarkers) {
    // The length is given because a string built from the bare literal would stop at the first
    // NUL, after A=1. The 35 counts the 34 written characters and the literal's closing NUL. Pairs
    // split at the first equals sign, so B keeps x=y. Records with a blank before the name, no
    // name or no equals sign are dropped, while C keeps its newline.
    std::string body("A=1\0B=x=y\0 BAD=1\0=v\0noequals\0C=\n\0\n", 35);
    std::string out = "motd text\n__VEK_AGENT_ENV_BEGIN__" + body + "\n__VEK_AGENT_ENV_END__\n";
    auto env = parse_login_env_output(out);
    ASSERT_TRUE(env);
    EXPECT_EQ(*env, (LoginEnv{{"A", "1"}, {"B", "x=y"}, {"C", "\n"}}));
    // Output without the end marker is refused whole, and so is a marked section that holds no
    // usable pair.
    EXPECT_FALSE(parse_login_env_output("__VEK_AGENT_ENV_BEGIN__A=1"));
    EXPECT_FALSE(parse_login_env_output("__VEK_AGENT_ENV_BEGIN__noequals__VEK_AGENT_ENV_END__"));
    // The second pair of markers carries one PATH value, which is trimmed, unlike the values in
    // the environment form.
    auto path = parse_login_env_output("__VEK_AGENT_PATH_BEGIN__ /a:/b \n__VEK_AGENT_PATH_END__");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (LoginEnv{{"PATH", "/a:/b"}}));
    EXPECT_FALSE(parse_login_env_output("__VEK_AGENT_PATH_BEGIN__  __VEK_AGENT_PATH_END__"));
}

TEST(LoginEnv, RealLoginShellIsReadAndCachedUntilAStartupFileChanges) {
    TempDir home;
    // The echoed line lands in the output ahead of the begin marker and must not disturb parsing.
    home.write(".profile", "echo noisy start-up text\nexport VEK_TEST_FROM_PROFILE=hello\n");
    ScopedEnv h("HOME", home.path());
    ScopedEnv s("SHELL", "/bin/bash");
    auto env = run_login_shell_env();
    ASSERT_TRUE(env);
    EXPECT_EQ(env->at("VEK_TEST_FROM_PROFILE"), "hello");
    // This variable and TERM=dumb are in the environment the shell reports, although the profile
    // sets neither.
    EXPECT_EQ(env->at("VEK_AGENT_RESOLVING_ENV"), "1");
    EXPECT_EQ(env->at("TERM"), "dumb");

    // Unchanged key: the cached copy, even though the file on disk now says otherwise
    // (the modification time is kept so only the content differs).
    auto mtime = std::filesystem::last_write_time(home.file(".profile"));
    home.write(".profile", "export VEK_TEST_FROM_PROFILE=again\n");
    std::filesystem::last_write_time(home.file(".profile"), mtime);
    EXPECT_EQ(run_login_shell_env()->at("VEK_TEST_FROM_PROFILE"), "hello");
    // A missing file counts as 0 in the key, so creating .bashrc changes it. The shell then runs
    // again and finally sees the rewritten .profile.
    home.write(".bashrc", "# new file changes the key\n");
    EXPECT_EQ(run_login_shell_env()->at("VEK_TEST_FROM_PROFILE"), "again");
}

TEST(LoginEnv, FailureIsCachedAndAStuckShellIsKilledAtTheDeadline) {
    TempDir dir;
    // With exec the sleep replaces the script, so there is one process to kill.
    auto shell = fake_shell(dir, "exec sleep 60\n");
    ScopedEnv h("HOME", dir.path());
    ScopedEnv s("SHELL", shell);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_login_shell_env());
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the shell was given its time, and the upper one that nobody
    // waited out the 60 seconds.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_FALSE(run_login_shell_env());  // cached: no second start
    EXPECT_EQ(count_lines(dir.file("runs.log")), 1);
}

TEST(LoginEnv, StopsReadingAtTheEndMarkerWhileDescendantsHoldThePipe) {
    TempDir dir;
    // Both sleeps inherit the script's output, so the pipe does not reach its end for 60 seconds
    // and only the end marker can finish the read.
    auto shell = fake_shell(dir,
                            "printf '\\n__VEK_AGENT_ENV_BEGIN__X=1\\000\\n__VEK_AGENT_ENV_END__\\n'\n"
                            "(sleep 60 &)\nsleep 60\n");
    ScopedEnv h("HOME", dir.path());
    ScopedEnv s("SHELL", shell);
    auto start = std::chrono::steady_clock::now();
    auto env = run_login_shell_env();
    // Four seconds is also less than the wait in the stuck-shell test, so the result cannot come
    // from the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->at("X"), "1");
}

TEST(LoginEnv, NoShellMeansNoEnvironmentAndNoProcess) {
    ScopedEnv s("SHELL", "relative/bash");
    EXPECT_FALSE(run_login_shell_env());
}

TEST(LoginEnv, CacheKeyListsStartupFilesOnlyWithHome) {
    TempDir home;
    {
        ScopedEnv h("HOME", std::nullopt);
        EXPECT_EQ(login_env_cache_key("/bin/zsh"), "/bin/zsh");
    }
    ScopedEnv h("HOME", home.path());
    home.write(".zshrc", "x");
    auto key = login_env_cache_key("/bin/zsh");
    // A rfind from position 0 tests for a prefix. The two absent files show 0 and .zshrc a value
    // of its own. The fish file is listed as well, so the list does not depend on which shell is
    // asked about.
    EXPECT_EQ(key.rfind("/bin/zsh|.zshenv=0|.zprofile=0|.zshrc=", 0), 0u) << key;
    EXPECT_NE(key.find("|.config/fish/config.fish=0"), std::string::npos);
    EXPECT_EQ(key.find(".zshrc=0|"), std::string::npos);
}

TEST(LoginEnv, MergePathTable) {
    // In the first row the login part gives /a and /b. The current part splits into /b, /c after
    // trimming, an empty piece and /a, of which only /c is new, and the extra directory comes
    // last. When login and current are both unset the result is unset too.
    struct Case {
        std::optional<std::string> login, current;
        std::string extras;
        std::optional<std::string> expected;
    } cases[] = {
        {"/a:/b", "/b: /c ::/a", "/usr/local/bin", "/a:/b:/c:/usr/local/bin"},
        {std::nullopt, "/x::/x", "", "/x::/x"},
        {std::nullopt, "/x::/x", "/d", "/x:/d"},
        {std::nullopt, std::nullopt, "", std::nullopt},
        {"/l", std::nullopt, "", "/l"},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_path_parts(c.login, c.current, c.extras), c.expected);
}

TEST(LoginEnv, WellKnownDirectoriesFollowHome) {
    TempDir home;
    std::filesystem::create_directories(home.file(".cargo/bin"));
    std::filesystem::create_directories(home.file(".local/bin"));
    ScopedEnv h("HOME", home.path());
    auto dirs = existing_well_known_dirs();
    auto local = dirs.find(home.file(".local/bin"));
    auto cargo = dirs.find(home.file(".cargo/bin"));
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(cargo, std::string::npos);
    // The order is fixed by the code under test: by name .cargo would come first, and it was
    // created first as well.
    EXPECT_LT(local, cargo);
}

TEST(LoginEnv, ResolveExecutableTakesRegularFilesInPathOrder) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("one/tool"));  // a directory: passed over
    dir.write("two/tool", "not executable");
    dir.write("three/tool", "#!/bin/sh\n", true);
    ScopedEnv s("SHELL", std::nullopt);
    ScopedEnv p("PATH", dir.file("one") + ":" + dir.file("two") + ":" + dir.file("three"));
    // The file in two wins over the executable one in three, so the execute permission plays no
    // part in the search. A full path is returned as it is.
    EXPECT_EQ(resolve_executable("tool"), dir.file("two/tool"));
    EXPECT_EQ(resolve_executable(dir.file("three/tool")), dir.file("three/tool"));
    EXPECT_FALSE(resolve_executable("no-such-tool-here"));
}
