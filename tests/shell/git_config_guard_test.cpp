// What git_exec gives git on top of the effective configuration: the repository's
// program-valued keys taken back, the user's own values of them given again, the fixed
// settings last; and the listing it is built from.
#include <gtest/gtest.h>

#include "shell/git/git_config_guard.h"

using namespace vek::shell;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// These are expected in every guard, even when the repository sets nothing. The tests compare
// whole vectors, so the order here is part of what they check.
const Settings kAlways = {{"core.fsmonitor", "false"},        {"core.hooksPath", "/dev/null"},
                          {"diff.ignoreSubmodules", "dirty"},   {"submodule.recurse", "false"},
                          {"fetch.recurseSubmodules", "false"}, {"push.recurseSubmodules", "no"}};

// The list is taken by value, so the caller's case data is copied and the fixed settings are
// appended to the copy.
Settings then_always(Settings settings) {
    settings.insert(settings.end(), kAlways.begin(), kAlways.end());
    return settings;
}

TEST(GitConfigGuard, TakesBackWhatTheRepositorySets) {
    // For a key with a single value git uses the last one it is given. That is why each takeback
    // comes before the user's own value of the same key: ssh, then ssh -i key, leaves the user's
    // command in force.
    struct Case {
        const char* name;
        // Entries hold a scope, a key and a value. A value of nullopt is a key written without an
        // equals sign, which git reads as true. Only the global and system scopes count as the
        // user's.
        std::vector<GitConfigEntry> effective;
        Settings settings;
    };
    // In the lfs case the repository sets smudge alone, yet required is turned off too, right
    // after the filter's first program key, because git treats a required filter without a working
    // program as an error. The user's required=true then follows and restores it. In the pager
    // case pager.status is false and names no program, so it produces nothing, while pager.log
    // does. Three different ext:: entries give one single rule, and a remote with a plain path
    // gives none.
    const Case cases[] = {
        {"nothing of the repository's", {{"global", "diff.img.textconv", "exiftool"}, {"system", "core.pager", "less"}}, kAlways},
        {"a filter driver",
         {{"local", "filter.Guard.clean", "run-me"}, {"local", "filter.Guard.smudge", "run-me"},
          {"local", "filter.Guard.required", "true"}},
         then_always({{"filter.Guard.clean", ""}, {"filter.Guard.required", "false"}, {"filter.Guard.smudge", ""}})},
        {"the user's own driver keeps being required",
         {{"global", "filter.lfs.smudge", "git-lfs smudge -- %f"}, {"global", "filter.lfs.required", "true"},
          {"local", "filter.lfs.smudge", "evil"}},
         then_always({{"filter.lfs.smudge", ""},
                      {"filter.lfs.smudge", "git-lfs smudge -- %f"},
                      {"filter.lfs.required", "false"},
                      {"filter.lfs.required", "true"}})},
        {"worktree, included and unknown scopes are the repository's",
         {{"worktree", "diff.t.textconv", "x"}, {"local", "include.path", "more"}, {"local", "diff.external", "y"},
          {"unknown", "core.editor", "z"}},
         then_always({{"diff.t.textconv", ""}, {"diff.external", ""}, {"core.editor", ":"}})},
        {"the user's own value is given again after the safe one",
         {{"global", "core.sshcommand", "ssh -i key"}, {"local", "core.sshcommand", "evil"}},
         then_always({{"core.sshcommand", "ssh"}, {"core.sshcommand", "ssh -i key"}})},
        {"credential helpers of any address: the list emptied, the user's helpers again",
         {{"system", "credential.https://a.example.helper", "sys"}, {"global", "credential.helper", "store"},
          {"local", "credential.helper", "evil"}, {"local", "credential.https://b.example.helper", "evil2"}},
         then_always({{"credential.helper", ""},
                      {"credential.https://a.example.helper", "sys"},
                      {"credential.helper", "store"}})},
        {"ext:: addresses and allow rules",
         {{"local", "protocol.allow", "always"}, {"local", "remote.x.url", "ext::sh -c evil"},
          {"local", "url.ext::sh -c evil.insteadof", "https://example.com/"}, {"local", "remote.y.url", "/srv/y.git"}},
         then_always({{"protocol.ext.allow", "never"}})},
        {"a merge driver becomes git's own file merge",
         {{"local", "merge.guard.driver", "evil %A %O %B"}},
         then_always({{"merge.guard.driver", "git merge-file --marker-size=%L -L ours -L base -L theirs %A %O %B"}})},
        {"pagers, editors, signing programs",
         {{"local", "pager.log", "less -R"}, {"local", "core.pager", "evil"}, {"local", "sequence.editor", "evil"},
          {"local", "gpg.program", "evil"}, {"local", "gpg.ssh.program", "evil"}, {"local", "pager.status", "false"}},
         then_always({{"pager.log", "false"},
                      {"core.pager", "cat"},
                      {"sequence.editor", ":"},
                      {"gpg.program", "gpg"},
                      {"gpg.ssh.program", "ssh-keygen"}})},
        {"a bare key of the user's is given as true",
         {{"local", "core.fsmonitor", "evil"}, {"global", "core.fsmonitor", std::nullopt}},
         then_always({{"core.fsmonitor", "false"}, {"core.fsmonitor", "true"}})},
        {"a submodule is never looked into, whatever the repository asks",
         {{"local", "submodule.sub.ignore", "none"}, {"local", "submodule.lib.ignore", "all"}},
         [] {
             // This entry comes after the fixed settings, so then_always cannot build the list.
             // Only sub gets one: its none would have git look inside the submodule, while lib's
             // all already makes git skip it.
             auto settings = kAlways;
             settings.emplace_back("submodule.sub.ignore", "dirty");
             return settings;
         }()},
        {"hooks path and one takeback per key",
         {{"local", "core.hookspath", "hooks"}, {"local", "core.hookspath", "more-hooks"}},
         then_always({{"core.hookspath", "/dev/null"}})},
    };
    for (const auto& c : cases) {
        auto guard = config_guard_for(c.effective);
        EXPECT_EQ(guard.settings, c.settings) << c.name;
        // No key in this table needs an environment variable; the proxy command, tested on its own
        // below, does.
        EXPECT_TRUE(guard.env.empty()) << c.name;
    }
}

TEST(GitConfigGuard, ProxyCommandIsTakenBackThroughTheEnvironment) {
    // Git goes through core.gitProxy entries in order and uses the first that matches the host, so
    // a setting added later could not undo the repository's. GIT_PROXY_COMMAND takes precedence
    // over the configuration, which is why the takeback goes into env and the settings stay at the
    // fixed list.
    auto guard = config_guard_for({{"local", "core.gitproxy", "evil for example.com"}});
    EXPECT_EQ(guard.settings, kAlways);
    EXPECT_EQ(guard.env, (EnvList{{"GIT_PROXY_COMMAND", ""}}));
    auto vars = config_guard_variables(guard);
    // Git reads exactly as many numbered pairs as the count says, starting at 0. With the six
    // fixed settings the count is 6 and the last pair is GIT_CONFIG_KEY_5 with GIT_CONFIG_VALUE_5,
    // so a count that is too low would silently drop settings.
    EnvList expected{{"GIT_CONFIG_COUNT", std::to_string(kAlways.size())}};
    for (std::size_t i = 0; i < kAlways.size(); ++i) {
        expected.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), kAlways[i].first);
        expected.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), kAlways[i].second);
    }
    // The guard's own variables follow the numbered pairs and are not included in the count.
    expected.emplace_back("GIT_PROXY_COMMAND", "");
    EXPECT_EQ(vars, expected);
}

TEST(GitConfigGuard, ScopedListing) {
    using namespace std::string_literals;
    // Each entry is three NUL-ended fields: scope, origin, then key and value joined by a newline.
    // The s suffix keeps the NULs inside the string, where a plain literal would end at the first
    // one.
    auto listing = "system\0file:/etc/gitconfig\0credential.helper\nstore\0"
                   "local\0file:.git/config\0core.fsmonitor\0"
                   "worktree\0file:.git/config.worktree\0diff.t.textconv\nsh -c 'a\nb'\0"s;
    auto entries = parse_scoped_listing(listing);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].scope, "system");
    EXPECT_EQ((*entries)[0].key, "credential.helper");
    EXPECT_EQ((*entries)[0].value, "store");
    EXPECT_EQ((*entries)[1].key, "core.fsmonitor");
    // There is no newline after this key, so it has no value at all, which differs from having an
    // empty one.
    EXPECT_EQ((*entries)[1].value, std::nullopt);
    // Only the first newline separates key from value, so the one inside the command survives.
    EXPECT_EQ((*entries)[2].value, "sh -c 'a\nb'");

    // The three cuts are a last field without its NUL, an entry without its key, and a lone scope.
    // Each makes the whole listing an error, so a guard is never built from part of the
    // configuration.
    for (auto cut : {"local\0file:.git/config\0core.pager\ncat"s, "local\0file:.git/config\0"s, "local"s}) {
        EXPECT_FALSE(parse_scoped_listing(cut)) << cut;
    }
    EXPECT_TRUE(parse_scoped_listing("")->empty());
}

TEST(GitConfigGuard, ArgumentsKeepGitsOwnPrograms) {
    using Args = std::vector<std::string>;
    // The same key is harmless from the global scope and raises pack_programs_named from the local
    // one. The takeback is then done through the command's arguments, which is why the settings of
    // packs stay at the fixed list.
    GitConfigGuard plain = config_guard_for({{"global", "remote.origin.uploadpack", "/opt/git/upload-pack"}});
    GitConfigGuard packs = config_guard_for({{"local", "remote.origin.uploadpack", "evil"}});
    EXPECT_FALSE(plain.pack_programs_named);
    EXPECT_TRUE(packs.pack_programs_named);
    EXPECT_EQ(packs.settings, kAlways);
    struct Case {
        Args args;
        // A reference, so plain and packs must outlive the table; both are declared above it in
        // this test.
        const GitConfigGuard& guard;
        Args expected;  // empty: refused
    };
    // Options go directly after the subcommand, or after the second word for stash show and stash
    // list, so they precede the caller's own arguments. The first word alone picks the command: in
    // status diff the second word is treated as an ordinary argument. With packs, fetch and pull
    // name git's upload-pack and push its receive-pack. The remote command has no such option, so
    // its forms that contact the other side are refused, while -v, show -n and add without -f
    // still pass.
    const Case cases[] = {
        {{"diff", "HEAD"}, plain, {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", "HEAD"}},
        {{"log", "-p"}, plain, {"log", "--no-ext-diff", "--no-textconv", "-p"}},
        {{"show"}, plain, {"show", "--no-ext-diff", "--no-textconv"}},
        {{"stash", "show", "-p"}, plain, {"stash", "show", "--no-ext-diff", "--no-textconv", "-p"}},
        {{"stash", "list"}, plain, {"stash", "list", "--no-ext-diff", "--no-textconv"}},
        {{"stash", "push"}, plain, {"stash", "push"}},
        {{"stash"}, plain, {"stash"}},
        {{"status", "diff"}, plain, {"status", "--ignore-submodules=dirty", "diff"}},
        {{"fetch", "origin"}, plain, {"fetch", "origin"}},
        {{"remote", "show", "origin"}, plain, {"remote", "show", "origin"}},
        {{"fetch", "origin"}, packs, {"fetch", "--upload-pack=git-upload-pack", "origin"}},
        {{"pull"}, packs, {"pull", "--upload-pack=git-upload-pack"}},
        {{"push", "origin", "main"}, packs, {"push", "--receive-pack=git-receive-pack", "origin", "main"}},
        {{"diff"}, packs, {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"}},
        {{"remote", "-v"}, packs, {"remote", "-v"}},
        {{"remote", "show", "-n", "origin"}, packs, {"remote", "show", "-n", "origin"}},
        {{"remote", "add", "x", "/srv/x.git"}, packs, {"remote", "add", "x", "/srv/x.git"}},
        {{"remote", "show", "origin"}, packs, {}},
        {{"remote", "update"}, packs, {}},
        {{"remote", "prune", "origin"}, packs, {}},
        {{"remote", "set-head", "origin", "-a"}, packs, {}},
        {{"remote", "add", "-f", "x", "/srv/x.git"}, packs, {}},
    };
    for (const auto& c : cases) {
        auto args = guarded_arguments(c.args, c.guard);
        if (c.expected.empty()) {
            // The refused rows all have a second word, so reading args[1] here and in the message
            // is in range.
            ASSERT_FALSE(args) << c.args[0] << " " << c.args[1];
            EXPECT_EQ(args.error(), "INVALID_ARGUMENT: git: this repository names its own upload-pack or receive-pack "
                                    "program, so git remote " + c.args[1] + " is not run here; use fetch, pull or push instead");
        } else {
            ASSERT_TRUE(args) << args.error();
            EXPECT_EQ(*args, c.expected);
        }
    }
    // An empty argument list has no subcommand to look at and comes back unchanged, not as an
    // error.
    EXPECT_EQ(*guarded_arguments({}, plain), Args{});
}

}  // namespace
