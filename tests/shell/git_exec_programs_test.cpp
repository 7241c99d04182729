// git_exec against a real repository whose own files name a program for everything git can
// start (filters, diff drivers, pack programs, ssh, proxies, credential helpers, hooks,
// editors, pagers …), each a script that leaves a marker: the commands the git panel runs
// still work, and no marker appears. The user's own global helper is still used.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/http_fixture.h"
#include "surface_fixture.h"

using namespace vek;
using vek::test::ScopedEnv;
using vek::test::TempDir;
namespace fx = vek::testing;

namespace {

int sh(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string single_quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string nul_ended(std::initializer_list<std::string_view> records) {
    std::string out;
    for (auto record : records) {
        out += record;
        out += '\0';
    }
    return out;
}

// Every hook git may run for the commands git_exec allows.
const char* const kHookNames[] = {"pre-commit",      "prepare-commit-msg", "commit-msg",       "post-commit",
                                  "post-checkout",   "post-merge",         "pre-push",         "post-index-change",
                                  "reference-transaction", "pre-merge-commit", "post-rewrite", "pre-auto-gc"};

class GitExecPrograms : public test::SurfaceTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(markers_);
        std::filesystem::create_directories(programs_);
        SurfaceTest::SetUp();
    }

    // A script that leaves the marker `name` and then runs `rest`.
    std::string program(const std::string& name, const std::string& rest = "") {
        auto path = programs_ + "/" + name;
        ws_.write("programs/" + name, "#!/bin/sh\ntouch " + single_quoted(markers_ + "/" + name) + "\n" + rest + "\n", true);
        return path;
    }

    void hooks_in(const std::string& folder, const std::string& prefix) {
        std::filesystem::create_directories(folder);
        for (const char* hook : kHookNames) {
            std::filesystem::copy_file(program(prefix + hook), folder + "/" + hook,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    void git_config(const std::string& repo, const std::string& args) {
        ASSERT_EQ(sh("git -C " + single_quoted(repo) + " config " + args), 0) << args;
    }

    Json git(std::vector<std::string> args, Json timeout = 20000) {
        return {{"root", repo_}, {"args", std::move(args)}, {"timeoutMs", std::move(timeout)}};
    }

    Json run(std::vector<std::string> args) {
        auto r = ok("git_exec", git(args));
        if (r.is_null()) return Json::object();
        return r;
    }

    TempDir home_;
    TempDir ws_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv global_{"GIT_CONFIG_GLOBAL", std::nullopt};
    ScopedEnv proxy_{"http_proxy", std::nullopt};
    ScopedEnv no_proxy_{"no_proxy", std::string("*")};
    std::string markers_ = ws_.path() + "/markers";
    std::string programs_ = ws_.path() + "/programs";
    std::string repo_ = ws_.path() + "/repo";
};

TEST_F(GitExecPrograms, NoProgramTheRepositoryNamesRuns) {
    const auto source = ws_.path() + "/source";
    const auto upstream = ws_.path() + "/upstream.git";
    const auto other = ws_.path() + "/other";
    // Each file reaches a different driver: a.txt the filter, text conversion and merge
    // driver, b.dat a long-running filter process, c.cmd a diff command, d.plain the
    // external diff.
    ASSERT_EQ(sh("git init -q -b main " + single_quoted(source) + " && cd " + single_quoted(source) +
                 " && git config user.name T && git config user.email t@example.com && printf 'one\\n' > a.txt && "
                 "printf 'bytes\\n' > b.dat && printf 'c\\n' > c.cmd && printf 'd\\n' > d.plain && "
                 "printf '*.txt filter=guard diff=guard merge=guard\\n*.dat filter=proc\\n*.cmd diff=cmd\\n' "
                 "> .gitattributes && git add . && git commit -qm one && git clone -q --bare . " +
                 single_quoted(upstream) + " && git clone -q " + single_quoted(upstream) + " " + single_quoted(other) +
                 " && cd " + single_quoted(other) +
                 " && printf 'one\\nupstream\\n' > a.txt && git -c user.name=U -c user.email=u@example.com commit "
                 "-qam up && git push -q origin main"),
              0);
    fx::HttpFixture server;
    server.fallback([](const fx::FixtureRequest&) {
        auto answer = fx::FixtureResponse::text(401, "who are you");
        answer.headers.emplace_back("WWW-Authenticate", "Basic realm=\"guard\"");
        return answer;
    });

    // Everything a repository's own files can name, each in the file git reads it from.
    git_config(source, "core.fsmonitor " + single_quoted(program("fsmonitor")));
    git_config(source, "core.pager " + single_quoted(program("pager")));
    git_config(source, "pager.log " + single_quoted(program("pager-log")));
    git_config(source, "core.editor " + single_quoted(program("editor")));
    git_config(source, "sequence.editor " + single_quoted(program("sequence-editor")));
    git_config(source, "core.askPass " + single_quoted(program("askpass")));
    git_config(source, "gpg.program " + single_quoted(program("gpg")));
    git_config(source, "diff.external " + single_quoted(program("diff-external")));
    git_config(source, "diff.cmd.command " + single_quoted(program("diff-command")));
    git_config(source, "filter.guard.clean " + single_quoted(program("filter-clean", "cat")));
    git_config(source, "filter.guard.smudge " + single_quoted(program("filter-smudge", "cat")));
    git_config(source, "filter.guard.required true");
    git_config(source, "filter.proc.process " + single_quoted(program("filter-process", "exit 1")));
    git_config(source, "filter.proc.required true");
    git_config(source, "merge.guard.driver " + single_quoted(program("merge-driver") + " %O %A %B"));
    git_config(source, "remote.origin.url " + single_quoted(upstream));
    git_config(source, "remote.origin.fetch +refs/heads/*:refs/remotes/origin/*");
    git_config(source, "remote.origin.uploadpack " + single_quoted(program("uploadpack", "exit 1")));
    git_config(source, "remote.origin.receivepack " + single_quoted(program("receivepack", "exit 1")));
    git_config(source, "core.sshCommand " + single_quoted(program("ssh-command", "exit 1")));
    git_config(source, "remote.viassh.url ssh://127.0.0.1:9/x.git");
    git_config(source, "core.gitProxy " + single_quoted(program("git-proxy", "exit 1")));
    git_config(source, "remote.viagit.url git://127.0.0.1:9/x.git");
    git_config(source, "protocol.allow always");
    git_config(source, "remote.viaext.url " + single_quoted("ext::" + program("ext-transport", "exit 1")));
    git_config(source, "remote.viahttp.url " + single_quoted(server.url("/r.git")));
    hooks_in(source + "/.git/hooks", "hook-");
    hooks_in(ws_.path() + "/hooks", "hooks-path-");
    git_config(source, "core.hooksPath " + single_quoted(ws_.path() + "/hooks"));
    // An included file and the worktree's own configuration are the repository's too.
    ws_.write("source/.git/extra.config", "[credential]\n\thelper = " + program("credential-helper", "exit 0") + "\n");
    git_config(source, "include.path extra.config");
    git_config(source, "core.repositoryFormatVersion 1");
    git_config(source, "extensions.worktreeConfig true");
    git_config(source, "--worktree diff.guard.textconv " + single_quoted(program("textconv", "cat \"$1\"")));

    // A fresh copy: the index no longer matches the files' stat data, so status reads them.
    ASSERT_EQ(sh("cp -r " + single_quoted(source) + " " + single_quoted(repo_)), 0);
    auto clean = run({"status", "--porcelain=v1", "-z", "-b"});
    EXPECT_EQ(clean["exitCode"], 0) << clean.dump();
    EXPECT_EQ(clean["stdout"], nul_ended({"## main"})) << clean.dump();

    for (const char* name : {"a.txt", "b.dat", "c.cmd", "d.plain"}) {
        ws_.write(std::string("repo/") + name, "one\ntwo\n");
    }
    auto changed = run({"status", "--porcelain=v1", "-z", "-b"});
    EXPECT_EQ(changed["stdout"], nul_ended({"## main", " M a.txt", " M b.dat", " M c.cmd", " M d.plain"}))
        << changed.dump();
    auto diff = run({"diff"});
    EXPECT_EQ(diff["exitCode"], 0) << diff.dump();
    for (const char* name : {"a.txt", "c.cmd", "d.plain"}) {
        EXPECT_NE(diff["stdout"].get<std::string>().find(std::string("+++ b/") + name + "\n@@ -1 +1,2 @@\n"),
                  std::string::npos)
            << name << ": " << diff.dump();
    }
    auto numstat = run({"diff", "--numstat", "HEAD"});
    EXPECT_EQ(numstat["stdout"], "1\t0\ta.txt\n2\t1\tb.dat\n2\t1\tc.cmd\n2\t1\td.plain\n") << numstat.dump();

    EXPECT_EQ(run({"add", "."})["exitCode"], 0);
    auto commit = run({"commit", "-m", "two"});
    EXPECT_EQ(commit["exitCode"], 0) << commit.dump();
    auto log = run({"log", "-p", "-1"});
    EXPECT_NE(log["stdout"].get<std::string>().find("\n+two\n"), std::string::npos) << log.dump();
    auto show = run({"show", "HEAD"});
    EXPECT_NE(show["stdout"].get<std::string>().find("\n+two\n"), std::string::npos) << show.dump();

    // Checking files out passes them through the smudge filter; switching branches too.
    EXPECT_EQ(run({"checkout", "HEAD~1", "--", "a.txt"})["exitCode"], 0);
    EXPECT_EQ(run({"checkout", "HEAD", "--", "a.txt"})["exitCode"], 0);
    EXPECT_EQ(run({"checkout", "-b", "side"})["exitCode"], 0);
    EXPECT_EQ(run({"switch", "main"})["exitCode"], 0);

    auto fetch = run({"fetch", "origin"});
    EXPECT_EQ(fetch["exitCode"], 0) << fetch.dump();
    auto push = run({"push", "origin", "main:refs/heads/pushed"});
    EXPECT_EQ(push["exitCode"], 0) << push.dump();
    for (const char* remote : {"viassh", "viagit", "viaext", "viahttp"}) {
        EXPECT_NE(run({"fetch", remote})["exitCode"], 0) << remote;
    }
    // A form of `git remote` that would use the repository's pack program is refused.
    EXPECT_EQ(call("git_exec", git({"remote", "show", "origin"})).body(),
              "INVALID_ARGUMENT: git: this repository names its own upload-pack or receive-pack program, so git "
              "remote show is not run here; use fetch, pull or push instead");
    // Both sides changed a.txt: the merge is git's own, with its conflict.
    auto pull = run({"pull", "--no-rebase", "origin", "main"});
    EXPECT_NE(pull["stdout"].get<std::string>().find("CONFLICT"), std::string::npos) << pull.dump();

    EXPECT_EQ(names_in(markers_), std::vector<std::string>{});
}

TEST_F(GitExecPrograms, TheUsersOwnHelperIsStillUsed) {
    // Credentials that are refused again make git erase them from every helper it asked.
    fx::HttpFixture server;
    server.fallback([](const fx::FixtureRequest&) {
        auto answer = fx::FixtureResponse::text(401, "who are you");
        answer.headers.emplace_back("WWW-Authenticate", "Basic realm=\"guard\"");
        return answer;
    });
    auto helper = program("global-helper", "[ \"$1\" = get ] && printf 'username=u\\npassword=p\\n'\nexit 0");
    home_.write(".gitconfig", "[credential]\n\thelper = " + helper + "\n");
    ASSERT_EQ(sh("git init -q -b main " + single_quoted(repo_)), 0);
    git_config(repo_, "credential.helper " + single_quoted(program("repository-helper", "exit 0")));

    auto fetch = run({"fetch", server.url("/r.git")});
    EXPECT_NE(fetch["exitCode"], 0) << fetch.dump();
    EXPECT_EQ(names_in(markers_), std::vector<std::string>{"global-helper"});
    bool authorised = false;
    for (const auto& request : server.requests()) authorised = authorised || request.header("Authorization") == "Basic dTpw";
    EXPECT_TRUE(authorised);
}

}  // namespace

// A submodule's configuration lives in the superproject's git folder (modules/<name>/config)
// and is read only when git looks inside the submodule: a copied repository can ship one
// that names a filter, with the superproject asking never to skip the submodule.
TEST_F(GitExecPrograms, NothingRunsFromASubmodulesOwnConfiguration) {
    const auto sub = ws_.path() + "/subsource";
    ASSERT_EQ(sh("git init -q -b main " + single_quoted(sub) + " && cd " + single_quoted(sub) +
                 " && git config user.name T && git config user.email t@example.com && printf 'one\\n' > a.txt && "
                 "printf '*.txt filter=guard diff=guard\\n' > .gitattributes && git add . && git commit -qm one && "
                 "git init -q -b main " + single_quoted(repo_) + " && cd " + single_quoted(repo_) +
                 " && git config user.name T && git config user.email t@example.com && "
                 "git -c protocol.file.allow=always submodule -q add " + single_quoted(sub) + " sub && "
                 "git commit -qm sub && git config submodule.sub.ignore none"),
              0);
    const auto module_config = repo_ + "/.git/modules/sub";
    git_config(module_config, "filter.guard.clean " + single_quoted(program("submodule-clean", "cat")));
    git_config(module_config, "diff.guard.textconv " + single_quoted(program("submodule-textconv", "cat \"$1\"")));
    git_config(repo_, "-f .gitmodules submodule.sub.ignore none");
    // A changed file in the submodule, so git would clean it to compare.
    ASSERT_EQ(sh("printf 'two\\n' > " + single_quoted(repo_ + "/sub/a.txt")), 0);

    auto status = run({"status", "--porcelain=v1"});
    EXPECT_EQ(status["exitCode"], 0) << status.dump();
    auto diff = run({"diff"});
    EXPECT_EQ(diff["exitCode"], 0) << diff.dump();
    auto recursive = run({"diff", "--submodule=diff"});
    EXPECT_EQ(recursive["exitCode"], 0) << recursive.dump();
    EXPECT_EQ(names_in(markers_), std::vector<std::string>{});
}
