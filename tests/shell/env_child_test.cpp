/*
 * Child processes get an environment merged from the login shell, the running application and the
 * caller's extra pairs, and these tests check the result by name and by place. Each environment
 * test first fixes SHELL and the proxy variables through scoped guards, then installs a proxy
 * source, calls child_environment, and removes the source before checking. The remaining tests
 * cover which shell is selected for commands, how a command is wrapped for it, when a pty is used,
 * and in-place replacement in the list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/env/child_env.h"
#include "shell/env/login_env.h"
#include "shell_test_support.h"

using namespace vek::shell;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// The optional keeps a variable that is absent apart from one that is present with an empty value.
std::optional<std::string> lookup(const EnvList& list, const std::string& name) {
    for (const auto& [n, v] : list) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// A missing name gives list.size(), which no present name can reach, so an EXPECT_LT fails when
// its left-hand name is missing.
std::size_t position(const EnvList& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].first == name) return i;
    }
    return list.size();
}

// A login shell whose environment holds the given NUL-separated pairs.
std::string login_shell_printing(const TempDir& dir, const std::string& pairs) {
    // The doubled backslashes leave \n and \000 for the script's own printf to turn into newlines
    // and NULs. The pairs sit in a single-quoted printf format, so they must hold neither a single
    // quote nor a percent sign. The file is called bash because a login shell with an unknown name
    // is refused.
    return dir.write("bin/bash", "#!/bin/sh\nprintf '\\n__VEK_AGENT_ENV_BEGIN__" + pairs + "\\n__VEK_AGENT_ENV_END__\\n'\n", true);
}

const char* kProxyNames[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};

// Proxy variables inherited from the machine would block the effective proxy and change the
// results, so they are unset while this object lives. The vector holds pointers, so its growth
// never moves a guard.
struct NoProxyVars {
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    NoProxyVars() {
        for (auto n : kProxyNames) vars.push_back(std::make_unique<ScopedEnv>(n, std::nullopt));
    }
};

}  // namespace

TEST(ChildEnv, LoginVariablesAreFilteredAndTheApplicationWins) {
    TempDir dir;
    NoProxyVars no_proxy;
    ScopedEnv home("HOME", dir.path());
    // ZED is printed before AAA, so the sorted order checked below cannot come from the print
    // order. LANG and TERM are also set by the application, which makes the winner visible.
    ScopedEnv shell("SHELL", login_shell_printing(dir, "SHLVL=3\\000PWD=/x\\000OLDPWD=/y\\000_=/bin/env\\000TERM=dumb\\000"
                                                       "Path=/mixed\\000ZED=z\\000LANG=C\\000AAA=a\\000http_proxy=http://login:1\\000"));
    ScopedEnv lang("LANG", "en_US.UTF-8");
    ScopedEnv term("TERM", "screen");
    set_effective_proxy_source([] { return std::optional<std::string>("socks5://override:1"); });
    auto list = child_environment({}, false);
    // Removed before the checks, so the source does not stay installed for later tests.
    set_effective_proxy_source(nullptr);
    for (auto dropped : {"SHLVL", "PWD", "OLDPWD", "_", "Path", "VEK_AGENT_RESOLVING_ENV"}) {
        EXPECT_FALSE(lookup(list, dropped)) << dropped;
    }
    EXPECT_EQ(lookup(list, "ZED"), "z");
    EXPECT_LT(position(list, "AAA"), position(list, "ZED"));  // login names sorted
    EXPECT_EQ(lookup(list, "LANG"), "en_US.UTF-8");           // the application's value in the login place
    EXPECT_LT(position(list, "LANG"), position(list, "ZED"));
    EXPECT_EQ(lookup(list, "TERM"), "screen");
    EXPECT_EQ(lookup(list, "http_proxy"), "http://login:1");  // the login proxy stays; no override applied
    // One proxy variable from the login shell, here http_proxy, holds back the override for the
    // other names too.
    EXPECT_FALSE(lookup(list, "HTTPS_PROXY"));
    EXPECT_EQ(lookup(list, "PYTHONIOENCODING"), "utf-8");
    EXPECT_FALSE(lookup(list, "COLORTERM"));
    EXPECT_TRUE(lookup(list, "PATH"));
}

TEST(ChildEnv, TerminalVariablesProxyAndExtraOverrides) {
    TempDir dir;
    NoProxyVars no_proxy;
    // Without SHELL no login shell is read, so the base values come from the application alone.
    ScopedEnv shell("SHELL", std::nullopt);
    ScopedEnv path("PATH", "/usr/bin:/bin");
    set_effective_proxy_source([] { return std::optional<std::string>("socks5://127.0.0.1:9"); });
    // The true argument brings in the terminal variables. The extra pairs win over what is already
    // there: PATH goes from /usr/bin:/bin to /custom/bin.
    auto list = child_environment({{"PAGER", "less"}, {"PATH", "/custom/bin"}}, true);
    set_effective_proxy_source(nullptr);
    for (auto n : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) EXPECT_EQ(lookup(list, n), "socks5://127.0.0.1:9") << n;
    EXPECT_FALSE(lookup(list, "no_proxy"));
    EXPECT_EQ(lookup(list, "TERM"), "xterm-256color");
    EXPECT_EQ(lookup(list, "COLORTERM"), "truecolor");
    EXPECT_EQ(lookup(list, "GIT_PAGER"), "cat");
    EXPECT_EQ(lookup(list, "LESS"), "-FRX");
    EXPECT_EQ(lookup(list, "PAGER"), "less");
    EXPECT_EQ(lookup(list, "PATH"), "/custom/bin");
    EXPECT_LT(position(list, "PATH"), position(list, "PYTHONIOENCODING"));  // replaced in place
}

TEST(ChildEnv, ApplicationProxyVariableBlocksTheEffectiveProxy) {
    NoProxyVars no_proxy;
    ScopedEnv shell("SHELL", std::nullopt);
    // Only the upper-case https name is set, yet it also keeps the lower-case http_proxy from
    // being filled with the override.
    ScopedEnv p("HTTPS_PROXY", "http://app:3128");
    set_effective_proxy_source([] { return std::optional<std::string>("http://override:1"); });
    auto list = child_environment({}, false);
    set_effective_proxy_source(nullptr);
    EXPECT_EQ(lookup(list, "HTTPS_PROXY"), "http://app:3128");
    EXPECT_FALSE(lookup(list, "http_proxy"));
}

TEST(ChildEnv, SelectShellTable) {
    TempDir dir;
    dir.write("bin/bash", "#!/bin/sh\n", true);
    dir.write("zbin/zsh", "#!/bin/sh\n", true);
    // A real login shell (SHELL=/bin/bash) sees only the test's PATH.
    dir.write(".profile", "export PATH='" + dir.file("bin") + "'\n");
    ScopedEnv home("HOME", dir.path());
    // With fish named, zsh is chosen although bash's directory comes first in PATH. An existing
    // /bin/bash is used by its full path, while a zsh path that does not exist falls back to the
    // bash found in PATH. When PATH offers neither, the answer is plain sh.
    struct Case {
        std::optional<std::string> shell;
        std::string path;
        std::string program;
    } cases[] = {
        {"/usr/bin/fish", dir.file("bin") + ":" + dir.file("zbin"), "zsh"},
        {"/bin/bash", dir.file("bin"), "/bin/bash"},
        {std::nullopt, dir.file("bin"), "bash"},
        {"/nonexistent/zsh", dir.file("bin"), "bash"},
        {std::nullopt, dir.file("empty"), "sh"},
    };
    for (const auto& c : cases) {
        ScopedEnv shell("SHELL", c.shell);
        ScopedEnv path("PATH", c.path);
        auto choice = select_shell();
        EXPECT_EQ(choice.program, c.program) << c.shell.value_or("<unset>") << " " << c.path;
        EXPECT_EQ(choice.args, std::vector<std::string>{"-c"});
    }
}

TEST(ChildEnv, WrapShellCommandAndPtyEnabled) {
    // By default zsh reports an error when a pattern such as *.md matches nothing, where bash
    // passes the pattern on unchanged. The prefix switches that off, and is added for a bare zsh
    // as well as a full path.
    EXPECT_EQ(wrap_shell_command("/bin/zsh", "ls *.md"), "unsetopt nomatch; ls *.md");
    EXPECT_EQ(wrap_shell_command("zsh", "ls"), "unsetopt nomatch; ls");
    EXPECT_EQ(wrap_shell_command("/bin/bash", "ls *.md"), "ls *.md");
    // The values 1 and true, in lower or upper case, turn the pty off. The value is not trimmed,
    // so a 1 after a space leaves it on.
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {{std::nullopt, true}, {"1", false}, {"TRUE", false}, {"true", false},
                 {"0", true},          {"yes", true}, {"", true},      {" 1", true}};
    for (const auto& c : cases) {
        ScopedEnv v("VEK_AGENT_NO_PTY", c.value);
        EXPECT_EQ(pty_enabled(), c.enabled) << c.value.value_or("<unset>");
    }
}

TEST(ChildEnv, EnvListSetKeepsPlace) {
    EnvList list;
    env_list_set(list, "A", "1");
    env_list_set(list, "B", "2");
    // A is already at index 0, so its value changes there and B stays second; appending would give
    // A twice.
    env_list_set(list, "A", "3");
    EXPECT_EQ(list, (EnvList{{"A", "3"}, {"B", "2"}}));
}
