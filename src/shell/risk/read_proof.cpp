#include "shell/risk/read_proof.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <limits>
#include <optional>
#include <unordered_set>
#include <span>
#include <unordered_map>
#include <vector>

#include "shell/risk/command_parse.h"
#include "shell/risk/read_only_arguments.h"
#include "shell/risk/trigger_catalogue.h"

namespace vek::shell {
namespace {

using Words = std::span<const PlainWord>;
using Names = std::vector<std::string_view>;

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// Programs the shell runs itself, whatever PATH holds.
constexpr std::array<std::string_view, 12> kBuiltins = {"echo", "printf", "pwd",     "test",    "true",    "false",
                                                        "type", "alias",  "history", "ulimit",  "command", "time"};
// Folders only the system's package manager fills.
constexpr std::array<std::string_view, 6> kSystemFolders = {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin",
                                                            "/usr/local/sbin"};

template <class List>
bool in(const List& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// ---- arguments as a program parses them -----------------------------------------------------

enum class Operands : std::uint8_t {
    Files,  // input files: a glob may stand for them unless it could expand to an option
    Text,   // words the program reads as text: no glob
    None,
};

struct Parsed {
    std::vector<const PlainWord*> operands;
    std::vector<std::pair<std::string, std::string>> options;  // name, value
    bool has(std::string_view name) const {
        return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
    }
};

struct Rule;
using Check = bool (*)(const Parsed&);

// What a getopt-style program accepts: short options without and with a value, short
// options whose value may only follow in the same word, long options without a value, with
// a required value (after '=' or in the next word), with an optional value (only after '=',
// as getopt_long reads it) and with two values. Long options must be spelled out: an
// abbreviation may name an option this table does not know.
struct Rule {
    std::string_view name;
    std::string_view flags;
    std::string_view valued = "";
    Names long_flags = {};
    Names long_valued = {};
    Names long_optional = {};
    Operands operands = Operands::Files;
    std::size_t max_operands = kUnbounded;
    bool numeric = false;  // "-5" as a count
    Check check = nullptr;
    std::string_view attached = "";  // short options whose value is the rest of the word only
    Names long_pair = {};
};

bool option_value(Words args, std::size_t& k, std::string& value) {
    if (k + 1 >= args.size() || args[k + 1].glob) return false;
    value = args[++k].text;
    return true;
}

bool long_option(const Rule& r, Words args, std::size_t& k, Parsed& p) {
    const std::string& t = args[k].text;
    std::size_t eq = t.find('=');
    std::string name = t.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : t.substr(eq + 1);
    if (in(r.long_flags, name)) {
        if (eq != std::string::npos) return false;
    } else if (in(r.long_optional, name)) {
    } else if (in(r.long_valued, name)) {
        if (eq == std::string::npos && !option_value(args, k, value)) return false;
    } else if (in(r.long_pair, name)) {
        std::string second;
        if (eq != std::string::npos || !option_value(args, k, value) || !option_value(args, k, second)) return false;
    } else {
        return false;
    }
    p.options.emplace_back(std::move(name), std::move(value));
    return true;
}

bool short_options(const Rule& r, Words args, std::size_t& k, Parsed& p) {
    const std::string& t = args[k].text;
    for (std::size_t j = 1; j < t.size(); ++j) {
        char c = t[j];
        std::string name = std::string("-") + c;
        if (r.numeric && c >= '0' && c <= '9') {
            bool digits = std::all_of(t.begin() + static_cast<std::ptrdiff_t>(j), t.end(), [](char d) { return d >= '0' && d <= '9'; });
            if (!digits) return false;
            p.options.emplace_back("-N", t.substr(j));
            return true;
        }
        if (r.flags.find(c) != std::string_view::npos) {
            p.options.emplace_back(name, "");
        } else if (r.attached.find(c) != std::string_view::npos) {
            p.options.emplace_back(name, t.substr(j + 1));
            return true;
        } else if (r.valued.find(c) != std::string_view::npos) {
            std::string value = t.substr(j + 1);
            if (value.empty() && !option_value(args, k, value)) return false;
            p.options.emplace_back(name, value);
            return true;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<Parsed> parse_arguments(const Rule& r, Words args) {
    Parsed p;
    bool options_done = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const PlainWord& w = args[k];
        const std::string& t = w.text;
        bool option = !options_done && t.size() > 1 && t[0] == '-';
        if (!options_done && t == "--") {
            options_done = true;
            continue;
        }
        if (option) {
            if (w.glob) return std::nullopt;
            bool ok = t.starts_with("--") ? long_option(r, args, k, p) : short_options(r, args, k, p);
            if (!ok) return std::nullopt;
            continue;
        }
        // A glob may expand to several words, and one starting with '-' becomes an option.
        if (w.glob && (r.operands != Operands::Files || r.max_operands != kUnbounded || (w.glob_first && !options_done))) {
            return std::nullopt;
        }
        p.operands.push_back(&w);
    }
    if (r.operands == Operands::None && !p.operands.empty()) return std::nullopt;
    if (p.operands.size() > r.max_operands) return std::nullopt;
    return p;
}

// ---- checks that the option tables cannot express ------------------------------------------

// A date operand sets the clock unless it is a +FORMAT.
bool date_check(const Parsed& p) {
    return std::all_of(p.operands.begin(), p.operands.end(), [](const PlainWord* w) { return w->text.starts_with('+'); });
}

// less and more read "+cmd" operands as commands to run at start.
bool no_plus_operand(const Parsed& p) {
    return std::none_of(p.operands.begin(), p.operands.end(), [](const PlainWord* w) { return w->text.starts_with('+'); });
}

// git branch and tag create a ref from a name unless they only list.
bool listing_only(const Parsed& p) { return p.operands.empty() || p.has("-l") || p.has("--list"); }

const Names kGitLogFlags = {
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
const Names kGitLogValued = {"--author", "--committer", "--grep", "--since", "--until", "--after", "--before",
                             "--max-count", "--skip", "--date", "--diff-filter", "--max-parents", "--min-parents",
                             "--exclude", "--glob", "--encoding", "--word-diff-regex", "--unified", "--inter-hunk-context"};
const Names kGitLogOptional = {"--format", "--pretty", "--decorate", "--color", "--word-diff", "--stat", "--dirstat",
                               "--find-renames", "--find-copies", "--abbrev", "--branches", "--tags", "--remotes",
                               "--relative", "--no-walk", "--color-moved"};

Rule git_log_rule(std::string_view name) {
    return Rule{name, "pusqiEFPzNRbwcmt", "nSGUL", kGitLogFlags, kGitLogValued, kGitLogOptional, Operands::Files,
                kUnbounded, true, nullptr, "MCB"};
}

const std::vector<Rule>& git_rules() {
    static const std::vector<Rule> rules = {
        git_log_rule("log"),
        git_log_rule("show"),
        git_log_rule("diff"),
        git_log_rule("whatchanged"),
        Rule{"status", "sbvz", "", {"--short", "--branch", "--long", "--verbose", "--show-stash", "--ahead-behind",
                                    "--no-ahead-behind", "--renames", "--no-renames", "--no-column"},
             {}, {"--untracked-files", "--ignored", "--ignore-submodules", "--porcelain", "--find-renames", "--column"},
             Operands::Files, kUnbounded, false, nullptr, "u"},
        Rule{"branch", "avrlq", "", {"--all", "--remotes", "--list", "--verbose", "--show-current", "--no-color",
                                     "--ignore-case", "--no-column"},
             {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format"},
             {"--color", "--column", "--abbrev"}, Operands::Files, kUnbounded, false, listing_only},
        Rule{"tag", "l", "", {"--list", "--ignore-case", "--no-column"},
             {"--contains", "--no-contains", "--merged", "--no-merged", "--points-at", "--sort", "--format"},
             {"--column", "--color"}, Operands::Files, kUnbounded, false, listing_only, "n"},
        Rule{"ls-files", "cdmoiksuvtfz", "xX", {"--cached", "--deleted", "--modified", "--others", "--ignored", "--stage",
                                               "--directory", "--no-empty-directory", "--unmerged", "--killed",
                                               "--full-name", "--error-unmatch", "--eol", "--sparse", "--deduplicate",
                                               "--exclude-standard", "--debug", "--resolve-undo"},
             {"--exclude", "--exclude-from", "--exclude-per-directory", "--with-tree", "--format"}, {"--abbrev"}},
        Rule{"ls-tree", "dtrlz", "", {"--name-only", "--name-status", "--object-only", "--full-name", "--full-tree",
                                     "--long"},
             {"--format"}, {"--abbrev"}},
        Rule{"cat-file", "tspe", "", {"--allow-unknown-type", "--follow-symlinks", "--unordered", "--buffer",
                                      "--use-mailmap", "--batch-all-objects"},
             {}, {"--batch", "--batch-check"}},
        Rule{"describe", "", "", {"--all", "--tags", "--long", "--always", "--first-parent", "--exact-match",
                                  "--contains", "--debug"},
             {"--match", "--exclude", "--candidates"}, {"--abbrev", "--dirty", "--broken"}},
        Rule{"rev-parse", "q", "", {"--verify", "--quiet", "--show-toplevel", "--show-prefix", "--show-cdup",
                                    "--git-dir", "--git-common-dir", "--absolute-git-dir", "--is-inside-work-tree",
                                    "--is-inside-git-dir", "--is-bare-repository", "--is-shallow-repository",
                                    "--symbolic", "--symbolic-full-name", "--all", "--sq", "--revs-only", "--no-revs",
                                    "--flags", "--no-flags", "--show-superproject-working-tree", "--local-env-vars"},
             {"--default", "--prefix", "--since", "--until", "--after", "--before", "--path-format"},
             {"--abbrev-ref", "--short", "--branches", "--tags", "--remotes"}},
        Rule{"blame", "bltsfnpecw", "LS", {"--porcelain", "--line-porcelain", "--incremental", "--show-stats",
                                           "--show-name", "--show-number", "--show-email", "--root", "--first-parent",
                                           "--score-debug", "--color-lines", "--color-by-age"},
             {"--date", "--ignore-rev"}, {"--abbrev"}, Operands::Files, kUnbounded, false, nullptr, "MC"},
        Rule{"shortlog", "nsec", "", {"--numbered", "--summary", "--email", "--all", "--no-merges", "--merges"},
             {"--group", "--format", "--since", "--until", "--author"}, {}},
        Rule{"grep", "ivwcnlLhHIEFGPaqzopW", "efABCm", {"--cached", "--untracked", "--no-index", "--text",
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
        Rule{"for-each-ref", "s", "", {"--shell", "--perl", "--python", "--tcl", "--ignore-case", "--omit-empty"},
             {"--count", "--sort", "--format", "--points-at", "--merged", "--no-merged", "--contains", "--no-contains",
              "--exclude"},
             {}},
    };
    return rules;
}

const Rule* rule_in(const std::vector<Rule>& rules, std::string_view name) {
    for (const auto& r : rules) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

bool rule_holds(const Rule& r, Words args) {
    auto parsed = parse_arguments(r, args);
    return parsed && (!r.check || r.check(*parsed));
}

// git: a listed subcommand as the second word (no global options, which can name another
// repository, configuration or program), then that subcommand's own options. ls-remote
// and `remote show` reach the network.
bool git_reads(Words args) {
    if (args.empty() || args[0].glob) return false;
    const std::string& sub = args[0].text;
    Words rest = args.subspan(1);
    if (sub == "remote") {
        if (rest.empty()) return true;
        if (rest.size() == 1) return rest[0].text == "-v" || rest[0].text == "--verbose";
        if (rest[0].text != "get-url") return false;
        return std::all_of(rest.begin() + 1, rest.end(), [](const PlainWord& w) {
            return !w.glob && (w.text == "--push" || w.text == "--all" || !w.text.starts_with('-'));
        });
    }
    if (sub == "reflog") {
        if (rest.empty()) return true;
        if (rest[0].text == "show") return rule_holds(git_log_rule("reflog"), rest.subspan(1));
        return false;
    }
    const Rule* r = rule_in(git_rules(), sub);
    return r && rule_holds(*r, rest);
}

// find: options, paths, then an expression of tests and printing actions only.
bool find_reads(Words args) {
    static const Names kNoArgument = {
        "-print", "-print0", "-ls", "-prune", "-quit", "-true", "-false", "-empty", "-readable", "-writable",
        "-executable", "-nouser", "-nogroup", "-depth", "-d", "-mount", "-xdev", "-follow", "-noleaf", "-daystart",
        "-ignore_readdir_race", "-noignore_readdir_race", "-not", "-a", "-and", "-o", "-or", "!", "(", ")", ",",
        "-help", "--help", "-version", "--version"};
    static const Names kOneArgument = {
        "-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-lname", "-ilname", "-regex", "-iregex",
        "-regextype", "-type", "-xtype", "-maxdepth", "-mindepth", "-mtime", "-mmin", "-atime", "-amin", "-ctime",
        "-cmin", "-newer", "-anewer", "-cnewer", "-size", "-perm", "-user", "-group", "-uid", "-gid", "-links",
        "-inum", "-samefile", "-used", "-fstype", "-context", "-printf"};
    std::size_t k = 0;
    while (k < args.size() && (args[k].text == "-H" || args[k].text == "-L" || args[k].text == "-P")) ++k;
    for (; k < args.size(); ++k) {
        const PlainWord& w = args[k];
        if (w.text.starts_with('-') || w.text == "!" || w.text == "(" || w.text == ")" || w.text == ",") break;
        if (w.glob && w.glob_first) return false;  // a path glob could expand to an action
    }
    for (; k < args.size(); ++k) {
        const PlainWord& w = args[k];
        if (w.glob) return false;
        bool newer_xy = w.text.size() == 8 && w.text.starts_with("-newer") &&
                        std::string_view("aBcm").find(w.text[6]) != std::string_view::npos &&
                        std::string_view("aBcmt").find(w.text[7]) != std::string_view::npos;
        if (in(kNoArgument, w.text)) continue;
        if (!in(kOneArgument, w.text) && !newer_xy) return false;
        if (++k >= args.size() || args[k].glob) return false;
    }
    return true;
}

std::vector<std::string> texts(Words args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& w : args) out.push_back(w.text);
    return out;
}

bool no_glob(Words args) {
    return std::none_of(args.begin(), args.end(), [](const PlainWord& w) { return w.glob; });
}

// sed and awk: the script is read as the program reads it; operands may be files.
bool sed_reads_plain(Words args) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (args[k].glob && (args[k].glob_first || args[k].text.starts_with('-'))) return false;
    }
    return parsed_arguments_only_read("sed", texts(args));
}

bool awk_reads_plain(Words args) {
    for (const auto& w : args) {
        if (w.glob && (w.glob_first || w.text.starts_with('-'))) return false;
    }
    return parsed_arguments_only_read("awk", texts(args));
}

bool xxd_reads(Words args) {
    static const Names kFlags = {"-a", "-autoskip", "-b", "-bits", "-C", "-capitalize", "-e", "-E", "-EBCDIC", "-i",
                                 "-include", "-p", "-ps", "-postscript", "-plain", "-u", "-uppercase", "-d", "-h",
                                 "-help", "-v", "-version"};
    static const Names kValued = {"-c", "-cols", "-g", "-groupsize", "-l", "-len", "-o", "-offset", "-s", "-seek",
                                  "-n", "-name", "-R"};
    std::size_t operands = 0;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const PlainWord& w = args[k];
        if (w.glob) return false;
        if (w.text.size() > 1 && w.text[0] == '-') {
            if (in(kFlags, w.text)) continue;
            if (!in(kValued, w.text) || ++k >= args.size()) return false;
        } else {
            ++operands;  // a second operand is the output file
        }
    }
    return operands <= 1;
}

// test -v and -R evaluate an array subscript, which runs substitutions inside it.
bool test_reads(Words args) {
    return no_glob(args) && std::none_of(args.begin(), args.end(), [](const PlainWord& w) {
               return w.text == "-v" || w.text == "-R";
           });
}

bool printf_reads(Words args) { return args.empty() || !args[0].text.starts_with("-v"); }

bool alias_reads(Words args) {
    return no_glob(args) && std::none_of(args.begin(), args.end(), [](const PlainWord& w) {
               return w.text.find('=') != std::string::npos || (w.text.starts_with('-') && w.text != "-p");
           });
}

bool history_reads(Words args) {
    if (args.empty()) return true;
    const std::string& t = args[0].text;
    return args.size() == 1 && !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Without a value ulimit only reports.
bool ulimit_reads(Words args) {
    if (args.empty()) return true;
    const std::string& t = args[0].text;
    return args.size() == 1 && t.size() == 2 && t[0] == '-' && t[1] >= 'a' && t[1] <= 'z';
}

// Interpreters and package tools: only their version or help, never a script.
bool version_only(Words args) {
    static const Names kVersionWords = {"-v", "-V", "-h", "--help", "version", "--version"};
    return !args.empty() && std::all_of(args.begin(), args.end(), [](const PlainWord& w) { return in(kVersionWords, w.text); });
}

// Echo and true print or ignore every word.
bool any_words(Words) { return true; }

using Custom = bool (*)(Words);
struct CustomRule {
    std::string_view name;
    Custom check;
};

const std::array<CustomRule, 21>& custom_rules() {
    static const std::array<CustomRule, 21> rules = {{
        {"git", git_reads},        {"find", find_reads},      {"sed", sed_reads_plain},  {"awk", awk_reads_plain},
        {"xxd", xxd_reads},        {"test", test_reads},      {"printf", printf_reads},  {"alias", alias_reads},
        {"history", history_reads}, {"ulimit", ulimit_reads}, {"node", version_only},    {"npm", version_only},
        {"pnpm", version_only},    {"python", version_only},  {"python3", version_only}, {"echo", any_words},
        {"true", any_words},       {"false", any_words},      {"ps", no_glob},           {"lsof", no_glob},
        {"type", no_glob},
    }};
    return rules;
}

const std::vector<Rule>& program_rules() {
    static const Names kGrepFlags = {"--extended-regexp", "--fixed-strings", "--basic-regexp", "--perl-regexp",
                                     "--ignore-case", "--no-ignore-case", "--invert-match", "--word-regexp",
                                     "--line-regexp", "--count", "--files-without-match", "--files-with-matches",
                                     "--only-matching", "--quiet", "--silent", "--no-messages", "--byte-offset",
                                     "--with-filename", "--no-filename", "--line-buffered", "--line-number",
                                     "--initial-tab", "--null", "--null-data", "--text", "--recursive",
                                     "--dereference-recursive", "--binary", "--help", "--version"};
    static const Names kGrepValued = {"--regexp", "--file", "--max-count", "--label", "--after-context",
                                      "--before-context", "--context", "--binary-files", "--devices", "--directories",
                                      "--exclude", "--exclude-from", "--exclude-dir", "--include"};
    static const Names kSumFlags = {"--binary", "--check", "--tag", "--text", "--zero", "--ignore-missing", "--quiet",
                                    "--status", "--strict", "--warn", "--help", "--version"};
    static const std::vector<Rule> rules = {
        Rule{"ls", "aAbBcCdDfFgGhHiklLmnNopqQrRsStuUvxXZ1", "ITw",
             {"--all", "--almost-all", "--author", "--escape", "--directory", "--dired", "--file-type", "--full-time",
              "--group-directories-first", "--no-group", "--human-readable", "--si", "--dereference-command-line",
              "--dereference-command-line-symlink-to-dir", "--inode", "--kibibytes", "--literal",
              "--numeric-uid-gid", "--hide-control-chars", "--show-control-chars", "--quote-name", "--reverse",
              "--recursive", "--size", "--context", "--zero", "--dereference", "--help", "--version"},
             {"--block-size", "--format", "--hide", "--ignore", "--indicator-style", "--quoting-style", "--sort",
              "--time", "--time-style", "--tabsize", "--width"},
             {"--color", "--hyperlink", "--classify"}},
        Rule{"dir", "aAbBcCdDfFgGhHiklLmnNopqQrRsStuUvxXZ1", "ITw", {"--all", "--almost-all", "--recursive", "--reverse"}},
        Rule{"cat", "AbeEnstTuv", "",
             {"--show-all", "--number-nonblank", "--show-ends", "--number", "--squeeze-blank", "--show-tabs",
              "--show-nonprinting", "--help", "--version"}},
        Rule{"grep", "EFGPiyvwxcLlnqsbHhIraRTUzZo", "efmABCdD", kGrepFlags, kGrepValued, {"--color", "--colour"},
             Operands::Files, kUnbounded, true},
        Rule{"egrep", "FGPiyvwxcLlnqsbHhIraRTUzZo", "efmABCdD", kGrepFlags, kGrepValued, {"--color", "--colour"},
             Operands::Files, kUnbounded, true},
        Rule{"fgrep", "EGPiyvwxcLlnqsbHhIraRTUzZo", "efmABCdD", kGrepFlags, kGrepValued, {"--color", "--colour"},
             Operands::Files, kUnbounded, true},
        Rule{"rg", "iISswxvlcnNHoqFPUuaL0.", "eCABgtTmMdjr",
             {"--ignore-case", "--smart-case", "--case-sensitive", "--word-regexp", "--line-regexp", "--invert-match",
              "--files-with-matches", "--files-without-match", "--count", "--count-matches", "--line-number",
              "--no-line-number", "--with-filename", "--no-filename", "--only-matching", "--quiet", "--fixed-strings",
              "--pcre2", "--multiline", "--hidden", "--no-ignore", "--no-ignore-vcs", "--no-ignore-dot",
              "--no-ignore-parent", "--no-ignore-global", "--files", "--json", "--no-heading", "--heading", "--vimgrep",
              "--follow", "--null", "--trim", "--stats", "--column", "--no-messages", "--text", "--unrestricted",
              "--type-list", "--no-config", "--sort-files", "--byte-offset", "--passthru", "--help", "--version"},
             {"--regexp", "--context", "--after-context", "--before-context", "--glob", "--iglob", "--type",
              "--type-not", "--max-count", "--max-columns", "--max-depth", "--max-filesize", "--threads", "--replace",
              "--sort", "--sortr", "--encoding", "--colors", "--context-separator", "--field-match-separator"},
             {"--color"}, Operands::Files, kUnbounded, true},
        Rule{"head", "qvz", "nc", {"--quiet", "--silent", "--verbose", "--zero-terminated", "--help", "--version"},
             {"--lines", "--bytes"}, {}, Operands::Files, kUnbounded, true},
        Rule{"tail", "fFqvzr", "ncs", {"--quiet", "--silent", "--verbose", "--zero-terminated", "--retry", "--help",
                                       "--version"},
             {"--lines", "--bytes", "--pid", "--sleep-interval", "--max-unchanged-stats"}, {"--follow"},
             Operands::Files, kUnbounded, true},
        Rule{"wc", "clmwL", "", {"--bytes", "--chars", "--lines", "--words", "--max-line-length", "--help", "--version"},
             {"--total"}},
        Rule{"sort", "bdfgiMhnRrVcCmsuz", "ktS",
             {"--ignore-leading-blanks", "--dictionary-order", "--ignore-case", "--general-numeric-sort",
              "--ignore-nonprinting", "--month-sort", "--human-numeric-sort", "--numeric-sort", "--random-sort",
              "--reverse", "--version-sort", "--merge", "--stable", "--unique", "--zero-terminated", "--debug",
              "--help", "--version"},
             {"--key", "--field-separator", "--buffer-size", "--parallel", "--sort"}, {"--check"}},
        // The second operand of uniq is its output file.
        Rule{"uniq", "cdDuiz", "fsw", {"--count", "--repeated", "--unique", "--ignore-case", "--zero-terminated",
                                       "--help", "--version"},
             {"--skip-fields", "--skip-chars", "--check-chars"}, {"--all-repeated", "--group"}, Operands::Files, 1},
        Rule{"cut", "snz", "bcfd", {"--complement", "--only-delimited", "--zero-terminated", "--help", "--version"},
             {"--bytes", "--characters", "--fields", "--delimiter", "--output-delimiter"}},
        Rule{"tr", "cCdst", "", {"--complement", "--delete", "--squeeze-repeats", "--truncate-set1", "--help",
                                 "--version"},
             {}, {}, Operands::Text},
        Rule{"pwd", "LP", "", {}, {}, {}, Operands::None},
        Rule{"date", "uR", "dfr", {"--utc", "--universal", "--rfc-email", "--debug", "--help", "--version"},
             {"--date", "--file", "--reference", "--rfc-3339"}, {"--iso-8601"}, Operands::Text, 1, false, date_check,
             "I"},
        Rule{"df", "ahHiklPTv", "Btx", {"--all", "--human-readable", "--si", "--inodes", "--local", "--portability",
                                        "--print-type", "--total", "--no-sync", "--sync", "--help", "--version"},
             {"--block-size", "--type", "--exclude-type"}, {"--output"}},
        Rule{"du", "0abcDhHkLlmPsSx", "dtBX",
             {"--null", "--all", "--apparent-size", "--bytes", "--total", "--dereference-args", "--human-readable",
              "--inodes", "--dereference", "--count-links", "--no-dereference", "--separate-dirs", "--si",
              "--summarize", "--one-file-system", "--help", "--version"},
             {"--max-depth", "--threshold", "--block-size", "--exclude", "--exclude-from", "--time-style"}, {"--time"}},
        Rule{"stat", "Lft", "c", {"--dereference", "--file-system", "--terse", "--help", "--version"},
             {"--format", "--printf", "--cached"}},
        Rule{"file", "bhiLNnkr0E", "eF", {"--brief", "--mime", "--mime-type", "--mime-encoding", "--dereference",
                                          "--no-dereference", "--no-pad", "--no-buffer", "--keep-going", "--raw",
                                          "--print0", "--extension", "--apple", "--help", "--version"},
             {"--exclude", "--separator"}},
        Rule{"diff", "iEZbwBaqsyNTtrcupdH", "UCWxXIFSD",
             {"--normal", "--brief", "--report-identical-files", "--ed", "--rcs", "--side-by-side", "--left-column",
              "--suppress-common-lines", "--show-c-function", "--expand-tabs", "--initial-tab",
              "--suppress-blank-empty", "--new-file", "--unidirectional-new-file", "--ignore-case",
              "--ignore-tab-expansion", "--ignore-trailing-space", "--ignore-space-change", "--ignore-all-space",
              "--ignore-blank-lines", "--text", "--strip-trailing-cr", "--recursive", "--no-dereference", "--minimal",
              "--speed-large-files", "--help", "--version"},
             {"--width", "--tabsize", "--exclude", "--exclude-from", "--starting-file", "--ignore-matching-lines",
              "--label", "--from-file", "--to-file", "--show-function-line", "--horizon-lines"},
             {"--color", "--context", "--unified"}},
        Rule{"cmp", "bls", "in", {"--print-bytes", "--verbose", "--quiet", "--silent", "--help", "--version"},
             {"--ignore-initial", "--bytes"}, {}, Operands::Files, 4},
        Rule{"comm", "123z", "", {"--check-order", "--nocheck-order", "--total", "--zero-terminated", "--help",
                                  "--version"},
             {"--output-delimiter"}, {}, Operands::Files, 2},
        Rule{"basename", "az", "s", {"--multiple", "--zero", "--help", "--version"}, {"--suffix"}, {}, Operands::Text},
        Rule{"dirname", "z", "", {"--zero", "--help", "--version"}, {}, {}, Operands::Text},
        Rule{"realpath", "emLPqsz", "", {"--canonicalize-existing", "--canonicalize-missing", "--logical", "--physical",
                                         "--quiet", "--strip", "--no-symlinks", "--zero", "--help", "--version"},
             {"--relative-to", "--relative-base"}},
        Rule{"readlink", "femnqsvz", "", {"--canonicalize", "--canonicalize-existing", "--canonicalize-missing",
                                          "--no-newline", "--quiet", "--silent", "--verbose", "--zero", "--help",
                                          "--version"}},
        Rule{"which", "a", "", {}, {}, {}, Operands::Text},
        Rule{"whereis", "bmsulBMSf", "", {}, {}, {}, Operands::Text},
        Rule{"whoami", "", "", {"--help", "--version"}, {}, {}, Operands::None},
        Rule{"id", "agGnruzZ", "", {"--group", "--groups", "--name", "--real", "--user", "--zero", "--context",
                                    "--help", "--version"},
             {}, {}, Operands::Text, 1},
        Rule{"groups", "", "", {"--help", "--version"}, {}, {}, Operands::Text},
        Rule{"uname", "asnrvmpio", "", {"--all", "--kernel-name", "--nodename", "--kernel-release", "--kernel-version",
                                        "--machine", "--processor", "--hardware-platform", "--operating-system",
                                        "--help", "--version"},
             {}, {}, Operands::None},
        // A host name operand sets it.
        Rule{"hostname", "AadfIis", "", {"--all-fqdns", "--alias", "--domain", "--fqdn", "--long", "--all-ip-addresses",
                                         "--ip-address", "--short", "--help", "--version"},
             {}, {}, Operands::None},
        Rule{"nproc", "", "", {"--all", "--help", "--version"}, {"--ignore"}, {}, Operands::None},
        Rule{"arch", "", "", {"--help", "--version"}, {}, {}, Operands::None},
        Rule{"tty", "s", "", {"--silent", "--quiet", "--help", "--version"}, {}, {}, Operands::None},
        Rule{"uptime", "ps", "", {"--pretty", "--since", "--help", "--version"}, {}, {}, Operands::None},
        Rule{"locale", "amkcv", "", {"--all-locales", "--charmaps", "--keyword-name", "--category-name", "--verbose",
                                     "--help", "--version"},
             {}, {}, Operands::Text},
        Rule{"printenv", "0", "", {"--null", "--help", "--version"}, {}, {}, Operands::Text},
        Rule{"seq", "w", "sf", {"--equal-width", "--help", "--version"}, {"--separator", "--format"}, {}, Operands::Text,
             3, true},
        Rule{"sleep", "", "", {"--help", "--version"}, {}, {}, Operands::Text},
        Rule{"expr", "", "", {"--help", "--version"}, {}, {}, Operands::Text},
        Rule{"getconf", "a", "v", {}, {}, {}, Operands::Text},
        Rule{"nl", "p", "bdfhilnsvw", {"--no-renumber", "--help", "--version"},
             {"--body-numbering", "--section-delimiter", "--footer-numbering", "--header-numbering",
              "--line-increment", "--join-blank-lines", "--number-format", "--number-separator",
              "--starting-line-number", "--number-width"}},
        Rule{"od", "bcdfiloxsv", "AjNSwt", {"--output-duplicates", "--traditional", "--help", "--version"},
             {"--address-radix", "--skip-bytes", "--read-bytes", "--strings", "--format", "--width", "--endian"}},
        Rule{"strings", "afw", "nteTd", {"--all", "--print-file-name", "--include-all-whitespace", "--data", "--help",
                                         "--version"},
             {"--bytes", "--radix", "--encoding", "--target", "--output-separator"}, {}, Operands::Files, kUnbounded,
             true},
        Rule{"md5sum", "bctwz", "", kSumFlags},
        Rule{"sha1sum", "bctwz", "", kSumFlags},
        Rule{"sha256sum", "bctwz", "", kSumFlags},
        Rule{"shasum", "bctUp0", "a", kSumFlags, {"--algorithm"}},
        Rule{"cksum", "bctwz", "al", kSumFlags, {"--algorithm", "--length"}, {"--base64", "--raw", "--untagged"}},
        Rule{"md5", "qrn", "s", {}, {}, {}},
        Rule{"column", "tnxJeL", "scoNRHWdl", {"--table", "--fillrows", "--json", "--help", "--version"},
             {"--separator", "--output-separator", "--table-columns", "--output-width", "--table-name"}},
        Rule{"paste", "sz", "d", {"--serial", "--zero-terminated", "--help", "--version"}, {"--delimiters"}},
        Rule{"join", "iz", "12aevotj", {"--ignore-case", "--check-order", "--nocheck-order", "--header",
                                        "--zero-terminated", "--help", "--version"},
             {}, {}, Operands::Files, 2},
        Rule{"rev", "", "", {"--help", "--version"}},
        Rule{"tree", "adlfxpsughDFqNQrtvUcCnAJ", "LIP",
             {"--noreport", "--dirsfirst", "--gitignore", "--du", "--prune", "--matchdirs", "--ignore-case", "--inodes",
              "--device", "--help", "--version"},
             {"--charset", "--filelimit", "--timefmt", "--sort"}},
        Rule{"jq", "rcesnjaSCMR", "", {"--raw-output", "--compact-output", "--exit-status", "--slurp", "--null-input",
                                       "--join-output", "--ascii-output", "--sort-keys", "--color-output",
                                       "--monochrome-output", "--raw-input", "--tab", "--seq", "--stream",
                                       "--raw-output0", "--help", "--version"},
             {"--indent"}, {}, Operands::Files, kUnbounded, false, nullptr, "", {"--arg", "--argjson"}},
        Rule{"yq", "rycCeM", "op", {}, {}, {}},
        Rule{"less", "NSRrFXiIMmneEgGJQqswWcCdfKLu", "xzjbhyp",
             {"--LINE-NUMBERS", "--chop-long-lines", "--RAW-CONTROL-CHARS", "--quit-if-one-screen", "--no-init",
              "--ignore-case", "--IGNORE-CASE", "--help", "--version"},
             {}, {}, Operands::Files, kUnbounded, false, no_plus_operand},
        Rule{"more", "dlfpcsu", "n", {"--help", "--version"}, {}, {}, Operands::Files, kUnbounded, false,
             no_plus_operand},
        Rule{"man", "akfwW", "SsL", {"--apropos", "--whatis", "--all", "--where", "--path", "--help", "--version"},
             {"--sections"}, {}, Operands::Text},
        Rule{"netstat", "tunlapres", "", {}, {}, {}, Operands::None},
        Rule{"top", "bcHiSs1E", "dnpuUoOw", {}, {}, {}, Operands::None},
    };
    return rules;
}

// ---- programs -----------------------------------------------------------------------------

// Where a bare name resolves on PATH: inside the system folders, or not found (the shell
// runs nothing). An earlier folder that is relative or outside them is no proof.
bool look_up_in_system(std::string_view name, std::string_view path) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t colon = path.find(':', pos);
        std::string_view dir = path.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        while (dir.size() > 1 && dir.ends_with('/')) dir.remove_suffix(1);
        if (dir.empty() || dir[0] != '/') return false;  // the working directory
        std::string candidate = std::string(dir) + "/" + std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return in(kSystemFolders, dir);
        }
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    return true;
}

// Lookups are a few file checks each; the answers for one PATH are kept for a short while,
// so a program put into an earlier folder is seen within that time.
constexpr auto kLookupReuse = std::chrono::seconds(2);

class ProgramLocator {
public:
    explicit ProgramLocator(std::string_view path) : path_(path) {}

    bool resolves_in_system(const std::string& name) {
        static std::mutex mutex;
        static std::string cached_path;
        static std::map<std::string, bool, std::less<>> answers;
        static std::chrono::steady_clock::time_point taken;
        std::lock_guard lock(mutex);
        auto now = std::chrono::steady_clock::now();
        if (cached_path != path_ || now - taken > kLookupReuse) {
            cached_path = std::string(path_);
            answers.clear();
            taken = now;
        }
        auto it = answers.find(name);
        if (it != answers.end()) return it->second;
        bool ok = look_up_in_system(name, path_);
        answers.emplace(name, ok);
        return ok;
    }

private:
    std::string_view path_;
};

// Each listed program's rule by name: its own check, or an option table.
struct ProgramRule {
    Custom custom = nullptr;
    const Rule* table = nullptr;
};

const std::unordered_map<std::string_view, ProgramRule>& rules_by_name() {
    static const std::unordered_map<std::string_view, ProgramRule> map = [] {
        std::unordered_map<std::string_view, ProgramRule> m;
        for (const auto& r : program_rules()) m[r.name].table = &r;
        for (const auto& c : custom_rules()) m[c.name] = ProgramRule{c.check, nullptr};
        return m;
    }();
    return map;
}

bool program_reads(const std::string& name, Words args) {
    auto it = rules_by_name().find(name);
    if (it != rules_by_name().end()) {
        return it->second.custom ? it->second.custom(args) : rule_holds(*it->second.table, args);
    }
    // Listed programs without their own rule (other platforms' tools): only bare.
    return args.empty() && in(catalogue::always_read_only_programs(), name);
}

bool is_duration(const std::string& t) {
    if (t.empty()) return false;
    std::size_t k = 0;
    while (k < t.size() && ((t[k] >= '0' && t[k] <= '9') || t[k] == '.')) ++k;
    return k > 0 && (k == t.size() || (k + 1 == t.size() && std::string_view("smhd").find(t[k]) != std::string_view::npos));
}

class Prover {
public:
    explicit Prover(std::string_view path) : locator_(path) {}

    bool command_reads(Words words) {
        if (words.empty()) return false;
        const PlainWord& program = words[0];
        const std::string& name = program.text;
        if (program.glob || name.empty() || name.find('/') != std::string::npos || name.find('=') != std::string::npos) {
            return false;
        }
        // bash opens these names as network connections.
        if (std::any_of(words.begin(), words.end(), [](const PlainWord& w) {
                return w.text.find("/dev/tcp/") != std::string::npos || w.text.find("/dev/udp/") != std::string::npos;
            })) {
            return false;
        }
        Words args = words.subspan(1);
        if (name == "time") return wrapped(args, {"-p"}, {}, true);
        if (name == "nice") return wrapped(args, {}, {"-n"}, true);
        if (name == "stdbuf") return wrapped(args, {}, {"-i", "-o", "-e"}, false);
        if (name == "command") return command_builtin(args);
        if (name == "timeout") return timeout(args);
        if (!in(kBuiltins, name) && !resolves_in_system(name)) return false;
        return program_reads(name, args);
    }

private:
    // A wrapper's own options, then the command it runs, judged like any other.
    bool wrapped(Words args, std::initializer_list<std::string_view> flags,
                 std::initializer_list<std::string_view> valued, bool may_be_bare) {
        std::size_t k = 0;
        while (k < args.size() && args[k].text.starts_with('-')) {
            const std::string& t = args[k].text;
            if (args[k].glob) return false;
            if (std::find(flags.begin(), flags.end(), t) != flags.end()) {
                ++k;
            } else if (std::find(valued.begin(), valued.end(), t) != valued.end() && k + 1 < args.size()) {
                k += 2;
            } else if (t.size() > 2 && std::find(valued.begin(), valued.end(), t.substr(0, 2)) != valued.end()) {
                ++k;
            } else {
                return false;
            }
        }
        if (k >= args.size()) return may_be_bare;
        return command_reads(args.subspan(k));
    }

    bool command_builtin(Words args) {
        if (!args.empty() && (args[0].text == "-v" || args[0].text == "-V")) return no_glob(args);
        return !args.empty() && command_reads(args);
    }

    bool timeout(Words args) {
        std::size_t k = 0;
        while (k < args.size() && args[k].text.starts_with('-')) {
            const std::string& t = args[k].text;
            if (t == "--preserve-status" || t == "--foreground" || t == "-v" || t == "--verbose") {
                ++k;
            } else if ((t == "-s" || t == "-k") && k + 1 < args.size()) {
                k += 2;
            } else if (t.starts_with("--signal=") || t.starts_with("--kill-after=")) {
                ++k;
            } else {
                return false;
            }
        }
        if (k >= args.size() || !is_duration(args[k].text) || k + 1 >= args.size()) return false;
        return command_reads(args.subspan(k + 1));
    }

    bool resolves_in_system(const std::string& name) {
        auto it = resolved_.find(name);
        if (it == resolved_.end()) it = resolved_.emplace(name, locator_.resolves_in_system(name)).first;
        return it->second;
    }

    ProgramLocator locator_;
    std::unordered_map<std::string, bool> resolved_;  // this line's lookups
};

std::string command_key(const PlainCommand& c) {
    std::string key;
    append_command_key(c, key);
    return key;
}

}  // namespace

bool commands_read_only(std::span<const PlainCommand> commands, std::string_view path) {
    Prover prover(path);
    if (commands.size() == 1) return prover.command_reads(commands.front().words);
    // A line often repeats a command; its answer is the same each time.
    std::unordered_set<std::string> proven;
    return std::all_of(commands.begin(), commands.end(), [&](const PlainCommand& c) {
        std::string key = command_key(c);
        if (proven.contains(key)) return true;
        if (!prover.command_reads(c.words)) return false;
        proven.insert(std::move(key));
        return true;
    });
}

bool proves_read_only(std::string_view command, std::string_view path) {
    auto line = parse_plain_line(command);
    return line && commands_read_only(line->commands, path);
}

}  // namespace vek::shell
