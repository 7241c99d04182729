/*
 * Fills a JudgeTable that maps command names to the functions judging them, for programs that
 * mostly read and for shell builtins. A judge gets the name, the argument words and a
 * CommandJudgement, and answers only by changing that judgement: it raises Conduct::Unknown, adds
 * a path, records variable names or queues script text, and a judge that does nothing leaves it as
 * it was. Programs with many options share one judge, driven by a table of rules from which option
 * specs are built once, on first use. Builtins have small judges of their own. When a word's
 * effect can't be told, the judge raises Unknown and stops.
 */
#include <algorithm>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

// A date operand sets the clock unless it is a +FORMAT.
bool date_check(const ParsedArgs& p) {
    // With no operands all_of is true, so plain date passes, and so does date +%F. A word such as
    // 0101 lacks the plus and fails the check, which judge_read_rule turns into Unknown.
    return std::all_of(p.operands.begin(), p.operands.end(), [](const ShellWord* w) {
        return literal_prefix(*w).starts_with('+');
    });
}

// less and more read "+cmd" operands as commands to run at start.
bool no_plus_operand(const ParsedArgs& p) {
    return std::none_of(p.operands.begin(), p.operands.end(), [](const ShellWord* w) {
        // Either test alone refuses the command: less +G notes fails on the plus, and a word that
        // could_be_option accepts fails even without one. An empty operand list passes.
        return literal_prefix(*w).starts_with('+') || could_be_option(*w);
    });
}

// Returns one vector that is built on the first call and never changed afterwards. read_programs
// keeps pointers to its elements, so it has to stay static and must not grow or be returned by
// value.
const std::vector<ReadingRule>& read_rules() {
    // Shared by the grep, egrep and fgrep rules, so a name added here is accepted for all three.
    // It holds long options that take no value; those that take one belong in the next list, or
    // the word after them would be read wrongly.
    static const NameList kGrepFlags = {"--extended-regexp", "--fixed-strings", "--basic-regexp", "--perl-regexp",
                                     "--ignore-case", "--no-ignore-case", "--invert-match", "--word-regexp",
                                     "--line-regexp", "--count", "--files-without-match", "--files-with-matches",
                                     "--only-matching", "--quiet", "--silent", "--no-messages", "--byte-offset",
                                     "--with-filename", "--no-filename", "--line-buffered", "--line-number",
                                     "--initial-tab", "--null", "--null-data", "--text", "--recursive",
                                     "--dereference-recursive", "--binary", "--help", "--version"};
    static const NameList kGrepValued = {"--regexp", "--file", "--max-count", "--label", "--after-context",
                                      "--before-context", "--context", "--binary-files", "--devices", "--directories",
                                      "--exclude", "--exclude-from", "--exclude-dir", "--include"};
    // Shared by md5sum, sha1sum, sha256sum, shasum and cksum. A long option added here applies to
    // all five, while each rule still carries its own short letters.
    static const NameList kSumFlags = {"--binary", "--check", "--tag", "--text", "--zero", "--ignore-missing", "--quiet",
                                    "--status", "--strict", "--warn", "--help", "--version"};
    // Fields are positional: name, short letters without a value, short letters with one, then the
    // long options without a value, with one and with an optional one, then the kind and greatest
    // number of operands. A rule that needs a late field must spell out those before it, as jq
    // does with kUnbounded, false, nullptr and an empty string to reach its last list. Listing an
    // option declares that it only reads, so options that write or run something stay out, such as
    // -s of date, --pre of rg and -o of less and tree.
    static const std::vector<ReadingRule> rules = {
        ReadingRule{"ls", "aAbBcCdDfFgGhHiklLmnNopqQrRsStuUvxXZ1", "ITw",
             {"--all", "--almost-all", "--author", "--escape", "--directory", "--dired", "--file-type", "--full-time",
              "--group-directories-first", "--no-group", "--human-readable", "--si", "--dereference-command-line",
              "--dereference-command-line-symlink-to-dir", "--inode", "--kibibytes", "--literal",
              "--numeric-uid-gid", "--hide-control-chars", "--show-control-chars", "--quote-name", "--reverse",
              "--recursive", "--size", "--context", "--zero", "--dereference", "--help", "--version"},
             {"--block-size", "--format", "--hide", "--ignore", "--indicator-style", "--quoting-style", "--sort",
              "--time", "--time-style", "--tabsize", "--width"},
             {"--color", "--hyperlink", "--classify"}},
        ReadingRule{"dir", "aAbBcCdDfFgGhHiklLmnNopqQrRsStuUvxXZ1", "ITw", {"--all", "--almost-all", "--recursive", "--reverse"}},
        ReadingRule{"cat", "AbeEnstTuv", "",
             {"--show-all", "--number-nonblank", "--show-ends", "--number", "--squeeze-blank", "--show-tabs",
              "--show-nonprinting", "--help", "--version"}},
        ReadingRule{"grep", "EFGPiyvwxcLlnqsbHhIraRTUzZo", "efmABCdD", kGrepFlags, kGrepValued, {"--color", "--colour"},
             Operands::Files, kUnbounded, true},
        ReadingRule{"egrep", "FGPiyvwxcLlnqsbHhIraRTUzZo", "efmABCdD", kGrepFlags, kGrepValued, {"--color", "--colour"},
             Operands::Files, kUnbounded, true},
        ReadingRule{"fgrep", "EGPiyvwxcLlnqsbHhIraRTUzZo", "efmABCdD", kGrepFlags, kGrepValued, {"--color", "--colour"},
             Operands::Files, kUnbounded, true},
        ReadingRule{"rg", "iISswxvlcnNHoqFPUuaL0.", "eCABgtTmMdjr",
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
        ReadingRule{"head", "qvz", "nc", {"--quiet", "--silent", "--verbose", "--zero-terminated", "--help", "--version"},
             {"--lines", "--bytes"}, {}, Operands::Files, kUnbounded, true},
        ReadingRule{"tail", "fFqvzr", "ncs", {"--quiet", "--silent", "--verbose", "--zero-terminated", "--retry", "--help",
                                       "--version"},
             {"--lines", "--bytes", "--pid", "--sleep-interval", "--max-unchanged-stats"}, {"--follow"},
             Operands::Files, kUnbounded, true},
        ReadingRule{"wc", "clmwL", "", {"--bytes", "--chars", "--lines", "--words", "--max-line-length", "--help", "--version"},
             {"--total"}},
        ReadingRule{"cut", "snz", "bcfd", {"--complement", "--only-delimited", "--zero-terminated", "--help", "--version"},
             {"--bytes", "--characters", "--fields", "--delimiter", "--output-delimiter"}},
        ReadingRule{"tr", "cCdst", "", {"--complement", "--delete", "--squeeze-repeats", "--truncate-set1", "--help",
                                 "--version"},
             {}, {}, Operands::Text},
        ReadingRule{"pwd", "LP", "", {}, {}, {}, Operands::None},
        ReadingRule{"date", "uR", "dfr", {"--utc", "--universal", "--rfc-email", "--debug", "--help", "--version"},
             {"--date", "--file", "--reference", "--rfc-3339"}, {"--iso-8601"}, Operands::Text, 1, false, date_check,
             "I"},
        ReadingRule{"df", "ahHiklPTv", "Btx", {"--all", "--human-readable", "--si", "--inodes", "--local", "--portability",
                                        "--print-type", "--total", "--no-sync", "--sync", "--help", "--version"},
             {"--block-size", "--type", "--exclude-type"}, {"--output"}},
        ReadingRule{"du", "0abcDhHkLlmPsSx", "dtBX",
             {"--null", "--all", "--apparent-size", "--bytes", "--total", "--dereference-args", "--human-readable",
              "--inodes", "--dereference", "--count-links", "--no-dereference", "--separate-dirs", "--si",
              "--summarize", "--one-file-system", "--help", "--version"},
             {"--max-depth", "--threshold", "--block-size", "--exclude", "--exclude-from", "--time-style"}, {"--time"}},
        ReadingRule{"stat", "Lft", "c", {"--dereference", "--file-system", "--terse", "--help", "--version"},
             {"--format", "--printf", "--cached"}},
        ReadingRule{"file", "bhiLNnkr0E", "eF", {"--brief", "--mime", "--mime-type", "--mime-encoding", "--dereference",
                                          "--no-dereference", "--no-pad", "--no-buffer", "--keep-going", "--raw",
                                          "--print0", "--extension", "--apple", "--help", "--version"},
             {"--exclude", "--separator"}},
        ReadingRule{"diff", "iEZbwBaqsyNTtrcupdH", "UCWxXIFSD",
             {"--normal", "--brief", "--report-identical-files", "--ed", "--rcs", "--side-by-side", "--left-column",
              "--suppress-common-lines", "--show-c-function", "--expand-tabs", "--initial-tab",
              "--suppress-blank-empty", "--new-file", "--unidirectional-new-file", "--ignore-case",
              "--ignore-tab-expansion", "--ignore-trailing-space", "--ignore-space-change", "--ignore-all-space",
              "--ignore-blank-lines", "--text", "--strip-trailing-cr", "--recursive", "--no-dereference", "--minimal",
              "--speed-large-files", "--help", "--version"},
             {"--width", "--tabsize", "--exclude", "--exclude-from", "--starting-file", "--ignore-matching-lines",
              "--label", "--from-file", "--to-file", "--show-function-line", "--horizon-lines"},
             {"--color", "--context", "--unified"}},
        ReadingRule{"cmp", "bls", "in", {"--print-bytes", "--verbose", "--quiet", "--silent", "--help", "--version"},
             {"--ignore-initial", "--bytes"}, {}, Operands::Files, 4},
        ReadingRule{"comm", "123z", "", {"--check-order", "--nocheck-order", "--total", "--zero-terminated", "--help",
                                  "--version"},
             {"--output-delimiter"}, {}, Operands::Files, 2},
        ReadingRule{"basename", "az", "s", {"--multiple", "--zero", "--help", "--version"}, {"--suffix"}, {}, Operands::Text},
        ReadingRule{"dirname", "z", "", {"--zero", "--help", "--version"}, {}, {}, Operands::Text},
        ReadingRule{"realpath", "emLPqsz", "", {"--canonicalize-existing", "--canonicalize-missing", "--logical", "--physical",
                                         "--quiet", "--strip", "--no-symlinks", "--zero", "--help", "--version"},
             {"--relative-to", "--relative-base"}},
        ReadingRule{"readlink", "femnqsvz", "", {"--canonicalize", "--canonicalize-existing", "--canonicalize-missing",
                                          "--no-newline", "--quiet", "--silent", "--verbose", "--zero", "--help",
                                          "--version"}},
        ReadingRule{"which", "a", "", {}, {}, {}, Operands::Text},
        ReadingRule{"whereis", "bmsulBMSf", "", {}, {}, {}, Operands::Text},
        ReadingRule{"whoami", "", "", {"--help", "--version"}, {}, {}, Operands::None},
        ReadingRule{"id", "agGnruzZ", "", {"--group", "--groups", "--name", "--real", "--user", "--zero", "--context",
                                    "--help", "--version"},
             {}, {}, Operands::Text, 1},
        ReadingRule{"groups", "", "", {"--help", "--version"}, {}, {}, Operands::Text},
        ReadingRule{"uname", "asnrvmpio", "", {"--all", "--kernel-name", "--nodename", "--kernel-release", "--kernel-version",
                                        "--machine", "--processor", "--hardware-platform", "--operating-system",
                                        "--help", "--version"},
             {}, {}, Operands::None},
        // A host name operand sets it.
        ReadingRule{"hostname", "AadfIis", "", {"--all-fqdns", "--alias", "--domain", "--fqdn", "--long", "--all-ip-addresses",
                                         "--ip-address", "--short", "--help", "--version"},
             {}, {}, Operands::None},
        ReadingRule{"nproc", "", "", {"--all", "--help", "--version"}, {"--ignore"}, {}, Operands::None},
        ReadingRule{"arch", "", "", {"--help", "--version"}, {}, {}, Operands::None},
        ReadingRule{"tty", "s", "", {"--silent", "--quiet", "--help", "--version"}, {}, {}, Operands::None},
        ReadingRule{"uptime", "ps", "", {"--pretty", "--since", "--help", "--version"}, {}, {}, Operands::None},
        ReadingRule{"locale", "amkcv", "", {"--all-locales", "--charmaps", "--keyword-name", "--category-name", "--verbose",
                                     "--help", "--version"},
             {}, {}, Operands::Text},
        ReadingRule{"printenv", "0", "", {"--null", "--help", "--version"}, {}, {}, Operands::Text},
        ReadingRule{"seq", "w", "sf", {"--equal-width", "--help", "--version"}, {"--separator", "--format"}, {}, Operands::Text,
             3, true},
        ReadingRule{"sleep", "", "", {"--help", "--version"}, {}, {}, Operands::Text},
        ReadingRule{"expr", "", "", {"--help", "--version"}, {}, {}, Operands::Text},
        ReadingRule{"getconf", "a", "v", {}, {}, {}, Operands::Text},
        ReadingRule{"nl", "p", "bdfhilnsvw", {"--no-renumber", "--help", "--version"},
             {"--body-numbering", "--section-delimiter", "--footer-numbering", "--header-numbering",
              "--line-increment", "--join-blank-lines", "--number-format", "--number-separator",
              "--starting-line-number", "--number-width"}},
        ReadingRule{"od", "bcdfiloxsv", "AjNSwt", {"--output-duplicates", "--traditional", "--help", "--version"},
             {"--address-radix", "--skip-bytes", "--read-bytes", "--strings", "--format", "--width", "--endian"}},
        ReadingRule{"strings", "afw", "nteTd", {"--all", "--print-file-name", "--include-all-whitespace", "--data", "--help",
                                         "--version"},
             {"--bytes", "--radix", "--encoding", "--target", "--output-separator"}, {}, Operands::Files, kUnbounded,
             true},
        ReadingRule{"md5sum", "bctwz", "", kSumFlags},
        ReadingRule{"sha1sum", "bctwz", "", kSumFlags},
        ReadingRule{"sha256sum", "bctwz", "", kSumFlags},
        ReadingRule{"shasum", "bctUp0", "a", kSumFlags, {"--algorithm"}},
        ReadingRule{"cksum", "bctwz", "al", kSumFlags, {"--algorithm", "--length"}, {"--base64", "--raw", "--untagged"}},
        ReadingRule{"md5", "qrn", "s", {}, {}, {}},
        ReadingRule{"column", "tnxJeL", "scoNRHWdl", {"--table", "--fillrows", "--json", "--help", "--version"},
             {"--separator", "--output-separator", "--table-columns", "--output-width", "--table-name"}},
        ReadingRule{"paste", "sz", "d", {"--serial", "--zero-terminated", "--help", "--version"}, {"--delimiters"}},
        ReadingRule{"join", "iz", "12aevotj", {"--ignore-case", "--check-order", "--nocheck-order", "--header",
                                        "--zero-terminated", "--help", "--version"},
             {}, {}, Operands::Files, 2},
        ReadingRule{"rev", "", "", {"--help", "--version"}},
        ReadingRule{"tree", "adlfxpsughDFqNQrtvUcCnAJ", "LIP",
             {"--noreport", "--dirsfirst", "--gitignore", "--du", "--prune", "--matchdirs", "--ignore-case", "--inodes",
              "--device", "--help", "--version"},
             {"--charset", "--filelimit", "--timefmt", "--sort"}},
        ReadingRule{"jq", "rcesnjaSCMR", "", {"--raw-output", "--compact-output", "--exit-status", "--slurp", "--null-input",
                                       "--join-output", "--ascii-output", "--sort-keys", "--color-output",
                                       "--monochrome-output", "--raw-input", "--tab", "--seq", "--stream",
                                       "--raw-output0", "--help", "--version"},
             {"--indent"}, {}, Operands::Files, kUnbounded, false, nullptr, "", {"--arg", "--argjson"}},
        ReadingRule{"yq", "rycCeM", "op", {}, {}, {}},
        ReadingRule{"less", "NSRrFXiIMmneEgGJQqswWcCdfKLu", "xzjbhyp",
             {"--LINE-NUMBERS", "--chop-long-lines", "--RAW-CONTROL-CHARS", "--quit-if-one-screen", "--no-init",
              "--ignore-case", "--IGNORE-CASE", "--help", "--version"},
             {}, {}, Operands::Files, kUnbounded, false, no_plus_operand},
        ReadingRule{"more", "dlfpcsu", "n", {"--help", "--version"}, {}, {}, Operands::Files, kUnbounded, false,
             no_plus_operand},
        ReadingRule{"man", "akfwW", "SsL", {"--apropos", "--whatis", "--all", "--where", "--path", "--help", "--version"},
             {"--sections"}, {}, Operands::Text},
        ReadingRule{"netstat", "tunlapres", "", {}, {}, {}, Operands::None},
        ReadingRule{"top", "bcHiSs1E", "dnpuUoOw", {}, {}, {}, Operands::None},
    };
    return rules;
}

// Programs with no option at all that writes or runs something: a word that expands into an
// option can only pick another way to read.
constexpr std::string_view kOptionsOnlyRead[] = {
    "ls", "dir", "cat", "grep", "egrep", "fgrep", "head", "tail", "wc", "du", "df", "stat", "diff", "cmp", "comm",
    "md5sum", "sha1sum", "sha256sum", "shasum", "cksum", "nl", "od", "strings", "readlink", "realpath", "cut",
    "paste", "column", "rev", "basename", "dirname", "jq"};

// Options whose values name files the program reads.
constexpr std::string_view kReadValueOptions[] = {"-f", "--file", "--exclude-from", "--from-file", "--to-file",
                                                  "--files0-from", "--reference"};

// Pairs a rule with the option spec derived from it, so that judging a command needs one lookup
// and doesn't build the spec again. It must be default constructible, because the map's operator[]
// creates an empty entry before the assignment fills it.
struct ReadProgram {
    // Not owned: points into the static vector of read_rules. It is null only until the map entry
    // has been assigned.
    const ReadingRule* rule = nullptr;
    OptionSpec spec;
};

const std::unordered_map<std::string_view, ReadProgram>& read_programs() {
    // The lambda runs once, on the first call, and the finished map is const from then on.
    // Initialization of a local static is thread-safe, so concurrent first calls build it only
    // once.
    static const std::unordered_map<std::string_view, ReadProgram> map = [] {
        std::unordered_map<std::string_view, ReadProgram> m;
        // The reference matters, since the address of r is stored below. Looping by value would
        // store the address of a copy that dies at the end of each pass.
        for (const auto& r : read_rules()) {
            OptionSpec spec = option_spec(r);
            // The same list goes into every spec, whichever program the rule describes. It is set
            // here because it isn't part of the rule table.
            spec.read_values = kReadValueOptions;
            // Keyed by name, so a second rule with the same name would replace the first one's
            // entry.
            m[r.name] = ReadProgram{&r, spec};
        }
        return m;
    }();
    return map;
}

// Judges a command in two passes. The first parses the words against the rule and refuses the
// command as a whole if anything about its shape doesn't fit; only then does the second pass look
// at what its options and operands read. Nothing is added to the judgement before the first pass
// has succeeded.
void judge_read_rule(std::string_view name, Words args, CommandJudgement& j) {
    // at() throws for a name without a rule, so this judge may be registered only under names from
    // read_rules, as add_reading_programs does.
    const ReadProgram& program = read_programs().at(name);
    const ReadingRule& rule = *program.rule;
    ParsedArgs parsed = parse_options(program.spec, args);
    // Two limits apply. The count must not exceed the rule's maximum, so id with two names fails
    // because 2 is more than 1. Where the kind is None a single operand is already too many, which
    // is how hostname newname is refused, whatever maximum the rule has.
    bool operands_fit = parsed.operands.size() <= rule.max_operands &&
                        (rule.operands != Operands::None || parsed.operands.empty());
    // An operand the parser is uncertain about is accepted only for the programs in
    // kOptionsOnlyRead. For others, such as date or rg, it makes the command Unknown. Adding an
    // option that writes to one of the listed programs' rules would break the ground for this
    // exception.
    bool uncertain_ok = !parsed.uncertain_operand || in(kOptionsOnlyRead, name);
    // Text operands are read as they are: a glob would hand the program file names instead.
    bool text_ok = rule.operands != Operands::Text ||
                   std::none_of(parsed.operands.begin(), parsed.operands.end(), [](const ShellWord* w) {
                       // One glob or brace part anywhere in an operand is enough to fail. So
                       // basename *.txt is refused, while for a program with file operands, such
                       // as cat, the same pattern passes this test.
                       return std::any_of(w->parts.begin(), w->parts.end(),
                                          [](const WordPart& p) { return p.glob || p.brace; });
                   });
    // The rule's own check comes last: it is called only if the rule has one and the general tests
    // have passed, so it can count on a successful parse and a fitting number of operands.
    if (!parsed.ok || !operands_fit || !uncertain_ok || !text_ok || (rule.check && !rule.check(parsed))) {
        return raise(j, Conduct::Unknown);
    }
    // Takes the original words rather than the parsed result. The last argument is true only for
    // rules whose operands are files; for Text and None it is false, so that words such as the
    // sets given to tr aren't taken for file names.
    judge_reading_options(program.spec, args, j, rule.operands == Operands::Files);
}

// ---- programs whose words are only text ----------------------------------------------------

// They print, compare or look up what they are given, and no option of theirs writes a file
// or runs a program.
constexpr std::string_view kTextReaders[] = {
    "echo", "true", "false", ":", "sleep", "yes", "expr", "ps", "pgrep", "pidof", "pstree", "free", "vmstat",
    "lscpu", "lsusb", "lspci", "lsblk", "findmnt", "who", "w", "users", "ss", "type", "hash", "help", "jobs",
    "wait", "shift", "exit", "return", "break", "continue", "getopts", "times", "umask", "ulimit", "unset",
    "set", "shopt", "lsof", "notify-send", "clear", "tput", "logname", "lsns", "lsipc",
    "lslocks", "lsmem", "iostat", "mpstat", "whatis", "apropos", "popd", "dirs", "cal", "ncal",
    "numfmt", "factor", "tldr", "fc-list", "lsmod"};

// Deliberately empty: the judgement stays as the caller passed it. Listing a program in
// kTextReaders therefore accepts it with any options and words, so one with an option that writes
// or runs something needs a ReadingRule or a judge of its own instead.
void judge_text_reader(std::string_view, Words, CommandJudgement&) {}

// Assignments for the commands that follow; values are text.
void judge_declaration(std::string_view, Words args, CommandJudgement& j) {
    // Only the names being set are recorded, one for each word that isn't an option. One unclear
    // word makes the whole command Unknown, though names found before it stay in the judgement.
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        if (prefix.starts_with('-') || prefix.starts_with('+')) continue;  // -x, -a, +x …
        // The name ends at the first of =, [ or +, which covers plain, array and appending
        // assignments. PATH+=:/opt gives PATH, a[1]=x gives a, and a bare FOO has no end mark, so
        // substr takes all of it.
        std::size_t end = prefix.find_first_of("=[+");
        // Without an end mark the rest of the name comes from an expansion, as in export $X, and
        // the variable being set can't be known. An expansion after the mark, as in FOO=$BAR, is
        // fine, because the name is already complete.
        if (end == std::string::npos && !w.literal) return raise(j, Conduct::Unknown);
        std::string name = prefix.substr(0, end);
        // A word that starts with an end mark, such as =x, has an empty name and is skipped.
        if (!name.empty()) j.set_variables.push_back(std::move(name));
    }
}

// read and mapfile store what they read on standard input in variables.
void judge_read_builtin(std::string_view, Words args, CommandJudgement& j) {
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        // Any expansion is refused, in options as well as in names, since it could supply the name
        // of the variable that gets written.
        if (!w.literal) return raise(j, Conduct::Unknown);
        // Every word without a leading dash is recorded, without working out which ones are option
        // values. That way the array in read -a arr is caught as well as plain names, and read -n
        // 1 x records both 1 and x.
        if (!prefix.starts_with('-')) j.set_variables.push_back(prefix);
    }
}

// cd and pushd move the line's later commands; with no folder, the home folder.
void judge_change_directory(std::string_view, Words args, CommandJudgement& j) {
    std::size_t k = 0;
    // Skips leading options made up only of the listed characters. The size test keeps a lone dash
    // out, because it names the previous folder and is handled below. In cd -P -- -x, k passes -P,
    // then --, and stops at -x, which is the folder although it starts with a dash.
    while (k < args.size() && args[k].literal && args[k].text.size() > 1 && args[k].text[0] == '-' &&
           args[k].text.find_first_not_of("-LPe@") == std::string::npos) {
        // The double dash also fits the character set, so it has to be caught here; otherwise the
        // loop would go on and take a folder named -L for an option.
        if (args[k].text == "--") {
            ++k;
            break;
        }
        ++k;
    }
    // Reached by a bare cd, and also by cd -P or cd --, where only options were given. HOME is
    // passed as a dynamic word because its value isn't known here.
    if (k >= args.size()) return add_path(j, Access::Cwd, dynamic_word("HOME"));
    // Exactly one word may remain. An option outside the set stops the loop early, so cd -x dir
    // leaves two words and ends here as well.
    if (k + 1 != args.size()) return raise(j, Conduct::Unknown);
    // A lone dash stands for the folder held in OLDPWD, so it must be handled before the word is
    // added as an ordinary path.
    if (is_word(args[k], "-")) return add_path(j, Access::Cwd, dynamic_word("OLDPWD"));
    add_path(j, Access::Cwd, args[k]);
}

// printf -v stores text in a variable, where escapes can build code for a later expansion.
void judge_printf(std::string_view, Words args, CommandJudgement& j) {
    // Looking at the first word is enough, since -v after the format is an ordinary argument.
    // Matching the prefix covers both -v name and -vname. The empty test must come first, because
    // args[0] is read right after it.
    if (!args.empty() && (literal_prefix(args[0]).starts_with("-v") || could_be_option(args[0]))) {
        raise(j, Conduct::Unknown);
    }
}

// test -v and -R, and arithmetic, evaluate array subscripts, which run substitutions inside
// them: text that holds one is not only read.
bool evaluates_code(const ShellWord& w) {
    // A plain text search, which doesn't parse the substitution. It also matches arithmetic such
    // as $((1+2)), because that starts with the same two characters.
    return w.text.find("$(") != std::string::npos || w.text.find('`') != std::string::npos;
}

void judge_test(std::string_view, Words args, CommandJudgement& j) {
    for (const auto& w : args) {
        // -v and -R are refused wherever they stand, whatever follows them. Otherwise a literal
        // word must hold both a bracket and a substitution: 'a[$(id)]' is refused, because quoting
        // only delays its evaluation, while a[0] passes.
        if (is_word(w, "-v") || is_word(w, "-R") || (w.literal && w.text.find('[') != std::string::npos && evaluates_code(w))) {
            return raise(j, Conduct::Unknown);
        }
    }
}

void judge_arithmetic(std::string_view, Words args, CommandJudgement& j) {
    for (const auto& w : args) {
        // Stricter than judge_test, because every word here is evaluated as arithmetic. A
        // substitution is enough by itself, literal or not, and so is a bracket in a literal word:
        // let 'a[i]=1' is refused though it holds no substitution, since the value of i is
        // evaluated in turn.
        if (evaluates_code(w) || (w.literal && w.text.find('[') != std::string::npos)) return raise(j, Conduct::Unknown);
    }
}

// Compound-command heads: their words only expand.
void judge_compound_head(std::string_view, Words, CommandJudgement&) {}

// A trap's action runs later as shell text.
void judge_trap(std::string_view, Words args, CommandJudgement& j) {
    // With no words, or with -l or -p first, trap only lists signals or the actions already set,
    // so there is nothing to judge.
    if (args.empty() || is_word(args[0], "-l") || is_word(args[0], "-p")) return;
    std::size_t k = is_word(args[0], "--") ? 1 : 0;
    if (k >= args.size()) return;
    // An action that contains an expansion isn't known as text, so it can't be handed on as a
    // script.
    if (!args[k].literal) return raise(j, Conduct::Unknown);
    // An empty action ignores the signal and a dash restores its default, so neither has text to
    // run. For trap 'rm x' EXIT the script rm x is queued; the signal names after it aren't looked
    // at.
    if (!args[k].text.empty() && args[k].text != "-") j.scripts.push_back(args[k].text);
}

}  // namespace

// Registers the judges by assignment, so a name that is already in the table gets the later judge.
// The order of the loops therefore matters wherever two lists share a name, and so does the order
// of this call among others that fill the same table.
void add_reading_programs(JudgeTable& table) {
    // These names come from the same list that read_programs is keyed by, which is what lets
    // judge_read_rule use at() without a test. The option specs aren't built here but when the
    // first such command is judged.
    for (const auto& r : read_rules()) table[r.name] = judge_read_rule;
    for (auto name : kTextReaders) table[name] = judge_text_reader;
    for (auto name : {"export", "declare", "typeset", "local", "readonly"}) table[name] = judge_declaration;
    for (auto name : {"read", "mapfile", "readarray"}) table[name] = judge_read_builtin;
    for (auto name : {"cd", "pushd"}) table[name] = judge_change_directory;
    // The bracket forms are registered as command names, so judge_test receives their words just
    // as it does those of test. A closing bracket among them matches none of its tests.
    for (auto name : {"test", "[", "[["}) table[name] = judge_test;
    for (auto name : {"let", "(("}) table[name] = judge_arithmetic;
    for (auto name : {"for", "case", "select"}) table[name] = judge_compound_head;
    table["printf"] = judge_printf;
    table["trap"] = judge_trap;
}

}  // namespace vek::shell::rules
