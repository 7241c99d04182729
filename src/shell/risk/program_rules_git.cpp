// git: its global options (another repository, configuration that names programs), then
// the subcommand: the ones that only read with their option tables, the ones that write the
// repository, and the ones that send it away.
#include <algorithm>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

// git branch and tag create a ref from a name unless they only list.
bool listing_only(const ParsedArgs& p) { return p.operands.empty() || p.has("-l") || p.has("--list"); }

// Options shared by the log family. An option missing from the three lists makes the parse fail:
// --ext-diff and --textconv, which run configured programs, are not listed, so git diff --ext-diff
// is judged Unknown.
const NameList kGitLogFlags = {
    "--oneline", "--graph", "--all", "--no-decorate", "--abbrev-commit", "--no-abbrev-commit", "--reverse",
    "--first-parent", "--merges", "--no-merges", "--follow", "--date-order", "--topo-order", "--author-date-order",
    "--full-history", "--simplify-by-decoration", "--left-right", "--cherry-pick", "--cherry", "--boundary",
    "--walk-reflogs", "--full-diff", "--source", "--all-match", "--invert-grep", "--regexp-ignore-case",
    "--extended-regexp", "--fixed-strings", "--perl-regexp", "--use-mailmap", "--no-use-mailmap", "--no-notes",
    "--parents", "--children", "--numstat", "--shortstat", "--name-only", "--name-status", "--patch", "--no-patch",
    "--raw", "--patch-with-stat", "--summary", "--compact-summary", "--cached", "--staged", "--no-color",
    "--no-ext-diff", "--minimal", "--patience", "--histogram", "--ignore-space-change", "--ignore-all-space",
    "--ignore-blank-lines", "--ignore-space-at-eol", "--no-renames", "--full-index", "--exit-code", "--quiet",
    "--check", "--text", "--merge-base", "--no-index", "--cumulative", "--count", "--no-merges", "--help"};
// These take a value, attached or as the next word. --output belongs here although it writes a
// file: the parse has to accept it so that judge_table_read can add its value as a written path.
const NameList kGitLogValued = {"--author", "--committer", "--grep", "--since", "--until", "--after", "--before",
                             "--max-count", "--skip", "--date", "--diff-filter", "--max-parents", "--min-parents",
                             "--exclude", "--glob", "--encoding", "--word-diff-regex", "--unified", "--inter-hunk-context",
                             "--output"};
// For these a value has to be attached with "=". In git log --decorate main, main stays an operand
// and is not taken for the decoration style.
const NameList kGitLogOptional = {"--format", "--pretty", "--decorate", "--color", "--word-diff", "--stat", "--dirstat",
                               "--find-renames", "--find-copies", "--abbrev", "--branches", "--tags", "--remotes",
                               "--relative", "--no-walk", "--color-moved"};

// Builds the same rule under different names, since show, diff, whatchanged and reflog accept git
// log's options. The null check means judge_table_read does not hand these to the writing path.
ReadingRule git_log_rule(std::string_view name) {
    return ReadingRule{name, "pusqiEFPzNRbwcmt", "nSGUL", kGitLogFlags, kGitLogValued, kGitLogOptional, Operands::Files,
                kUnbounded, true, nullptr, "MCB"};
}

// One row per subcommand that can be judged from its options alone. What a row leaves out matters
// as much as what it lists: grep has no -O, which opens a pager, and cat-file has no --textconv or
// --filters, which run configured programs, so these end in Unknown. branch and tag carry
// listing_only as their check, because the same subcommand also creates refs.
const std::vector<ReadingRule>& git_rules() {
    static const std::vector<ReadingRule> rules = {
        git_log_rule("log"),
        git_log_rule("show"),
        git_log_rule("diff"),
        git_log_rule("whatchanged"),
        ReadingRule{"status", "sbvz", "", {"--short", "--branch", "--long", "--verbose", "--show-stash", "--ahead-behind",
                                    "--no-ahead-behind", "--renames", "--no-renames", "--no-column"},
             {}, {"--untracked-files", "--ignored", "--ignore-submodules", "--porcelain", "--find-renames", "--column"},
             Operands::Files, kUnbounded, false, nullptr, "u"},
        ReadingRule{"branch", "avrlq", "", {"--all", "--remotes", "--list", "--verbose", "--show-current", "--no-color",
                                     "--ignore-case", "--no-column"},
             {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format"},
             {"--color", "--column", "--abbrev"}, Operands::Files, kUnbounded, false, listing_only},
        ReadingRule{"tag", "l", "", {"--list", "--ignore-case", "--no-column"},
             {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format"},
             {"--column", "--color"}, Operands::Files, kUnbounded, false, listing_only, "n"},
        ReadingRule{"ls-files", "cdmoiksuvtfz", "xX", {"--cached", "--deleted", "--modified", "--others", "--ignored", "--stage",
                                               "--directory", "--no-empty-directory", "--unmerged", "--killed",
                                               "--full-name", "--error-unmatch", "--eol", "--sparse", "--deduplicate",
                                               "--exclude-standard", "--debug", "--resolve-undo"},
             {"--exclude", "--exclude-from", "--exclude-per-directory", "--with-tree", "--format"}, {"--abbrev"}},
        ReadingRule{"ls-tree", "dtrlz", "", {"--name-only", "--name-status", "--object-only", "--full-name", "--full-tree",
                                     "--long"},
             {"--format"}, {"--abbrev"}},
        ReadingRule{"cat-file", "tspe", "", {"--allow-unknown-type", "--follow-symlinks", "--unordered", "--buffer",
                                      "--use-mailmap", "--batch-all-objects"},
             {}, {"--batch", "--batch-check"}},
        ReadingRule{"describe", "", "", {"--all", "--tags", "--long", "--always", "--first-parent", "--exact-match",
                                  "--contains", "--debug"},
             {"--match", "--exclude", "--candidates"}, {"--abbrev", "--dirty", "--broken"}},
        ReadingRule{"rev-parse", "q", "", {"--verify", "--quiet", "--show-toplevel", "--show-prefix", "--show-cdup",
                                    "--git-dir", "--git-common-dir", "--absolute-git-dir", "--is-inside-work-tree",
                                    "--is-inside-git-dir", "--is-bare-repository", "--is-shallow-repository",
                                    "--symbolic", "--symbolic-full-name", "--all", "--sq", "--revs-only", "--no-revs",
                                    "--flags", "--no-flags", "--show-superproject-working-tree", "--local-env-vars"},
             {"--default", "--prefix", "--since", "--until", "--after", "--before", "--path-format"},
             {"--abbrev-ref", "--short", "--branches", "--tags", "--remotes"}},
        ReadingRule{"blame", "bltsfnpecw", "LS", {"--porcelain", "--line-porcelain", "--incremental", "--show-stats",
                                           "--show-name", "--show-number", "--show-email", "--root", "--first-parent",
                                           "--score-debug", "--color-lines", "--color-by-age"},
             {"--date", "--ignore-rev"}, {"--abbrev"}, Operands::Files, kUnbounded, false, nullptr, "MC"},
        ReadingRule{"shortlog", "nsec", "", {"--numbered", "--summary", "--email", "--all", "--no-merges", "--merges"},
             {"--group", "--format", "--since", "--until", "--author"}, {}},
        ReadingRule{"grep", "ivwcnlLhHIEFGPaqzopW", "efABCm", {"--cached", "--untracked", "--no-index", "--text",
                                                       "--ignore-case", "--word-regexp", "--invert-match",
                                                       "--full-name", "--extended-regexp", "--basic-regexp",
                                                       "--perl-regexp", "--fixed-strings", "--line-number", "--column",
                                                       "--files-with-matches", "--name-only", "--files-without-match",
                                                       "--null", "--only-matching", "--count", "--break", "--heading",
                                                       "--show-function", "--function-context", "--and", "--or",
                                                       "--not", "--all-match", "--quiet", "--exclude-standard",
                                                       "--no-exclude-standard"},
             {"--max-depth", "--threads", "--after-context", "--before-context", "--context", "--max-count"},
             {"--color"}, Operands::Files, kUnbounded, true},
        ReadingRule{"for-each-ref", "s", "", {"--shell", "--perl", "--python", "--tcl", "--ignore-case", "--omit-empty"},
             {"--count", "--sort", "--format", "--points-at", "--merged", "--no-merged", "--contains", "--no-contains",
              "--exclude"},
             {}},
    };
    return rules;
}


void unknown(CommandJudgement& j) { raise(j, Conduct::Unknown); }

// Folds ASCII letters only, independent of the locale. Other bytes pass through unchanged.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Configuration keys whose values are programs git runs (or files it loads more from).
constexpr std::string_view kProgramKeyPrefixes[] = {"alias.", "filter.", "pager.", "include", "credential",
                                                    "core.hookspath"};
// Most begin with a dot, so that they match a whole last part of the key. sshcommand and askpass
// have none and also match a longer last part that ends in them.
constexpr std::string_view kProgramKeySuffixes[] = {
    ".textconv", ".command", ".cmd", ".program", ".driver", ".helper", ".path", "sshcommand", "askpass", ".pager",
    ".editor", ".fsmonitor", ".gitproxy", ".external", ".packobjectshook", ".browser", ".httpd", ".sendmailcmd",
    ".smtpserver", ".tool", ".receivepack", ".uploadpack"};

// Git ignores case in the section and in the last part of a key, so the comparison is made in
// lower case: core.hooksPath becomes core.hookspath and matches a prefix, core.sshCommand ends in
// sshcommand and matches a suffix, and user.name matches neither. New entries in both lists have
// to be written in lower case, or they will not match.
bool key_names_program(const std::string& key_text) {
    std::string key = lower(key_text);
    return std::any_of(std::begin(kProgramKeyPrefixes), std::end(kProgramKeyPrefixes),
                       [&](std::string_view p) { return key.starts_with(p); }) ||
           std::any_of(std::begin(kProgramKeySuffixes), std::end(kProgramKeySuffixes),
                       [&](std::string_view s) { return key.ends_with(s); });
}

// ---- read subcommands ------------------------------------------------------------------------

struct GitReadProgram {
    // Points into the static rules and does not own them. The vector behind it is not changed
    // after it is built, so the pointer stays valid.
    const ReadingRule* rule;
    OptionSpec spec;
};

// Pairs each rule with its option spec once, at first use, so that later lookups do not build
// specs again.
const std::vector<GitReadProgram>& git_read_programs() {
    static const std::vector<GitReadProgram> programs = [] {
        std::vector<GitReadProgram> out;
        for (const auto& r : git_rules()) {
            out.push_back({&r, option_spec(r)});
        }
        // Static because the entry keeps its address after the lambda has returned. It is kept out
        // of git_rules(), since reflog also has verbs that write; judge_write_subcommand uses this
        // entry for the reading ones.
        static const ReadingRule reflog = git_log_rule("reflog");
        out.push_back({&reflog, option_spec(reflog)});
        return out;
    }();
    return programs;
}

// Returns null for a subcommand without a table, and callers use that to go on to the next kind.
const GitReadProgram* git_read_program(std::string_view name) {
    for (const auto& p : git_read_programs()) {
        if (p.rule->name == name) return &p;
    }
    return nullptr;
}

constexpr std::string_view kOutputOptions[] = {"--output", "-o"};
constexpr std::string_view kNoIndex[] = {"--no-index"};

// A subcommand with an option table: Reads, unless its check fails (then it writes refs).
// The option table decides: an option it does not list is not vouched for.
bool judge_table_read(const GitReadProgram& p, Words args, CommandJudgement& j) {
    // The result says whether the subcommand has been dealt with, not whether it is harmless: true
    // is also returned after Unknown. False means the check failed, and then nothing has been
    // added to j, so the caller can judge the same words as a write.
    ParsedArgs parsed = parse_options(p.spec, args);
    if (!parsed.ok || parsed.uncertain_operand || parsed.operands.size() > p.rule->max_operands) {
        unknown(j);
        return true;
    }
    if (p.rule->check && !p.rule->check(parsed)) return false;
    // git diff --output=p.txt reads the repository but creates p.txt, so the value is recorded as
    // written.
    for (const auto* v : parsed.values("--output")) add_path(j, Access::Write, *v);
    // Outside a repository's index, the operands are files anywhere.
    if (parsed.has_any(kNoIndex)) {
        for (const auto* w : parsed.operands) add_path(j, Access::Read, *w);
    }
    return true;
}

// Subcommands that only read, with options that never write or run (checked loosely: any
// known-at-parse option except an output file).
constexpr std::string_view kLooseReads[] = {
    "rev-list", "merge-base", "show-ref", "name-rev", "count-objects", "version", "help", "var", "check-ignore",
    "check-attr", "check-ref-format", "cherry", "range-diff", "fsck", "verify-commit", "verify-tag", "ls-remote",
    "show-branch", "diff-tree", "diff-index", "diff-files", "fmt-merge-msg", "get-tar-commit-id", "request-pull",
    "annotate", "whatchanged", "column", "stripspace", "hash-object", "mktree", "patch-id", "interpret-trailers",
    "unpack-file"};

// Works by exclusion, unlike the tables: an option passes unless it is named below. A subcommand
// put on kLooseReads therefore needs its writing and program-running options added to this test.
void judge_loose_read(Words args, CommandJudgement& j) {
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        if (could_be_option(w)) return unknown(j);
        if (!prefix.starts_with('-')) continue;
        // Cuts an attached value off, so that --output=x and --output are compared as the same
        // name. Among the names, --lost-found makes fsck write the objects it finds into the
        // repository, and --stdin-paths takes file names from input that cannot be seen here.
        std::string name = prefix.substr(0, prefix.find('='));
        // -w writes the object (hash-object), --upload-pack runs a program, -O opens a pager.
        if (in(kOutputOptions, name) || name == "--upload-pack" || name == "-u" || name == "-w" ||
            name == "--write" || name == "--exec" || name == "--stdin-paths" || name == "--lost-found") {
            return unknown(j);
        }
    }
}

// ---- the rest ------------------------------------------------------------------------------

struct Repo {
    std::vector<ShellWord> dirs;  // -C values in order; the last is where git runs
};

// The repository is represented by the folder git runs in: the last -C value, or "." without one.
// git -C lib commit writes lib.
void writes_repository(CommandJudgement& j, const Repo& repo) {
    add_path(j, Access::Write, repo.dirs.empty() ? literal_word(".") : repo.dirs.back());
}

std::optional<std::size_t> first_operand_index(Words args) {
    // The first word that does not begin with a dash. A word made at run time can be that word
    // too, so callers that compare it with a verb must also ask whether it is literal, as verb_is
    // does.
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (!literal_prefix(args[k]).starts_with('-')) return k;
    }
    return std::nullopt;
}

constexpr std::string_view kConfigReads[] = {"--get", "--get-all", "--get-regexp", "--get-urlmatch", "--list",
                                             "-l", "--get-color", "--get-colorbool", "--show-origin",
                                             "--show-scope", "--name-only", "-z", "--null", "--includes",
                                             "--no-includes", "--local", "--worktree", "--type", "--default",
                                             "--bool", "--int", "--path", "--bool-or-int", "--expiry-date",
                                             "--blob", "-e", "--edit"};
constexpr std::string_view kConfigVerbsRead[] = {"get", "list"};
constexpr std::string_view kConfigOutside[] = {"--global", "--system"};

// Reading and writing look alike here, so the loop only sorts the words and the decision comes
// after it, from the reading options, the number of operands and the key. git config core.bare has
// one operand and reads; git config core.bare true has two and writes.
void judge_config(Words args, CommandJudgement& j, const Repo& repo) {
    bool reading = false;
    std::vector<const ShellWord*> operands;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        if (could_be_option(w)) return unknown(j);
        std::string prefix = literal_prefix(w);
        if (!prefix.starts_with('-')) {
            operands.push_back(&w);
            continue;
        }
        std::string name = prefix.substr(0, prefix.find('='));
        if (name == "-f" || name == "--file") {
            const ShellWord* file = nullptr;
            ShellWord attached;
            if (prefix.find('=') != std::string::npos) {
                // For --file=x the value is cut from the word and kept in attached; otherwise the
                // next word is used and k moves past it, so that it is not counted as an operand.
                // The pointer may refer to attached, which is why the path is added before this
                // block ends.
                attached = word_suffix(w, prefix.find('=') + 1);
                file = &attached;
            } else if (k + 1 < args.size()) {
                file = &args[++k];
            } else {
                return unknown(j);
            }
            add_path(j, Access::Read, *file);
            continue;
        }
        if (name == "-e" || name == "--edit") return raise(j, Conduct::RunsCode);  // opens the editor
        if (in(kConfigOutside, name)) return unknown(j);  // configuration in the home folder or the system
        if (in(kConfigReads, name)) {
            // --local, --worktree, --type and --default can stand beside a write, so they do not
            // mark the command as reading. git config --local core.bare true keeps reading false
            // and goes on to be judged as a write.
            reading = reading || (name != "--local" && name != "--worktree" && name != "--type" && name != "--default");
            // Steps over a value given as its own word. In git config --type bool core.bare,
            // counting bool would make two operands and turn a query into a write.
            if ((name == "--type" || name == "--default") && prefix.find('=') == std::string::npos) ++k;
            continue;
        }
        if (name == "--unset" || name == "--unset-all" || name == "--add" || name == "--replace-all" ||
            name == "--rename-section" || name == "--remove-section") {
            continue;
        }
        return unknown(j);
    }
    // The form with a verb, such as git config get core.bare. It has to be tested before the
    // operand count, because the verb is counted as an operand too.
    if (!operands.empty() && operands.front()->literal && in(kConfigVerbsRead, operands.front()->text)) return;
    if (reading || operands.size() == 1) return;
    if (!operands.empty() && key_names_program(literal_prefix(*operands.front()))) {
        // Stored in the repository, the program runs at later git commands.
        add_path(j, Access::Write, repo.dirs.empty() ? literal_word(".") : repo.dirs.back());
        return raise(j, Conduct::RunsCode);
    }
    for (const auto& o : args) {
        if (literal_prefix(o).starts_with("-f") || literal_prefix(o).starts_with("--file")) return raise(j, Conduct::Writes);
    }
    writes_repository(j, repo);
}

// Being listed here only leads to judge_write_subcommand. Several of these, such as stash, remote
// and worktree, have reading verbs as well, and those are told apart there.
constexpr std::string_view kWriteSubcommands[] = {
    "add", "commit", "checkout", "switch", "restore", "reset", "merge", "rebase", "cherry-pick", "revert", "mv",
    "rm", "clean", "am", "apply", "gc", "prune", "repack", "pull", "fetch", "update-index", "update-ref",
    "symbolic-ref", "read-tree", "checkout-index", "commit-tree", "write-tree", "pack-refs", "sparse-checkout",
    "restore", "merge-file", "notes", "replace", "rerere", "mktag", "prune-packed", "commit-graph",
    "multi-pack-index", "reflog", "stash", "submodule", "bisect", "remote", "worktree", "branch", "tag",
    "format-patch", "bundle", "archive", "init", "clone"};

// Raised as RunsCode on the name alone; the words that follow are not looked at.
constexpr std::string_view kRunsCodeSubcommands[] = {"filter-branch", "difftool", "mergetool", "instaweb",
                                                     "daemon", "http-backend", "shell", "upload-pack",
                                                     "receive-pack", "submodule--helper", "maintenance", "lfs",
                                                     "citool", "gui", "gitk", "web--browse"};

constexpr std::string_view kRunsOptions[] = {"-x", "--exec", "--exec-cmd"};

// A subcommand's own words: the options that run a command (rebase -x, bisect run).
bool runs_given_command(std::string_view sub, Words args) {
    // The verb is accepted only as the first word, where git bisect run has it; the words after it
    // are the command that bisect starts at each step.
    if (sub == "bisect" && !args.empty() && is_word(args[0], "run")) return true;
    return std::any_of(args.begin(), args.end(), [](const ShellWord& w) {
        std::string prefix = literal_prefix(w);
        // The name is compared without its value, so --exec=make matches --exec. A word made at
        // run time that could become an option counts as well: in git rebase $ARGS it might turn
        // out to be -x.
        return in(kRunsOptions, prefix.substr(0, prefix.find('='))) || could_be_option(w);
    });
}

bool verb_is(Words args, std::initializer_list<std::string_view> verbs) {
    auto k = first_operand_index(args);
    if (!k) return false;
    // Without an operand the answer is false, so the callers that also accept an empty command
    // test args.empty() themselves.
    return args[*k].literal && std::find(verbs.begin(), verbs.end(), args[*k].text) != verbs.end();
}

void judge_write_subcommand(std::string_view sub, Words args, CommandJudgement& j, const Repo& repo) {
    // Comes before the branches below because many of them return early, and the conduct has to be
    // recorded whichever one is taken.
    if (runs_given_command(sub, args)) raise(j, Conduct::RunsCode);
    if (sub == "clone") {
        std::vector<const ShellWord*> ops;
        for (std::size_t k = 0; k < args.size(); ++k) {
            std::string prefix = literal_prefix(args[k]);
            // These options have their value in the next word, which is skipped together with them
            // so that it is not taken for the source. In git clone --depth 1 URL dir, 1 is passed
            // over and ops holds URL and dir.
            if (prefix == "-o" || prefix == "-b" || prefix == "--origin" || prefix == "--branch" ||
                prefix == "--depth" || prefix == "-c" || prefix == "--config" || prefix == "--reference" ||
                prefix == "--separate-git-dir" || prefix == "-u" || prefix == "--upload-pack" ||
                prefix == "--template" || prefix == "-j" || prefix == "--jobs") {
                // The first two name the program started on the other side, and a template folder
                // can bring hooks that git copies into the new repository.
                if (prefix == "-u" || prefix == "--upload-pack" || prefix == "--template") raise(j, Conduct::RunsCode);
                if (prefix == "-c" || prefix == "--config") {
                    // The setting is stored in the new repository, so its key is tested in the
                    // same way as for git -c.
                    if (k + 1 < args.size() && key_names_program(literal_prefix(args[k + 1]))) raise(j, Conduct::RunsCode);
                }
                ++k;
                continue;
            }
            if (!prefix.starts_with('-')) ops.push_back(&args[k]);
        }
        if (ops.empty()) return unknown(j);
        std::string source = literal_prefix(*ops.front());
        // A source that begins like a path is a repository on this machine and is read. Other
        // sources add no path.
        if (source.starts_with('/') || source.starts_with('.') || source.starts_with('~')) add_path(j, Access::Read, *ops.front());
        // Without a folder, the repository's name is made in the working folder.
        add_path(j, Access::Write, ops.size() >= 2 ? *ops[1] : literal_word("."));
        return;
    }
    if (sub == "init") {
        // A folder named after the options is the one created or set up; without it, init works
        // where git runs.
        auto k = first_operand_index(args);
        add_path(j, Access::Write, k ? args[*k] : (repo.dirs.empty() ? literal_word(".") : repo.dirs.back()));
        return;
    }
    if (sub == "worktree") {
        if (verb_is(args, {"list"})) return;
        if (verb_is(args, {"add"})) {
            // The second search starts after the verb, so its index has to be shifted back. For
            // git worktree add ../wt main the verb is at 0 and the path at 0 of the rest, which is
            // args[0 + 1 + 0], ../wt. The repository is added below as well, because git records
            // the new worktree there.
            auto verb = first_operand_index(args);
            auto path = first_operand_index(args.subspan(*verb + 1));
            if (!path) return unknown(j);
            add_path(j, Access::Write, args[*verb + 1 + *path]);
        }
        return writes_repository(j, repo);
    }
    // A bare git stash saves and resets the working files, so unlike for notes or submodule, empty
    // args do not count as reading; it goes on to the write at the end.
    if (sub == "stash" && verb_is(args, {"list", "show"})) return;
    if (sub == "reflog" && (args.empty() || verb_is(args, {"show", "exists"}))) {
        // The words after the verb are judged with git log's options: for git reflog show -n 5
        // these are -n and 5. Without a verb args is empty and passed as it is. Verbs such as
        // expire and delete do not come here and are judged as writes.
        if (const auto* p = git_read_program("reflog")) {
            auto k = first_operand_index(args);
            judge_table_read(*p, k ? args.subspan(*k + 1) : args, j);
        }
        return;
    }
    if (sub == "notes" && (args.empty() || verb_is(args, {"list", "show"}))) return;
    if (sub == "submodule" && (args.empty() || verb_is(args, {"status", "summary", "foreach"}))) {
        // foreach runs a shell command in each submodule. status and summary, and submodule alone,
        // add nothing.
        if (verb_is(args, {"foreach"})) raise(j, Conduct::RunsCode);
        return;
    }
    if (sub == "remote") {
        // The option counts as a listing only when it stands alone: git remote -v update fetches,
        // and with two words it is not taken for a list.
        bool lists = args.empty() || (args.size() == 1 && (is_word(args[0], "-v") || is_word(args[0], "--verbose")));
        if (lists || verb_is(args, {"show", "get-url"})) return;
    }
    // These three produce files from the repository and do not change its contents, so the paths
    // come from their output options and not from writes_repository.
    if (sub == "format-patch" || sub == "archive" || sub == "bundle") {
        for (std::size_t k = 0; k < args.size(); ++k) {
            std::string prefix = literal_prefix(args[k]);
            if ((prefix == "-o" || prefix == "--output" || prefix == "--output-directory") && k + 1 < args.size()) {
                add_path(j, Access::Write, args[++k]);
            } else if (prefix.starts_with("--output=") || prefix.starts_with("--output-directory=")) {
                add_path(j, Access::Write, word_suffix(args[k], prefix.find('=') + 1));
            } else if (prefix == "--remote" || prefix.starts_with("--remote=") || prefix == "--exec" || prefix.starts_with("--exec=")) {
                raise(j, Conduct::Unknown);
            }
        }
        if (sub == "bundle" && verb_is(args, {"create"})) {
            // For git bundle create out.bundle --all the verb is at 0 and the file at 0 of the
            // rest, so args[1] is written. The other bundle verbs take an existing file and do not
            // add it here.
            auto verb = first_operand_index(args);
            auto file = first_operand_index(args.subspan(*verb + 1));
            if (file) add_path(j, Access::Write, args[*verb + 1 + *file]);
        }
        // Patches go to the folder git runs in unless an option names another. That folder is
        // added in both cases.
        if (sub == "format-patch") add_path(j, Access::Write, repo.dirs.empty() ? literal_word(".") : repo.dirs.back());
        // git archive without an output option has added no path by this point, so the conduct is
        // raised directly.
        raise(j, Conduct::Writes);
        return;
    }
    writes_repository(j, repo);
}

// ---- global options --------------------------------------------------------------------------

constexpr std::string_view kGlobalFlags[] = {"-p", "--paginate", "-P", "--no-pager", "--bare", "--no-replace-objects",
                                             "--literal-pathspecs", "--glob-pathspecs", "--noglob-pathspecs",
                                             "--icase-pathspecs", "--no-optional-locks", "--no-advice", "--version",
                                             "--help", "-h", "--no-lazy-fetch"};
// Their values are taken out of the way so that they are not mistaken for the subcommand. Only
// some are looked at further: the folders are recorded and --config-env is judged by its key.
constexpr std::string_view kGlobalValued[] = {"--git-dir", "--work-tree", "--namespace", "--config-env",
                                              "--list-cmds", "--super-prefix", "--attr-source"};
constexpr std::string_view kSendSubcommands[] = {"push", "send-email", "send-pack", "imap-send", "p4", "svn",
                                                 "cvsexportcommit"};
constexpr std::string_view kNeverOptions[] = {"--exec-path", "--html-path", "--man-path", "--info-path"};

void judge_git(std::string_view, Words args, CommandJudgement& j) {
    j.git = true;
    Repo repo;
    std::size_t k = 0;
    // Reads the global options up to the first word without a dash, which is the subcommand. Order
    // matters to git: -c before the subcommand sets configuration, while after it the letter
    // belongs to the subcommand, so k must stop exactly there.
    for (; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        if (could_be_option(w)) return unknown(j);
        std::string prefix = literal_prefix(w);
        if (!prefix.starts_with('-')) break;
        std::size_t eq = prefix.find('=');
        // The two letters can have their value attached, so the name is cut after two characters:
        // -Clib gives the name -C and the value lib.
        bool short_valued = prefix.starts_with("-C") || prefix.starts_with("-c");
        std::string name = short_valued ? prefix.substr(0, 2) : prefix.substr(0, eq);
        if (in(kNeverOptions, name)) return unknown(j);  // another folder of git's own programs
        // The word has to be exactly the flag. One with a part made at run time is not literal,
        // matches nothing below either, and ends in Unknown.
        if (in(kGlobalFlags, name) && eq == std::string::npos && w.literal) continue;
        if (name == "-C" || name == "-c" || in(kGlobalValued, name)) {
            ShellWord value;
            // The test for two dashes keeps -c apart: in -ccore.pager=less the "=" belongs to the
            // setting, and cutting there would leave less as the value and lose the key. That word
            // is cut at index 2 instead, giving core.pager=less.
            if (eq != std::string::npos && name.starts_with("--")) {
                value = word_suffix(w, eq + 1);
            } else if (short_valued && prefix.size() > 2) {
                value = word_suffix(w, 2);
            } else if (k + 1 < args.size()) {
                value = args[++k];
            } else {
                return unknown(j);
            }
            if (name == "-C") {
                repo.dirs.push_back(value);
                j.git_dirs.push_back(value);
                add_path(j, Access::RunIn, value);
            } else if (name == "--git-dir" || name == "--work-tree") {
                j.git_dirs.push_back(value);
            } else if (name == "-c" || name == "--config-env") {
                std::string key = literal_prefix(value);
                std::size_t key_end = key.find('=');
                // Without "=" the key is known only if the whole word is literal; otherwise the
                // missing part could complete it to something like core.pager. A literal word
                // without "=" is taken as the key in full, since substr with npos keeps all of it.
                if (key_end == std::string::npos && !value.literal) return unknown(j);
                // For -c core.pager=less the "=" is at index 10 and the key is core.pager, which
                // ends in .pager, so the command runs code. The loop goes on after this, because
                // later options and the subcommand still have paths to add.
                if (key_names_program(key.substr(0, key_end))) raise(j, Conduct::RunsCode);
            }
            continue;
        }
        return unknown(j);
    }
    if (k >= args.size()) return;  // usage, version or help
    const ShellWord& sub_word = args[k];
    // If the subcommand is made at run time, none of the lists below can be consulted.
    if (!sub_word.literal) return unknown(j);
    const std::string& sub = sub_word.text;
    Words rest = args.subspan(k + 1);
    // Also covers the helpers that are called by their own names, such as credential-store and
    // credential-cache.
    if (sub == "credential" || sub.starts_with("credential-")) {
        escalate(j, code::kReadsCredentials, "git credential reads the passwords and tokens stored for remote repositories");
        return;
    }
    if (in(kSendSubcommands, sub)) {
        escalate(j, code::kSendsLocalData, "git " + sub + " sends the repository's commits to another host");
        return;
    }
    // From here the order of the tests is part of the rule. config, branch, tag and reflog both
    // read and write, so they are decided by their words before or apart from the general lists,
    // and the name lists follow from the most exact, the option tables, to the loosest.
    if (sub == "config") return judge_config(rest, j, repo);
    if (in(kRunsCodeSubcommands, sub)) return raise(j, Conduct::RunsCode);
    if (sub == "branch" || sub == "tag") {
        // Anything but a listing creates, moves or deletes refs.
        const auto* p = git_read_program(sub);
        // The pointer is used without a test, so git_rules() has to keep its rows for branch and
        // tag.
        ParsedArgs parsed = parse_options(p->spec, rest);
        // git branch --contains HEAD has no operands, since HEAD is the option's value, and git
        // tag -l "v1*" has -l, so both only list. git branch new has an operand and no list
        // option, and git branch -D old fails the parse because D is not in the table; both are
        // judged as writes.
        if (parsed.ok && !parsed.uncertain_operand && listing_only(parsed)) return;
        return writes_repository(j, repo);
    }
    // reflog is left out because the table would judge git reflog expire as a read. It goes on to
    // judge_write_subcommand, which looks at the verb first.
    if (const auto* p = git_read_program(sub); p && sub != "reflog") {
        if (judge_table_read(*p, rest, j)) return;
    }
    if (in(kLooseReads, sub)) return judge_loose_read(rest, j);
    if (in(kWriteSubcommands, sub)) return judge_write_subcommand(sub, rest, j, repo);
    unknown(j);  // a git-<name> program on PATH, or an alias
}

}  // namespace

// A single entry serves git as a whole; judge_git finds the subcommand itself.
void add_git_program(JudgeTable& table) { table["git"] = judge_git; }

}  // namespace vek::shell::rules
