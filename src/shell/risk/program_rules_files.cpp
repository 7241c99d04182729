// Programs that create, change, move and delete files: which of their words are the files
// they write, and how.
#include <algorithm>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

using Operands = std::vector<const ShellWord*>;

// Returns nothing, so a judge can say return unknown(j) and end its work in one statement.
void unknown(CommandJudgement& j) { raise(j, Conduct::Unknown); }

// The options' parse, or nothing when an option is unknown or an operand could become one:
// for a program that writes, an option made up at run time could write anywhere.
std::optional<ParsedArgs> strict_parse(const OptionSpec& spec, Words args, CommandJudgement& j) {
    // Unknown is raised here, before the empty result goes back, so a caller that gets nothing can
    // simply return. judge_csplit, judge_patch and judge_mktemp report it again because they test
    // the parse and the operand count in one condition.
    ParsedArgs parsed = parse_options(spec, args);
    if (!parsed.ok || parsed.uncertain_operand) {
        unknown(j);
        return std::nullopt;
    }
    return parsed;
}

// Walks the parsed options in order and adds a path for each one that is in the given names and
// carries a value. A repeated option adds one path per occurrence: touch -r a -r b f gives two
// reads.
void add_values(CommandJudgement& j, const ParsedArgs& parsed, Names options, Access access) {
    for (const auto& o : parsed.options) {
        if (o.value && in(options, o.name)) add_path(j, access, *o.value);
    }
}

void add_all(CommandJudgement& j, const Operands& operands, Access access) {
    for (const auto* w : operands) add_path(j, access, *w);
}

// ---- copy, move, link, install -----------------------------------------------------------------

constexpr std::string_view kTargetOptions[] = {"-t", "--target-directory"};
constexpr std::string_view kNoTargetOptions[] = {"-T", "--no-target-directory"};

// SOURCE… DEST, or -t DIR SOURCE…: the destination is written, the sources read (moved ones
// written too). ln with one operand links into the working directory.
void judge_transfer(CommandJudgement& j, const ParsedArgs& parsed, Access source_access, bool one_operand_ok) {
    // Both spellings are gathered into one list, so that -t x --target-directory=y counts as two
    // targets. Two targets, or a target together with -T, is a contradiction the GNU tools refuse,
    // and the answer is Unknown instead of a guess at the destination.
    std::vector<const ShellWord*> targets = parsed.values("-t");
    for (const auto* v : parsed.values("--target-directory")) targets.push_back(v);
    if (targets.size() > 1 || (!targets.empty() && parsed.has_any(kNoTargetOptions))) return unknown(j);
    const Operands& ops = parsed.operands;
    // With the target named by an option, the operands are sources down to the last one, and one
    // of them is enough. cp -t out a b reads a and b and writes out; the rule further down would
    // have taken b for the destination.
    if (!targets.empty()) {
        if (ops.empty()) return unknown(j);
        add_all(j, ops, source_access);
        return add_path(j, Access::Write, *targets.front());
    }
    // ln -s ../lib/x makes ./x, so the folder written is the working one. cp, mv and install pass
    // false here and fall through to the check for two operands.
    if (ops.size() == 1 && one_operand_ok) {
        add_path(j, source_access, *ops.front());
        return add_path(j, Access::Write, literal_word("."));
    }
    if (ops.size() < 2) return unknown(j);
    // The last operand is the destination and is left out of the loop. For mv a b dir there are
    // three operands: k takes 0 and 1, so a and b get source_access, and dir is written after the
    // loop.
    for (std::size_t k = 0; k + 1 < ops.size(); ++k) add_path(j, source_access, *ops[k]);
    add_path(j, Access::Write, *ops.back());
}

// The long options cp may carry without a value. The lists act as an allow list: an option found
// in none of them makes strict_parse give up, so a new cp option has to be entered here, under the
// right kind, before commands using it can be judged.
constexpr std::string_view kCpLongFlags[] = {
    "--archive", "--attributes-only", "--force", "--interactive", "--link", "--dereference", "--no-dereference",
    "--no-clobber", "--parents", "--recursive", "--remove-destination", "--strip-trailing-slashes",
    "--symbolic-link", "--no-target-directory", "--one-file-system", "--verbose", "--keep-directory-symlink",
    "--copy-contents", "--debug", "--help", "--version"};
constexpr std::string_view kCpLongValued[] = {"--target-directory", "--suffix", "--no-preserve", "--sparse"};
// These take a value only when it is attached with "=". In cp --backup a b both a and b are
// operands; listed as valued, --backup would swallow a, leave one operand, and judge_transfer
// would answer Unknown.
constexpr std::string_view kCpLongOptional[] = {"--backup", "--preserve", "--reflink", "--update", "--context"};

void judge_cp(std::string_view, Words args, CommandJudgement& j) {
    // S and t are the short options that take a value, the suffix and the target folder. The spec
    // is static, so it is built at the first call and shared by later ones.
    static const OptionSpec spec{"aAbdfHiLlnPpRrsTuvxZ", "St", "", kCpLongFlags, kCpLongValued, kCpLongOptional};
    if (auto parsed = strict_parse(spec, args, j)) judge_transfer(j, *parsed, Access::Read, false);
}

constexpr std::string_view kMvLongFlags[] = {"--force", "--interactive", "--no-clobber", "--no-copy",
                                             "--strip-trailing-slashes", "--no-target-directory", "--verbose",
                                             "--exchange", "--debug", "--help", "--version"};
constexpr std::string_view kMvLongValued[] = {"--target-directory", "--suffix"};
constexpr std::string_view kMvLongOptional[] = {"--backup", "--update", "--context"};

void judge_mv(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"bfinTuvZ", "St", "", kMvLongFlags, kMvLongValued, kMvLongOptional};
    // A moved file disappears from its old place, so the sources are judged as written as well: mv
    // a b writes a and b.
    if (auto parsed = strict_parse(spec, args, j)) judge_transfer(j, *parsed, Access::Write, false);
}

constexpr std::string_view kLnLongFlags[] = {"--directory", "--force", "--interactive", "--logical",
                                             "--no-dereference", "--physical", "--relative", "--symbolic",
                                             "--no-target-directory", "--verbose", "--help", "--version"};
constexpr std::string_view kLnLongValued[] = {"--target-directory", "--suffix"};
constexpr std::string_view kLnLongOptional[] = {"--backup"};

void judge_ln(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"bdFfinLPrsTv", "St", "", kLnLongFlags, kLnLongValued, kLnLongOptional};
    // Linking leaves the source as it is, hence Read; only the place of the link is written. The
    // last argument allows the form with one operand.
    if (auto parsed = strict_parse(spec, args, j)) judge_transfer(j, *parsed, Access::Read, true);
}

constexpr std::string_view kInstallLongFlags[] = {"--compare", "--directory", "--preserve-timestamps", "--strip",
                                                  "--no-target-directory", "--verbose", "--preserve-context",
                                                  "--debug", "--help", "--version"};
constexpr std::string_view kInstallLongValued[] = {"--group", "--mode", "--owner", "--suffix", "--target-directory",
                                                   "--strip-program"};
constexpr std::string_view kInstallLongOptional[] = {"--backup", "--context"};
constexpr std::string_view kDirectoryOptions[] = {"-d", "--directory"};

void judge_install(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"bcCdDpsTvZ", "gmoSt", "", kInstallLongFlags, kInstallLongValued,
                                 kInstallLongOptional};
    auto parsed = strict_parse(spec, args, j);
    if (!parsed) return;
    // The value is a program that install starts on the installed files. The conduct is raised
    // ahead of the paths, so it is kept whichever of the two forms below applies.
    if (parsed->has("--strip-program")) raise(j, Conduct::RunsCode);
    // With -d the operands are folders to create and there is no source among them. install -d a b
    // writes both a and b; judge_transfer would have called a merely read.
    if (parsed->has_any(kDirectoryOptions)) {
        if (parsed->operands.empty()) return unknown(j);
        return add_all(j, parsed->operands, Access::Write);
    }
    judge_transfer(j, *parsed, Access::Read, false);
}

// ---- delete --------------------------------------------------------------------------------------

constexpr std::string_view kRmLongFlags[] = {"--force", "--recursive", "--dir", "--verbose", "--one-file-system",
                                             "--no-preserve-root", "--help", "--version"};
constexpr std::string_view kRmLongOptional[] = {"--interactive", "--preserve-root"};
constexpr std::string_view kRecursiveOptions[] = {"-r", "-R", "--recursive"};
constexpr std::string_view kForceOptions[] = {"-f", "--force"};

void judge_rm(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"fiIrRdv", "", "", kRmLongFlags, {}, kRmLongOptional};
    auto parsed = strict_parse(spec, args, j);
    if (!parsed) return;
    // A bare rm is a usage error and judged Unknown. Once an option is present, a missing operand
    // is accepted and no path is added, as with rm -f, which does nothing when given no names.
    if (parsed->operands.empty() && !parsed->has_any(kForceOptions) && parsed->options.empty()) return unknown(j);
    // Recursion decides how far the deletion reaches: rm -rf build is DeleteTree on build, while
    // rm -f a.o is a plain Write on that one name.
    add_all(j, parsed->operands, parsed->has_any(kRecursiveOptions) ? Access::DeleteTree : Access::Write);
}

// Programs whose every operand is a file or folder they create, change or remove.
struct OperandWriter {
    // Serves twice: as the key under which add_file_programs enters the program, and as the key by
    // which judge_operand_writer finds this row again.
    std::string_view name;
    OptionSpec spec;
    Names read_values = {};  // options naming a file they read (touch -r)
};

constexpr std::string_view kHelp[] = {"--help", "--version"};
constexpr std::string_view kRmdirLongFlags[] = {"--parents", "--ignore-fail-on-non-empty", "--verbose", "--help",
                                                "--version"};
constexpr std::string_view kMkdirLongFlags[] = {"--parents", "--verbose", "--help", "--version"};
constexpr std::string_view kModeValued[] = {"--mode"};
constexpr std::string_view kContextOptional[] = {"--context"};
constexpr std::string_view kTouchLongFlags[] = {"--no-create", "--no-dereference", "--help", "--version"};
constexpr std::string_view kTouchLongValued[] = {"--date", "--reference", "--time"};
// touch and truncate share this pair, since in both the option names a file whose times or size
// are copied and which is not itself changed.
constexpr std::string_view kReferenceOptions[] = {"-r", "--reference"};
constexpr std::string_view kTruncateLongFlags[] = {"--no-create", "--io-blocks", "--help", "--version"};
constexpr std::string_view kTruncateLongValued[] = {"--reference", "--size"};
constexpr std::string_view kTeeLongFlags[] = {"--append", "--ignore-interrupts", "--help", "--version"};
constexpr std::string_view kTeeLongOptional[] = {"--output-error"};
constexpr std::string_view kShredLongFlags[] = {"--force", "--remove", "--verbose", "--exact", "--zero", "--help",
                                                "--version"};
constexpr std::string_view kShredLongValued[] = {"--iterations", "--random-source", "--size"};
constexpr std::string_view kShredLongOptional[] = {"--remove"};
// shred takes its random bytes from this file, so it is read while the operands are overwritten.
constexpr std::string_view kRandomSource[] = {"--random-source"};

// One row per program. A row added here is registered by add_file_programs and found by
// judge_operand_writer with no further code, as long as the program really writes its operands. A
// row that gives no read_values gets an empty list, and add_values then adds nothing for it.
const std::vector<OperandWriter>& operand_writers() {
    static const std::vector<OperandWriter> writers = {
        {"rmdir", OptionSpec{"pv", "", "", kRmdirLongFlags}},
        {"mkdir", OptionSpec{"pvZ", "m", "", kMkdirLongFlags, kModeValued, kContextOptional}},
        {"touch", OptionSpec{"acfhm", "drt", "", kTouchLongFlags, kTouchLongValued}, kReferenceOptions},
        {"truncate", OptionSpec{"co", "rs", "", kTruncateLongFlags, kTruncateLongValued}, kReferenceOptions},
        {"tee", OptionSpec{"aip", "", "", kTeeLongFlags, {}, kTeeLongOptional}},
        {"shred", OptionSpec{"fuvxz", "ns", "", kShredLongFlags, kShredLongValued, kShredLongOptional},
         kRandomSource},
        {"unlink", OptionSpec{"", "", "", kHelp}},
    };
    return writers;
}

void judge_operand_writer(std::string_view name, Words args, CommandJudgement& j) {
    const auto& writers = operand_writers();
    auto it = std::find_if(writers.begin(), writers.end(), [&](const OperandWriter& w) { return w.name == name; });
    // The lookup result is used without a test for the end, so the name has to be one of the rows.
    // That holds as long as this judge is entered in the table for names taken from
    // operand_writers() and for no others.
    auto parsed = strict_parse(it->spec, args, j);
    if (!parsed) return;
    add_values(j, *parsed, it->read_values, Access::Read);
    // tee without operands just copies its input to standard output, so it is the one program here
    // for which an empty list is valid. For the others it is a usage error.
    if (parsed->operands.empty() && name != "tee") return unknown(j);
    for (const auto* w : parsed->operands) {
        if (!is_word(*w, "-")) add_path(j, Access::Write, *w);
    }
}

// ---- permissions and owners ------------------------------------------------------------------

// chmod takes modes such as "-w" or "-rx" that look like options.
bool is_symbolic_mode(const ShellWord& w) {
    // The search starts at index 1, after the dash. "-rx" has nothing outside the set and is a
    // mode; "-R" has the letter R outside it and stays an option; a lone "-" is too short. A word
    // that is not literal is never taken as a mode and goes on to strict_parse.
    return w.literal && w.text.size() > 1 && w.text[0] == '-' &&
           w.text.find_first_not_of("rwxXst", 1) == std::string::npos;
}

constexpr std::string_view kChmodLongFlags[] = {"--changes", "--silent", "--quiet", "--verbose", "--recursive",
                                                "--no-preserve-root", "--preserve-root", "--help", "--version"};
constexpr std::string_view kChownLongFlags[] = {"--changes", "--silent", "--quiet", "--verbose", "--dereference",
                                                "--no-dereference", "--recursive", "--no-preserve-root",
                                                "--preserve-root", "--help", "--version"};
constexpr std::string_view kReferenceValued[] = {"--reference"};
constexpr std::string_view kChownLongValued[] = {"--reference", "--from"};

// MODE|OWNER FILE…, or --reference=RFILE FILE…: the files' metadata is written.
void judge_metadata(std::string_view name, Words args, CommandJudgement& j) {
    static const OptionSpec chmod_spec{"cfvR", "", "", kChmodLongFlags, kReferenceValued};
    static const OptionSpec chown_spec{"cfvhRHLP", "", "", kChownLongFlags, kChownLongValued};
    // The option parser would reject "-w" as an unknown option, so mode words are sorted out first
    // and the remaining ones are copied to a list of their own. The parsed operands are pointers
    // to words, so this vector has to outlive parsed and must not grow after the parse.
    std::vector<ShellWord> words;
    std::vector<ShellWord> modes;
    for (const auto& w : args) {
        if (name == "chmod" && is_symbolic_mode(w)) {
            modes.push_back(w);
        } else {
            words.push_back(w);
        }
    }
    // chown and chgrp share the second spec; only chmod has one to itself.
    auto parsed = strict_parse(name == "chmod" ? chmod_spec : chown_spec, words, j);
    if (!parsed) return;
    // The condition reads as (reference or modes) ? 0 : 1. chmod 644 a has the operands 644 and a,
    // so files start at 1. chmod -w a has its mode in modes and only a as operand, so they start
    // at 0, as they do with --reference, which replaces the mode or owner.
    std::size_t first_file = parsed->has("--reference") || !modes.empty() ? 0 : 1;
    add_values(j, *parsed, kReferenceValued, Access::Read);
    // No file is left after the mode or owner. chmod 644 gives 1 <= 1 and chmod -w gives 0 <= 0,
    // and both are usage errors.
    if (parsed->operands.size() <= first_file) return unknown(j);
    for (std::size_t k = first_file; k < parsed->operands.size(); ++k) add_path(j, Access::Write, *parsed->operands[k]);
}

// ---- sort, uniq, split, dd, patch, mktemp -------------------------------------------------------

constexpr std::string_view kSortLongFlags[] = {
    "--ignore-leading-blanks", "--dictionary-order", "--ignore-case", "--general-numeric-sort",
    "--ignore-nonprinting", "--month-sort", "--human-numeric-sort", "--numeric-sort", "--random-sort", "--reverse",
    "--version-sort", "--merge", "--stable", "--unique", "--zero-terminated", "--debug", "--help", "--version"};
constexpr std::string_view kSortLongValued[] = {"--key", "--field-separator", "--buffer-size", "--parallel", "--sort",
                                                "--output", "--temporary-directory", "--compress-program",
                                                "--random-source", "--files0-from", "--batch-size"};
constexpr std::string_view kSortLongOptional[] = {"--check"};
// The temporary folder counts as written too, because sort puts its intermediate files there when
// the input does not fit in memory.
constexpr std::string_view kSortWrites[] = {"-o", "--output", "-T", "--temporary-directory"};
constexpr std::string_view kSortReads[] = {"--random-source", "--files0-from"};

void judge_sort(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"bdfgiMhnRrVcCmsuz", "ktSoT", "", kSortLongFlags, kSortLongValued,
                                 kSortLongOptional};
    auto parsed = strict_parse(spec, args, j);
    if (!parsed) return;
    // sort starts this program to pack and unpack its temporary files. The other options and
    // operands are still judged afterwards, so the paths are recorded along with the conduct.
    if (parsed->has("--compress-program")) raise(j, Conduct::RunsCode);
    add_values(j, *parsed, kSortWrites, Access::Write);
    add_values(j, *parsed, kSortReads, Access::Read);
    for (const auto* w : parsed->operands) {
        if (!is_word(*w, "-")) add_path(j, Access::Read, *w);
    }
}

constexpr std::string_view kUniqLongFlags[] = {"--count", "--repeated", "--unique", "--ignore-case",
                                               "--zero-terminated", "--help", "--version"};
constexpr std::string_view kUniqLongValued[] = {"--skip-fields", "--skip-chars", "--check-chars"};
constexpr std::string_view kUniqLongOptional[] = {"--all-repeated", "--group"};

// uniq [INPUT [OUTPUT]]
void judge_uniq(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"cdDuiz", "fsw", "", kUniqLongFlags, kUniqLongValued, kUniqLongOptional, {}, true};
    auto parsed = strict_parse(spec, args, j);
    if (!parsed) return;
    const Operands& ops = parsed->operands;
    if (ops.size() > 2) return unknown(j);
    // A lone "-" is standard input, which adds no path. The second operand is different: it names
    // the output and is added as it stands.
    if (!ops.empty() && !is_word(*ops[0], "-")) add_path(j, Access::Read, *ops[0]);
    if (ops.size() == 2) add_path(j, Access::Write, *ops[1]);
}

constexpr std::string_view kSplitLongFlags[] = {"--elide-empty-files", "--unbuffered", "--verbose", "--help",
                                                "--version"};
constexpr std::string_view kSplitLongValued[] = {"--suffix-length", "--additional-suffix", "--bytes", "--line-bytes",
                                                 "--lines", "--number", "--separator", "--filter"};
constexpr std::string_view kSplitLongOptional[] = {"--numeric-suffixes", "--hex-suffixes"};

// split [INPUT [PREFIX]]: pieces named PREFIX… (x… in the working directory by default).
void judge_split(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"dxeu", "abClnt", "", kSplitLongFlags, kSplitLongValued, kSplitLongOptional};
    auto parsed = strict_parse(spec, args, j);
    if (!parsed) return;
    // With --filter, split hands each piece to a shell command instead of writing it to a file
    // itself.
    if (parsed->has("--filter")) raise(j, Conduct::RunsCode);
    const Operands& ops = parsed->operands;
    if (ops.size() > 2) return unknown(j);
    if (!ops.empty() && !is_word(*ops[0], "-")) add_path(j, Access::Read, *ops[0]);
    // The prefix stands for the pieces made from it. split big out/part- creates out/part-aa,
    // out/part-ab and so on, and the word judged is out/part-, which lies in the same folder. With
    // fewer than two operands the prefix is x.
    add_path(j, Access::Write, ops.size() == 2 ? *ops[1] : literal_word("x"));
}

constexpr std::string_view kCsplitLongFlags[] = {"--keep-files", "--suppress-matched", "--quiet", "--silent",
                                                 "--elide-empty-files", "--help", "--version"};
constexpr std::string_view kCsplitLongValued[] = {"--suffix-format", "--prefix", "--digits"};

// csplit FILE PATTERN…: pieces named PREFIX… (xx… by default).
void judge_csplit(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"ksz", "bfn", "", kCsplitLongFlags, kCsplitLongValued};
    auto parsed = strict_parse(spec, args, j);
    // Needs the file and at least one pattern, so a single operand is as unusable as a failed
    // parse.
    if (!parsed || parsed->operands.size() < 2) return unknown(j);
    if (!is_word(*parsed->operands[0], "-")) add_path(j, Access::Read, *parsed->operands[0]);
    std::vector<const ShellWord*> prefix = parsed->values("-f");
    for (const auto* v : parsed->values("--prefix")) prefix.push_back(v);
    // Of several -f options the last one counts, hence back(). As in judge_split, the prefix is
    // judged in place of the pieces.
    add_path(j, Access::Write, prefix.empty() ? literal_word("xx") : *prefix.back());
}

constexpr std::string_view kDdReadKeys[] = {"if"};
// Keys whose values are sizes, counts or keywords and never name a file, so they add nothing to
// the judgement. A key found neither here nor among the read keys, other than of, ends in Unknown.
constexpr std::string_view kDdTextKeys[] = {"bs", "cbs", "conv", "count", "ibs", "iflag", "obs", "oflag", "seek",
                                            "skip", "status", "iseek", "oseek"};

// dd KEY=VALUE…: if= is read, of= written; without of= the data goes to standard output.
void judge_dd(std::string_view, Words args, CommandJudgement& j) {
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        // Has to come before the search for "=", since these two words have none and would
        // otherwise be judged Unknown.
        if (w.literal && (w.text == "--help" || w.text == "--version")) continue;
        // The key must be known up to its "=", while the value may be made at run time. For
        // of=out.img the "=" is at index 2, the key is the first 2 characters, and the path is the
        // word from index 3, out.img. A word that shows no "=" could turn into an of=, so it ends
        // in Unknown.
        std::size_t eq = prefix.find('=');
        if (eq == std::string::npos) return unknown(j);
        std::string key = prefix.substr(0, eq);
        if (key == "of") {
            add_path(j, Access::Write, word_suffix(w, eq + 1));
        } else if (in(kDdReadKeys, key)) {
            add_path(j, Access::Read, word_suffix(w, eq + 1));
        } else if (!in(kDdTextKeys, key)) {
            return unknown(j);
        }
    }
}

constexpr std::string_view kPatchLongFlags[] = {
    "--context", "--ed", "--normal", "--unified", "--forward", "--reverse", "--silent", "--quiet", "--batch",
    "--force", "--dry-run", "--verbose", "--backup", "--remove-empty-files", "--posix", "--binary",
    "--ignore-whitespace", "--no-backup-if-mismatch", "--backup-if-mismatch", "--set-time", "--set-utc",
    "--help", "--version"};
constexpr std::string_view kPatchLongValued[] = {"--input", "--output", "--directory", "--strip", "--reject-file",
                                                 "--prefix", "--suffix", "--basename-prefix", "--fuzz",
                                                 "--version-control", "--define", "--reject-format", "--merge",
                                                 "--quoting-style", "--get", "--read-only"};
constexpr std::string_view kPatchWrites[] = {"-o", "--output", "-r", "--reject-file"};
constexpr std::string_view kPatchInput[] = {"-i", "--input"};
constexpr std::string_view kPatchDirectory[] = {"-d", "--directory"};
constexpr std::string_view kDryRun[] = {"--dry-run"};

// patch writes the files its patch names, below its folder (it refuses names with "..",
// and absolute ones): that folder is written.
void judge_patch(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"bceEflnNRstTuvZ", "BdDFgioprVxYz", "", kPatchLongFlags, kPatchLongValued};
    auto parsed = strict_parse(spec, args, j);
    if (!parsed || parsed->operands.size() > 2) return unknown(j);
    add_values(j, *parsed, kPatchInput, Access::Read);
    // The second operand is the patch file, another way to give what -i names. It is read even in
    // a dry run, which is why both reads are added before the dry run returns.
    if (parsed->operands.size() == 2) add_path(j, Access::Read, *parsed->operands[1]);
    if (parsed->has_any(kDryRun)) return;
    add_values(j, *parsed, kPatchWrites, Access::Write);
    // A first operand names the one file to patch, so the patch's own file names no longer choose
    // the target and the folder rule below is not reached.
    if (!parsed->operands.empty()) return add_path(j, Access::Write, *parsed->operands[0]);
    std::vector<const ShellWord*> dirs = parsed->values("-d");
    for (const auto* v : parsed->values("--directory")) dirs.push_back(v);
    if (!dirs.empty()) {
        // patch changes to this folder before it works, so the folder is recorded both as a place
        // something runs in and as written.
        add_path(j, Access::RunIn, *dirs.back());
        return add_path(j, Access::Write, *dirs.back());
    }
    add_path(j, Access::Write, literal_word("."));
}

constexpr std::string_view kMktempLongFlags[] = {"--directory", "--dry-run", "--quiet", "--help", "--version"};
constexpr std::string_view kMktempLongValued[] = {"--suffix"};
constexpr std::string_view kMktempLongOptional[] = {"--tmpdir"};
constexpr std::string_view kMktempDryRun[] = {"-u", "--dry-run"};
constexpr std::string_view kMktempInTmp[] = {"-t", "-p", "--tmpdir"};

// mktemp creates a file or folder from its template: in -p DIR, in $TMPDIR (or /tmp), or as
// the template names it.
void judge_mktemp(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"dqtu", "p", "", kMktempLongFlags, kMktempLongValued, kMktempLongOptional};
    auto parsed = strict_parse(spec, args, j);
    if (!parsed || parsed->operands.size() > 1) return unknown(j);
    // A dry run prints a name and leaves no file behind, so there is nothing to add.
    if (parsed->has_any(kMktempDryRun)) return;
    std::vector<const ShellWord*> dirs = parsed->values("-p");
    for (const auto* v : parsed->values("--tmpdir")) dirs.push_back(v);
    // An empty folder name is passed over: mktemp -p "" falls back to $TMPDIR, which the last line
    // of this function covers.
    if (!dirs.empty() && !dirs.back()->text.empty()) return add_path(j, Access::Write, *dirs.back());
    // mktemp work.XXXX creates the file where the template says, so the template is the path. With
    // -t the same template is placed below the temporary folder, and the template alone would name
    // the wrong place.
    if (!parsed->operands.empty() && !parsed->has_any(kMktempInTmp)) {
        return add_path(j, Access::Write, *parsed->operands.front());
    }
    // The value of TMPDIR is not known here, so the path is a word that refers to the variable and
    // not a fixed /tmp.
    add_path(j, Access::Write, dynamic_word("TMPDIR"));
}

}  // namespace

// The three calls come first and the direct entries after them, so where a name is set twice, the
// assignment here replaces the earlier one. The operand writers are entered from their own rows,
// which keeps table and rows in step.
void add_file_programs(JudgeTable& table) {
    add_reading_programs(table);
    add_text_programs(table);
    add_find_and_tar(table);
    table["cp"] = judge_cp;
    table["mv"] = judge_mv;
    table["ln"] = judge_ln;
    table["install"] = judge_install;
    table["rm"] = judge_rm;
    for (const auto& w : operand_writers()) table[w.name] = judge_operand_writer;
    for (auto name : {"chmod", "chown", "chgrp"}) table[name] = judge_metadata;
    table["sort"] = judge_sort;
    table["uniq"] = judge_uniq;
    table["split"] = judge_split;
    table["csplit"] = judge_csplit;
    table["dd"] = judge_dd;
    table["patch"] = judge_patch;
    table["mktemp"] = judge_mktemp;
}

}  // namespace vek::shell::rules
