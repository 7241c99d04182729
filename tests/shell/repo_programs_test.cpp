// repository_programs against real repositories that the real git makes in a temporary
// folder: planted and harmless configuration keys, includes and their bounds, the ways git
// finds a repository (deep folders, bare, worktrees, .git files, explicit folders), hooks,
// attributes, files it cannot read, and the real `git status` starting a planted program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/git/repo_programs.h"
#include "shell_test_support.h"

using namespace vek;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

namespace fs = std::filesystem;

// Runs the line through the system shell and returns its exit code, so 0 means the last command
// run in it succeeded. If the shell could not be started or was killed by a signal, the result is
// -1, which a test expecting 0 also reports as a failure.
int sh(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds the quotes but does not escape a quote inside the text, so callers must pass paths without
// a single quote.
std::string single_quoted(const std::string& text) { return "'" + text + "'"; }

// Creates missing parent folders first, so a caller can name "many/0.cfg" directly. An existing
// file is replaced, not appended to. The stream is a temporary that closes at the end of its
// statement, so the content is on disk before the caller's next step. Binary mode keeps the bytes
// exactly as given, which the NUL row below depends on.
void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Replaces the whole mode with 0700 instead of adding a bit to it.
void make_executable(const std::string& path) { fs::permissions(path, fs::perms::owner_all); }

// Compares the whole entry, key and file together, so a key reported from the wrong file does not
// count as a match.
bool has_entry(const shell::RepoPrograms& result, const std::string& entry) {
    return std::find(result.found.begin(), result.found.end(), entry) != result.found.end();
}

std::string joined(const std::vector<std::string>& found) {
    std::string out;
    for (const auto& f : found) out += "\n  " + f;
    return out;
}

// Each test gets its own fresh repository and an empty home folder. With HOME pointing there, the
// ~/.gitconfig of whoever runs the tests cannot add keys, and a ~ in an include path leads to a
// folder the test controls.
class RepoPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        repo_ = tmp_.path() + "/ws";
        ASSERT_EQ(sh("git init -q -b main " + single_quoted(repo_)), 0);
        config_ = repo_ + "/.git/config";
        // Kept once, right after git init, so that set_config can rebuild the file from it each
        // time. Keys from one table row are therefore gone when the next row is written.
        std::ifstream in(config_);
        base_config_.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The repository's config as git init wrote it, followed by `extra`.
    void set_config(const std::string& extra) { write_file(config_, base_config_ + extra); }
    std::string git_path(const std::string& name) const { return repo_ + "/.git/" + name; }
    // Gives the repository one commit, which `git worktree add` needs to have something to check
    // out. The identity is passed with -c because the empty home folder has no user.name or
    // user.email.
    void commit_something() {
        write_file(repo_ + "/a.txt", "a\n");
        ASSERT_EQ(sh("cd " + single_quoted(repo_) + " && git add a.txt && git -c user.name=T -c user.email=t@example.com commit -qm a"),
                  0);
    }

    // Members are built in the order they are declared, and h_ reads home_.path(), so home_ must
    // stay above it. They are destroyed in reverse, so h_ goes before the folder it names.
    TempDir home_;
    ScopedEnv h_{"HOME", home_.path()};
    TempDir tmp_;
    std::string repo_;
    std::string config_;
    std::string base_config_;
};

// Puts one key at a time into an otherwise fresh config and expects the finding to name that key
// and the absolute path of the config file.
TEST_F(RepoPrograms, PlantedKeysNameAProgram) {
    struct Case {
        std::string config;
        std::string key;  // as the finding names it
    };
    // The key column shows how names are folded: section and variable become lower case, while a
    // quoted subsection keeps its case. So [diff "Img"] gives diff.Img.textconv, but the dotted
    // form [diff.IMG] gives diff.img.textconv. In the second row, the quotes keep the trailing
    // blank, so "true " is not the boolean true and counts as a program's name.
    const Case cases[] = {
        {"[core]\n\tfsmonitor = .git/fsmonitor.sh\n", "core.fsmonitor"},
        {"[CORE]\n\tFSMonitor = \"true \"\n", "core.fsmonitor"},
        {"[core]\n\teditor = vim\n", "core.editor"},
        {"[core]\n\teditor = \"vi\\\n -x\"\n", "core.editor"},
        {"[core]\n\tpager = less ; a comment\n", "core.pager"},
        {"[core]\n\tsshCommand = ssh -i key\n", "core.sshcommand"},
        {"[core]\n\taskPass = /bin/askpass\n", "core.askpass"},
        {"[core]\n\thooksPath = /tmp/hooks\n", "core.hookspath"},
        {"[core]\n\tgitProxy = /bin/proxy\n", "core.gitproxy"},
        {"[sequence]\n\teditor = ed\n", "sequence.editor"},
        {"[diff]\n\texternal = /bin/differ\n", "diff.external"},
        {"[diff]\n\ttool = meld\n", "diff.tool"},
        {"[diff \"Img\"]\n\ttextconv = exiftool\n", "diff.Img.textconv"},
        {"[diff.IMG]\n\ttextconv = exiftool\n", "diff.img.textconv"},
        {"[diff \"d\"]\n\tcommand = /bin/differ\n", "diff.d.command"},
        {"[difftool \"t\"]\n\tcmd = t $LOCAL\n", "difftool.t.cmd"},
        {"[merge \"m\"]\n\tdriver = m %A %B\n", "merge.m.driver"},
        {"[mergetool \"t\"]\n\tcmd = t\n", "mergetool.t.cmd"},
        {"[filter \"f\"]\n\tclean = c\n", "filter.f.clean"},
        {"[filter \"f\"]\n\tsmudge = s\n", "filter.f.smudge"},
        {"[filter \"f\"]\n\tprocess = p\n", "filter.f.process"},
        {"[credential]\n\thelper = store\n", "credential.helper"},
        {"[credential \"https://example.com\"]\n\thelper = h\n", "credential.https://example.com.helper"},
        {"[gpg]\n\tprogram = g\n", "gpg.program"},
        {"[gpg \"ssh\"]\n\tprogram = g\n", "gpg.ssh.program"},
        {"[alias]\n\tst = !sh -c 'touch x'\n", "alias.st"},
        {"[pager]\n\tlog = less -R\n", "pager.log"},
        {"[interactive]\n\tdiffFilter = f\n", "interactive.difffilter"},
        {"[web]\n\tbrowser = b\n", "web.browser"},
        {"[browser \"b\"]\n\tcmd = b\n", "browser.b.cmd"},
        {"[man \"m\"]\n\tpath = /bin/m\n", "man.m.path"},
        {"[remote \"origin\"]\n\turl = https://example.com/r\n\tuploadpack = u\n", "remote.origin.uploadpack"},
        {"[remote \"origin\"]\n\treceivepack = r\n", "remote.origin.receivepack"},
        {"[remote \"origin\"]\n\turl = ext::sh -c touch% x\n", "remote.origin.url"},
        {"[url \"ext::sh -c touch% x\"]\n\tinsteadOf = https://example.com/\n", "url.ext::sh -c touch% x.insteadof"},
        {"[protocol \"ext\"]\n\tallow = always\n", "protocol.ext.allow"},
        {"[protocol]\n\tallow = always\n", "protocol.allow"},
        {"[submodule \"s\"]\n\tupdate = !touch x\n", "submodule.s.update"},
        {"[uploadpack]\n\tpackObjectsHook = h\n", "uploadpack.packobjectshook"},
        {"[trailer \"t\"]\n\tcommand = c\n", "trailer.t.command"},
        {"[sendemail]\n\tsmtpServer = /usr/sbin/sendmail\n", "sendemail.smtpserver"},
    };
    // The verdict and the entry are checked separately: a finding under a different key would
    // satisfy the first check but not the second.
    for (const auto& c : cases) {
        set_config(c.config);
        auto result = shell::repository_programs(repo_);
        EXPECT_TRUE(result.names_program) << c.config;
        EXPECT_TRUE(has_entry(result, c.key + " in " + config_)) << c.config << " found:" << joined(result.found);
    }
}

TEST_F(RepoPrograms, CleanAndHarmlessConfigurationNamesNone) {
    // The config that git init writes has to be quiet by itself. Every harmless row is appended to
    // it, so a finding here would make all of those rows fail for the wrong reason.
    auto fresh = shell::repository_programs(repo_);
    EXPECT_FALSE(fresh.names_program) << joined(fresh.found);
    EXPECT_TRUE(fresh.found.empty());

    // Many rows are near misses of the planted ones. A boolean core.fsmonitor, or the key with no
    // value, switches git's built-in monitor and names no program. An alias without a leading "!"
    // is a git subcommand, and an smtpServer that is a host name is not a path to run. The last
    // row has its keys inside comments.
    const std::string harmless[] = {
        "[user]\n\tname = T\n\temail = t@example.com\n",
        "[core]\n\tautocrlf = input\n\tworktree = ..\n",
        "[remote \"origin\"]\n\turl = https://example.com/r.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n",
        "[core]\n\tfsmonitor = false\n",
        "[core]\n\tfsmonitor = true\n",
        "[core]\n\tfsmonitor\n",
        "[core]\n\tfsmonitor = 0\n",
        "[pager]\n\tlog = false\n\tbranch\n",
        "[alias]\n\tst = status -sb\n",
        "[submodule \"s\"]\n\tupdate = rebase\n",
        "[protocol \"ext\"]\n\tallow = never\n",
        "[protocol \"file\"]\n\tallow = always\n",
        "[filter \"f\"]\n\trequired = true\n",
        "[diff \"d\"]\n\tcachetextconv = true\n\txfuncname = ^sub\n",
        "[url \"https://example.com/\"]\n\tinsteadOf = gh:\n",
        "[sendemail]\n\tsmtpServer = smtp.example.com\n",
        "# [core] editor = vim\n; fsmonitor = x\n",
    };
    for (const auto& extra : harmless) {
        set_config(extra);
        auto result = shell::repository_programs(repo_);
        EXPECT_FALSE(result.names_program) << extra << " found:" << joined(result.found);
    }
}

// Calls the rule for a single entry directly, with no repository or file involved, so it needs no
// fixture.
TEST(RepoProgramsKeys, OneEntryByKeyAndValue) {
    struct Case {
        std::string key;
        // No value stands for a key written without "=", which git reads as true. It is kept apart
        // from an empty value.
        std::optional<std::string> value;
        bool program;
    };
    // include.path counts as naming a program here because this function sees one entry and cannot
    // look into the file. repository_programs opens the included file instead, and an include of
    // harmless keys stays quiet there. In includeIf.gitdir:/ws/.path the middle part contains
    // punctuation of its own; the variable name is what follows the last dot. The alias with a
    // blank before "!" still counts as a shell command.
    const Case cases[] = {
        {"core.pager", "less", true},
        {"Core.Pager", "less", true},
        {"core.fsmonitor", std::nullopt, false},
        {"core.fsmonitor", "yes", false},
        {"core.fsmonitor", "./watch", true},
        {"pager.diff", "", false},
        {"pager.diff", "delta", true},
        {"alias.x", " !rm -rf .", true},
        {"alias.x", "log --oneline", false},
        {"diff.pdf.textconv", "pdftotext", true},
        {"diff.textconv", "pdftotext", false},  // a driver's key needs the driver's name
        {"url.ext::x.insteadof", "gh:", true},
        {"include.path", "/tmp/x.cfg", true},
        {"includeIf.gitdir:/ws/.path", "x.cfg", true},
        {"user.name", "T", false},
        {"nosection", "x", false},
    };
    for (const auto& c : cases) {
        // The view points into c.value, which belongs to the table and outlives the call.
        std::optional<std::string_view> value;
        if (c.value) value = *c.value;
        EXPECT_EQ(shell::config_names_program(c.key, value), c.program) << c.key << " = " << c.value.value_or("(none)");
    }
}

// Each included file holds the same planted key, so what varies between rows is only the way git
// config leads to it.
TEST_F(RepoPrograms, IncludesAreFollowedWhateverTheirCondition) {
    const std::string planted = "[core]\n\tfsmonitor = ./watch\n";
    struct Case {
        std::string name;
        std::string config;
        std::vector<std::pair<std::string, std::string>> files;  // path below .git, content
        // The finding must name the file that holds the key, not the config that started the chain
        // of includes.
        std::string found_in;                                    // below .git
    };
    // The nested row traces relative paths. The config includes a.cfg, found in .git; a.cfg
    // includes sub/b.cfg, also found from .git; b.cfg includes c.cfg, which is looked up beside
    // b.cfg and so is sub/c.cfg. In the includeIf row neither condition holds and cond.cfg is
    // never written, yet b.cfg must be followed, so the verdict does not change when another
    // branch is checked out.
    const Case cases[] = {
        {"relative", "[include]\n\tpath = extra.cfg\n", {{"extra.cfg", planted}}, "extra.cfg"},
        {"nested, each relative to its includer",
         "[include]\n\tpath = a.cfg\n",
         {{"a.cfg", "[include]\n\tpath = sub/b.cfg\n"}, {"sub/b.cfg", "[include]\n\tpath = c.cfg\n"}, {"sub/c.cfg", planted}},
         "sub/c.cfg"},
        {"includeIf whose condition does not hold",
         "[includeIf \"gitdir:/nowhere/\"]\n\tpath = cond.cfg\n[includeIf \"onbranch:other\"]\n\tpath = b.cfg\n",
         {{"b.cfg", planted}},
         "b.cfg"},
        {"absolute", "[include]\n\tpath = " + git_path("abs.cfg") + "\n", {{"abs.cfg", planted}}, "abs.cfg"},
    };
    // Files from earlier rows stay in the git folder, but nothing refers to them once set_config
    // has replaced the include lines.
    for (const auto& c : cases) {
        set_config(c.config);
        for (const auto& [path, content] : c.files) write_file(git_path(path), content);
        auto result = shell::repository_programs(repo_);
        EXPECT_TRUE(result.names_program) << c.name;
        EXPECT_TRUE(has_entry(result, "core.fsmonitor in " + git_path(c.found_in))) << c.name << joined(result.found);
    }

    // The ~ in the include resolves through HOME, which the fixture points at home_.
    write_file(home_.path() + "/.home.cfg", planted);
    set_config("[include]\n\tpath = ~/.home.cfg\n");
    EXPECT_TRUE(has_entry(shell::repository_programs(repo_), "core.fsmonitor in " + home_.path() + "/.home.cfg"));

    // A missing include is what git skips too; harmless included keys stay harmless.
    write_file(git_path("harmless.cfg"), "[user]\n\tname = T\n");
    set_config("[include]\n\tpath = missing.cfg\n\tpath = harmless.cfg\n");
    auto quiet = shell::repository_programs(repo_);
    EXPECT_FALSE(quiet.names_program) << joined(quiet.found);
}

// When the search gives up on an include, it has not seen everything git might read, so the answer
// must be that a program is named. Apart from that, the rows contain no key that runs anything.
TEST_F(RepoPrograms, IncludesBeyondTheBoundsNameAProgram) {
    struct Case {
        std::string name;
        std::string config;
        std::vector<std::pair<std::string, std::string>> files;
        // Looked for anywhere inside a finding, unlike has_entry, which needs the complete text.
        std::string message_part;
    };
    std::string fan_out = "[include]\n";
    std::vector<std::pair<std::string, std::string>> many;
    // Sixty files exceed the limit of 50. Each sets nothing but user.name, so the number of files
    // is the only possible cause of a finding.
    for (int i = 0; i < 60; ++i) {
        fan_out += "\tpath = many/" + std::to_string(i) + ".cfg\n";
        many.push_back({"many/" + std::to_string(i) + ".cfg", "[user]\n\tname = T\n"});
    }
    // loop.cfg includes itself, so every level opens the same file again until the depth limit of
    // 10 stops it. The folder row relies on write_file creating parents: writing folder/x turns
    // "folder" into a directory, which opens but cannot be read as a file.
    const Case cases[] = {
        {"an include loop", "[include]\n\tpath = loop.cfg\n", {{"loop.cfg", "[include]\n\tpath = loop.cfg\n"}},
         "nested deeper than 10"},
        {"more files than allowed", fan_out, many, "more than 50 configuration files"},
        {"an include that is a folder", "[include]\n\tpath = folder\n", {{"folder/x", ""}}, "cannot read"},
        {"an include without a path", "[include]\n\tpath\n", {}, "an include without a path"},
        {"another user's home", "[include]\n\tpath = ~nobody/x\n", {}, "another user's home"},
    };
    for (const auto& c : cases) {
        set_config(c.config);
        for (const auto& [path, content] : c.files) write_file(git_path(path), content);
        auto result = shell::repository_programs(repo_);
        EXPECT_TRUE(result.names_program) << c.name;
        // Other findings may stand beside the expected one, so any entry with the fragment is
        // enough.
        bool mentioned = std::any_of(result.found.begin(), result.found.end(),
                                     [&](const std::string& f) { return f.find(c.message_part) != std::string::npos; });
        EXPECT_TRUE(mentioned) << c.name << joined(result.found);
    }
}

TEST_F(RepoPrograms, FilesGitCannotReadOrParseNameAProgram) {
    struct Case {
        std::string name;
        std::string content;
    };
    // An array, not a pointer, so that sizeof counts past the embedded NUL. Subtracting 1 drops
    // only the terminator the compiler adds. A std::string built from the bare pointer would end
    // after "name = a", which is valid configuration and would test nothing.
    static const char kWithNul[] = "[user]\n\tname = a\0b\n";
    // The first row is one long comment of 1048577 characters, one more than 1 MiB even before its
    // section line, so only its size can be the reason. The second never closes its section
    // bracket.
    const Case cases[] = {
        {"larger than 1 MiB", "[user]\n" + std::string((1 << 20) + 1, '#')},
        {"not valid configuration", "[core\n\teditor = x\n"},
        {"a NUL byte", std::string(kWithNul, sizeof kWithNul - 1)},
    };
    // write_file is used instead of set_config so the file holds exactly these bytes, without the
    // text from git init in front.
    for (const auto& c : cases) {
        write_file(config_, c.content);
        auto result = shell::repository_programs(repo_);
        EXPECT_TRUE(result.names_program) << c.name;
        // A verdict without an entry would leave the caller nothing to show as its reason.
        EXPECT_FALSE(result.found.empty()) << c.name;
    }
    // The file has to go first, since a folder cannot be created at a path a file already
    // occupies.
    fs::remove(config_);
    fs::create_directory(config_);
    EXPECT_TRUE(shell::repository_programs(repo_).names_program) << "config is a folder";
}

// Every starting point that leads to this repository must yield the same entry, so one planted key
// serves for all of them.
TEST_F(RepoPrograms, FindsTheRepositoryAsGitDoes) {
    set_config("[core]\n\teditor = vim\n");
    const std::string planted = "core.editor in " + config_;
    auto deep = repo_ + "/a/b/c";
    fs::create_directories(deep);
    EXPECT_TRUE(has_entry(shell::repository_programs(deep), planted)) << "deep inside the work tree";
    EXPECT_TRUE(has_entry(shell::repository_programs(repo_ + "/.git/refs"), planted)) << "inside the git folder";
    // The starting folder need not exist; the search still climbs to the repository above it.
    EXPECT_TRUE(has_entry(shell::repository_programs(repo_ + "/not/made/yet"), planted)) << "a folder made later";

    // git passes over a `.git` folder that is not a repository; so must the search.
    fs::create_directories(repo_ + "/stray/.git");
    // Asks git itself first, so the next expectation rests on what the installed git does with an
    // empty .git folder. The comparison is of plain text, so both paths must be spelled the same
    // way.
    ASSERT_EQ(sh("cd " + single_quoted(repo_ + "/stray") + " && test \"$(git rev-parse --absolute-git-dir)\" = " +
                 single_quoted(repo_ + "/.git")),
              0);
    EXPECT_TRUE(has_entry(shell::repository_programs(repo_ + "/stray"), planted)) << "past a stray .git folder";

    // Lies beside the repository, not below it, so climbing from here does not pass through repo_.
    auto elsewhere = tmp_.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    auto none = shell::repository_programs(elsewhere);
    EXPECT_FALSE(none.names_program) << "no repository" << joined(none.found);
    EXPECT_TRUE(has_entry(shell::repository_programs(elsewhere, repo_ + "/.git", repo_), planted)) << "explicit folders";
    // The relative git folder is taken from the starting folder, not from the process's working
    // directory: elsewhere/../ws/.git is ws/.git, and the entry carries the path in its shortened
    // form.
    EXPECT_TRUE(has_entry(shell::repository_programs(elsewhere, "../ws/.git"), planted)) << "explicit relative git folder";

    // A relative starting folder is not resolved against the current directory; the answer is
    // simply that a program is named.
    EXPECT_TRUE(shell::repository_programs("relative/path").names_program);
}

TEST_F(RepoPrograms, BareRepositoryUsedAsTheStartingFolder) {
    auto bare = tmp_.path() + "/bare.git";
    ASSERT_EQ(sh("git init -q --bare " + single_quoted(bare)), 0);
    EXPECT_FALSE(shell::repository_programs(bare).names_program);
    ASSERT_EQ(sh("git config --file " + single_quoted(bare + "/config") + " core.pager less"), 0);
    EXPECT_TRUE(has_entry(shell::repository_programs(bare), "core.pager in " + bare + "/config"));
    // From deep inside a bare repository, the search must climb to the folder that holds HEAD,
    // objects and refs.
    EXPECT_TRUE(has_entry(shell::repository_programs(bare + "/refs/heads"), "core.pager in " + bare + "/config"));

    // A bare repository inside a clone's work tree is the one git uses there, not the clone.
    auto embedded = repo_ + "/vendor/embedded";
    ASSERT_EQ(sh("git init -q --bare " + single_quoted(embedded) + " && git config --file " +
                 single_quoted(embedded + "/config") + " core.fsmonitor ./watch"),
              0);
    EXPECT_TRUE(has_entry(shell::repository_programs(embedded), "core.fsmonitor in " + embedded + "/config"));
    // Starting one folder higher finds the clone, whose config is untouched. Its verdict must not
    // be affected by a bare repository further down.
    EXPECT_FALSE(shell::repository_programs(repo_ + "/vendor").names_program);

    // objects/ and refs/ beside a HEAD that is not plainly a ref: git's verdict is not certain.
    auto odd = tmp_.path() + "/odd";
    fs::create_directories(odd + "/objects");
    fs::create_directories(odd + "/refs");
    write_file(odd + "/HEAD", "something else\n");
    EXPECT_TRUE(shell::repository_programs(odd).names_program);
}

// Covers folders whose .git is a file pointing elsewhere. The config and hooks then lie in another
// place than the starting folder suggests, and the entries must name that real place.
TEST_F(RepoPrograms, WorktreesAndGitFiles) {
    commit_something();
    auto worktree = tmp_.path() + "/wt";
    ASSERT_EQ(sh("cd " + single_quoted(repo_) + " && git worktree add -q " + single_quoted(worktree)), 0);
    EXPECT_FALSE(shell::repository_programs(worktree).names_program);

    // The shared config applies to every worktree; config.worktree to its own.
    set_config("[core]\n\tsshCommand = ssh -v\n");
    // The folder "sub" does not exist in the worktree, so this combines climbing, following the
    // .git file and moving on to the shared config.
    EXPECT_TRUE(has_entry(shell::repository_programs(worktree + "/sub"), "core.sshcommand in " + config_));
    // git reads config.worktree only when this extension is on. Rewriting the config also removes
    // sshCommand, so the next finding comes from the worktree's own file.
    set_config("[extensions]\n\tworktreeConfig = true\n");
    // git names this folder after the last part of the worktree's path, here "wt".
    auto own = git_path("worktrees/wt/config.worktree");
    write_file(own, "[diff]\n\texternal = d\n");
    EXPECT_TRUE(has_entry(shell::repository_programs(worktree), "diff.external in " + own));
    fs::remove(own);

    // Hooks are shared too.
    write_file(git_path("hooks/post-index-change"), "#!/bin/sh\n");
    make_executable(git_path("hooks/post-index-change"));
    EXPECT_TRUE(shell::repository_programs(worktree).names_program);
    fs::remove(git_path("hooks/post-index-change"));

    // A submodule keeps its git folder inside the superproject's, named by a `.git` file.
    auto module_git = git_path("modules/sub");
    fs::create_directories(git_path("modules"));
    ASSERT_EQ(sh("git init -q --separate-git-dir=" + single_quoted(module_git) + " " + single_quoted(repo_ + "/sub")), 0);
    set_config("");
    EXPECT_FALSE(shell::repository_programs(repo_ + "/sub").names_program);
    ASSERT_EQ(sh("git config --file " + single_quoted(module_git + "/config") + " core.editor vim"), 0);
    EXPECT_TRUE(has_entry(shell::repository_programs(repo_ + "/sub"), "core.editor in " + module_git + "/config"));
    // The submodule's config lies below this repository's .git, but it counts only when the search
    // starts in the submodule.
    EXPECT_FALSE(shell::repository_programs(repo_).names_program) << "the superproject's own config is clean";

    // The clean repository above would give a quiet answer if the search climbed past this file.
    // Expecting a program shows that it must stop here.
    write_file(repo_ + "/broken/.git", "gitdir: /nowhere\n");
    EXPECT_TRUE(shell::repository_programs(repo_ + "/broken").names_program) << "a .git file git cannot follow";
}

TEST_F(RepoPrograms, ExecutableHooksNameAProgram) {
    auto hooks = git_path("hooks");
    // Without the samples, the next expectation would pass on an empty folder and prove nothing
    // about them.
    ASSERT_TRUE(fs::exists(hooks + "/pre-commit.sample"));
    EXPECT_FALSE(shell::repository_programs(repo_).names_program) << "the samples git init installs";

    // A newly written file has no execute bit, so the same hook is first ignored and then, after
    // make_executable, reported.
    write_file(hooks + "/post-index-change", "#!/bin/sh\ntouch marker\n");
    EXPECT_FALSE(shell::repository_programs(repo_).names_program) << "not executable: git skips it";
    make_executable(hooks + "/post-index-change");
    auto result = shell::repository_programs(repo_);
    EXPECT_TRUE(result.names_program);
    EXPECT_TRUE(has_entry(result, "hook post-index-change in " + hooks)) << joined(result.found);
    fs::remove(hooks + "/post-index-change");

    // The link's target is executable, so the check has to look through the link. The earlier hook
    // is gone, which leaves this one as the only cause.
    fs::create_symlink("/bin/true", hooks + "/reference-transaction");
    EXPECT_TRUE(has_entry(shell::repository_programs(repo_), "hook reference-transaction in " + hooks));
}

TEST_F(RepoPrograms, AttributesShowWhereAProgramDriverIsBound) {
    // Both drivers are configured, but only "img" names a program. So of the two lines in
    // pics/.gitattributes, diff=img is reported and diff=plain is not.
    set_config("[diff \"img\"]\n\ttextconv = exiftool\n[diff \"plain\"]\n\txfuncname = x\n");
    write_file(repo_ + "/pics/.gitattributes", "# pictures\n*.png diff=img\n*.txt diff=plain\n");
    write_file(git_path("info/attributes"), "*.jpg diff=img\n");
    // git takes .gitattributes files from the work tree, so one inside the git folder has no
    // effect and must not be listed.
    write_file(repo_ + "/.git/nested/.gitattributes", "*.png diff=img\n");
    auto result = shell::repository_programs(repo_);
    EXPECT_TRUE(result.names_program);
    EXPECT_TRUE(has_entry(result, "diff.img.textconv in " + config_));
    EXPECT_TRUE(has_entry(result, "diff=img in " + repo_ + "/pics/.gitattributes")) << joined(result.found);
    EXPECT_TRUE(has_entry(result, "diff=img in " + git_path("info/attributes"))) << joined(result.found);
    EXPECT_FALSE(has_entry(result, "diff=plain in " + repo_ + "/pics/.gitattributes"));
    EXPECT_FALSE(has_entry(result, "diff=img in " + repo_ + "/.git/nested/.gitattributes"));

    // Without a driver that runs a program, attributes alone name none.
    set_config("");
    EXPECT_FALSE(shell::repository_programs(repo_).names_program);
}

// Why the check exists: a configured filesystem monitor runs on a plain `git status`.
TEST_F(RepoPrograms, PlantedMonitorRunsOnGitStatus) {
    commit_something();
    auto marker = tmp_.path() + "/marker";
    auto script = git_path("watch.sh");
    write_file(script, "#!/bin/sh\ntouch " + single_quoted(marker) + "\n");
    make_executable(script);
    set_config("[core]\n\tfsmonitor = " + script + "\n");
    EXPECT_TRUE(has_entry(shell::repository_programs(repo_), "core.fsmonitor in " + config_));
    // Checked after repository_programs has run, so it also shows that inspecting the repository
    // does not start the script.
    ASSERT_FALSE(fs::exists(marker));
    // The exit status is not looked at, since the marker alone tells whether the script ran.
    sh("cd " + single_quoted(repo_) + " && git status >/dev/null 2>&1");
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
