// find and tar: each walks or unpacks a tree, so what they write or delete is a folder, and
// each can run other programs (find -exec, tar --to-command).
#include <algorithm>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

// Rules use it as "return unknown(j)" to give up early. Paths and escalations recorded in j before
// that point are not withdrawn here.
void unknown(CommandJudgement& j) { raise(j, Conduct::Unknown); }

// A glob or brace in an unquoted word can turn into several words or none. A rule that steps over
// exactly one argument would then lose its place, so judge_find gives up on such arguments.
bool has_glob(const ShellWord& w) {
    return std::any_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) { return p.glob || p.brace; });
}

// ---- find ------------------------------------------------------------------------------------

constexpr std::string_view kFindNoArgument[] = {
    "-print", "-print0", "-ls", "-prune", "-quit", "-true", "-false", "-empty", "-readable", "-writable",
    "-executable", "-nouser", "-nogroup", "-depth", "-d", "-mount", "-xdev", "-follow", "-noleaf", "-daystart",
    "-ignore_readdir_race", "-noignore_readdir_race", "-not", "-a", "-and", "-o", "-or", "!", "(", ")", ",",
    "-help", "--help", "-version", "--version", "-nowarn", "-warn"};
// The word after one of these is skipped as data, so the -delete in "-name -delete" is a pattern
// and not an action. An action must never be listed here without handling of its own, as
// -files0-from has in judge_find.
constexpr std::string_view kFindOneArgument[] = {
    "-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-lname", "-ilname", "-regex", "-iregex",
    "-regextype", "-type", "-xtype", "-maxdepth", "-mindepth", "-mtime", "-mmin", "-atime", "-amin", "-ctime",
    "-cmin", "-newer", "-anewer", "-cnewer", "-size", "-perm", "-user", "-group", "-uid", "-gid", "-links",
    "-inum", "-samefile", "-used", "-fstype", "-context", "-printf", "-files0-from"};
// -fprintf is left out because it takes two words, a file and a format. judge_find handles it next
// to these.
constexpr std::string_view kFindOutputFile[] = {"-fprint", "-fprint0", "-fls"};
// The -execdir and -okdir forms start the command in the folder of the found file, which
// judge_find records separately.
constexpr std::string_view kFindRuns[] = {"-exec", "-execdir", "-ok", "-okdir"};
// find accepts these only ahead of the start folders. Another leading option, such as -D, ends the
// list of starts and then comes out as unknown in the expression loop.
constexpr std::string_view kFindStartOptions[] = {"-H", "-L", "-P"};

// Accepts -newerXY, six fixed characters plus two letters. The letter t, a time given as text, is
// valid only in the second place, so -newermt passes and -newertm does not. Plain -newer is in
// kFindOneArgument.
bool is_newer_xy(const std::string& t) {
    return t.size() == 8 && t.starts_with("-newer") && std::string_view("aBcm").find(t[6]) != std::string_view::npos &&
           std::string_view("aBcmt").find(t[7]) != std::string_view::npos;
}

// What {} stands for: a file below the start folder ("./…" from "."), so never an option;
// with several starts, any of them.
ShellWord found_file(const std::vector<const ShellWord*>& starts) {
    // The file name itself is known only at run time, so the word begins as a dynamic one and
    // gains a fixed folder in front only when that folder is certain.
    ShellWord found = dynamic_word("found_file");
    std::string start = starts.size() == 1 ? literal_prefix(*starts.front()) : std::string();
    if (starts.empty()) start = ".";
    // The bare dynamic word is returned when no single folder can be named: with several starts
    // the prefix is still empty here, and a start such as "$DIR/src" is not literal.
    if (start.empty() || start.starts_with('-') || (starts.size() == 1 && !starts.front()->literal)) return found;
    // "src" becomes "src/", while "/" stays as it is. With no start the result is "./" followed by
    // the found name.
    if (!start.ends_with('/')) start += '/';
    WordPart head;
    head.text = start;
    found.parts.insert(found.parts.begin(), head);
    // The text and the parts describe the same word, so the folder goes in front of both.
    found.text = start + found.text;
    return found;
}

// The command of -exec … ; or -exec … {} +, with each {} the found file.
std::optional<std::vector<ShellWord>> exec_command(Words args, std::size_t& k, const ShellWord& found) {
    // On entry k stands on -exec or its like. On success it stands on the closing ";" or "+", and
    // the caller's loop then steps past it.
    std::vector<ShellWord> command;
    for (++k; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        if (is_word(w, ";")) return command;
        // A plus sign closes the command only straight after {} and with at least one word before
        // that. In "-exec echo {} +" the command already holds two words, so it ends; in "-exec
        // expr 1 + 2 ;" the plus is an ordinary argument.
        if (is_word(w, "+") && is_word(args[k - 1], "{}") && command.size() > 1) return command;
        command.push_back(w.literal && w.text.find("{}") != std::string::npos ? found : w);
    }
    // The words ran out before a terminator, so where the command ends is not known. judge_find
    // turns this into unknown.
    return std::nullopt;
}

// Works in three steps: collect the start folders, read the expression while noting deletes and
// commands, then record the paths and inner commands. The last step waits because a -delete at the
// very end still decides how the starts are recorded.
void judge_find(std::string_view, Words args, CommandJudgement& j) {
    std::size_t k = 0;
    while (k < args.size() && args[k].literal && in(kFindStartOptions, args[k].text)) ++k;
    std::vector<const ShellWord*> starts;
    for (; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        std::string prefix = literal_prefix(w);
        // The first word that opens an expression ends the starts. It is not consumed, so the
        // second loop reads it again as an option.
        if (prefix.starts_with('-') || is_word(w, "!") || is_word(w, "(") || is_word(w, ")") || is_word(w, ",")) break;
        if (could_be_option(w)) return unknown(j);  // could expand to an action
        starts.push_back(&w);
    }
    bool deletes = false;
    // Built before the expression is read, because exec_command puts it in place of {}. An empty
    // list of starts is fine here, since found_file itself falls back to ".".
    const ShellWord found = found_file(starts);
    std::vector<std::vector<ShellWord>> commands;
    // Runs parallel to commands: entry c tells whether command c starts in the found file's
    // folder. Both lists must grow together.
    std::vector<bool> in_found_folder;
    for (; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        // A word in option position that is known only at run time could turn out to be -delete or
        // -exec.
        if (!w.literal) return unknown(j);
        const std::string& t = w.text;
        if (in(kFindNoArgument, t)) continue;
        if (t == "-delete") {
            deletes = true;
        } else if (in(kFindRuns, t)) {
            // exec_command moves k to the terminator, so the words of the inner command are not
            // read as find options.
            auto command = exec_command(args, k, found);
            if (!command || command->empty()) return unknown(j);
            commands.push_back(std::move(*command));
            in_found_folder.push_back(t == "-execdir" || t == "-okdir");
        } else if (in(kFindOutputFile, t) || t == "-fprintf") {
            if (++k >= args.size() || has_glob(args[k])) return unknown(j);
            add_path(j, Access::Write, args[k]);
            // The format is skipped as a second argument. The short-circuit matters: for the other
            // output options k must not move again.
            if (t == "-fprintf" && ++k >= args.size()) return unknown(j);
        } else if (in(kFindOneArgument, t) || is_newer_xy(t)) {
            if (++k >= args.size() || has_glob(args[k])) return unknown(j);
            if (t == "-files0-from") add_path(j, Access::Read, args[k]);
        } else {
            // An option missing from the tables might be an action, or might take an argument that
            // would shift the reading of the rest.
            return unknown(j);
        }
    }
    // Declared outside the if because starts keeps a pointer to it that is used down to the last
    // loop.
    ShellWord here = literal_word(".");
    if (starts.empty()) starts.push_back(&here);
    // The tests do not narrow the deletion: "find src -name '*.o' -delete" is recorded as deleting
    // the tree under src.
    for (const auto* s : starts) add_path(j, deletes ? Access::DeleteTree : Access::Read, *s);
    for (std::size_t c = 0; c < commands.size(); ++c) {
        if (in_found_folder[c]) {
            // The found folder lies somewhere below a start, so the starts stand in for it.
            for (const auto* s : starts) add_path(j, Access::RunIn, *s);
        }
        add_inner_command(j, commands[c]);
    }
}

// ---- tar -------------------------------------------------------------------------------------

enum class TarMode : std::uint8_t { None, List, Diff, Extract, Create, Change };

// Letters that take no value, the modes among them. A letter that takes a value belongs in
// kTarValued instead, or its value would be read as an operand.
constexpr std::string_view kTarFlags = "cxtruAdvzjJaZkmopsSWhPUOBGiMnRlw";
// Shared by the option parser and expand_bundle, so an added letter changes both the dashed and
// the old form.
constexpr std::string_view kTarValued = "fCTXbHKLNVgFI";

// The mode words, such as --extract, are here because they take no value. What they mean comes
// from kTarModes.
constexpr std::string_view kTarLongFlags[] = {
    "--verbose", "--gzip", "--gunzip", "--ungzip", "--bzip2", "--xz", "--lzma", "--zstd", "--lzip", "--lzop",
    "--compress", "--uncompress", "--auto-compress", "--no-auto-compress", "--keep-old-files", "--keep-newer-files",
    "--skip-old-files", "--overwrite", "--overwrite-dir", "--no-overwrite-dir", "--touch", "--preserve-permissions",
    "--same-permissions", "--no-same-permissions", "--same-owner", "--no-same-owner", "--numeric-owner",
    "--preserve", "--same-order", "--preserve-order", "--sparse", "--dereference", "--hard-dereference",
    "--absolute-names", "--ignore-zeros", "--ignore-failed-read", "--one-file-system", "--recursion",
    "--no-recursion", "--wildcards", "--no-wildcards", "--wildcards-match-slash", "--no-wildcards-match-slash",
    "--anchored", "--no-anchored", "--totals", "--show-transformed-names", "--show-stored-names", "--full-time",
    "--utc", "--null", "--no-null", "--unquote", "--no-unquote", "--verify", "--remove-files", "--unlink-first",
    "--recursive-unlink", "--force-local", "--check-links", "--exclude-vcs", "--exclude-vcs-ignores",
    "--exclude-backups", "--exclude-caches", "--exclude-caches-all", "--exclude-caches-under", "--list",
    "--extract", "--get", "--create", "--append", "--update", "--catenate", "--concatenate", "--diff", "--compare",
    "--delete", "--help", "--version", "--usage", "--interactive", "--confirmation", "--to-stdout",
    "--multi-volume", "--seek", "--no-seek", "--ignore-case", "--no-ignore-case", "--xattrs", "--no-xattrs",
    "--acls", "--no-acls", "--selinux", "--no-selinux", "--block-number", "--delay-directory-restore",
    "--no-delay-directory-restore", "--restrict", "--posix", "--incremental", "--no-quote-chars", "--read-full-records",
    "--check-device", "--no-check-device", "--keep-directory-symlink", "--numeric-owner", "--show-defaults",
    "--show-omitted-dirs", "--clamp-mtime", "--atime-preserve", "--no-ignore-command-error", "--ignore-command-error"};
// Listing an option here only makes its value known as a value. Options that run a program or name
// a file must also stand in one of the smaller tables below.
constexpr std::string_view kTarLongValued[] = {
    "--file", "--directory", "--files-from", "--exclude-from", "--exclude", "--exclude-tag", "--exclude-tag-all",
    "--exclude-tag-under", "--exclude-ignore", "--exclude-ignore-recursive", "--format", "--blocking-factor",
    "--record-size", "--label", "--newer", "--after-date", "--newer-mtime", "--tape-length", "--starting-file",
    "--listed-incremental", "--level", "--index-file", "--quoting-style", "--quote-chars", "--owner-map",
    "--group-map", "--pax-option", "--hole-detection", "--volno-file", "--suffix", "--checkpoint-action",
    "--to-command", "--use-compress-program", "--info-script", "--new-volume-script", "--rsh-command",
    "--rmt-command", "--warning", "--sort", "--strip-components", "--transform", "--xform", "--mode", "--owner",
    "--group", "--mtime", "--add-file", "--set-mtime-format"};
// tar takes the value of these only when attached, as in --checkpoint=100. A following word is an
// operand.
constexpr std::string_view kTarLongOptional[] = {"--checkpoint", "--occurrence", "--backup"};

// The value of each of these is a command that tar starts. This table and the ones below give both
// the short and the long spelling, because options are compared by the name used on the line.
constexpr std::string_view kTarRunsCode[] = {"-F", "-I", "--to-command", "--use-compress-program", "--info-script",
                                             "--new-volume-script", "--rsh-command", "--rmt-command"};
constexpr std::string_view kTarArchive[] = {"-f", "--file"};
constexpr std::string_view kTarDirectory[] = {"-C", "--directory"};
constexpr std::string_view kTarReadLists[] = {"-T", "--files-from", "-X", "--exclude-from"};
// tar writes to these files even when it only lists or creates, so they are recorded whatever the
// mode.
constexpr std::string_view kTarWrittenFiles[] = {"-g", "--listed-incremental", "--index-file", "--volno-file"};
constexpr std::string_view kTarToStdout[] = {"-O", "--to-stdout"};
constexpr std::string_view kTarAbsolute[] = {"-P", "--absolute-names"};
constexpr std::string_view kTarRemoveFiles[] = {"--remove-files"};

struct TarModeName {
    std::string_view option;
    TarMode mode;
};
// Options that lead to the same mode can appear together, as -t and --list, without counting as a
// conflict in judge_tar.
constexpr TarModeName kTarModes[] = {
    {"-t", TarMode::List},       {"--list", TarMode::List},         {"-d", TarMode::Diff},
    {"--diff", TarMode::Diff},   {"--compare", TarMode::Diff},      {"-x", TarMode::Extract},
    {"--extract", TarMode::Extract}, {"--get", TarMode::Extract},   {"-c", TarMode::Create},
    {"--create", TarMode::Create}, {"-r", TarMode::Change},         {"--append", TarMode::Change},
    {"-u", TarMode::Change},     {"--update", TarMode::Change},      {"-A", TarMode::Change},
    {"--catenate", TarMode::Change}, {"--concatenate", TarMode::Change}, {"--delete", TarMode::Change},
};

// The old form "tar czf out.tgz dir": a first word of letters whose valued letters take the
// next words in order, rewritten as separate options.
std::vector<ShellWord> expand_bundle(Words args) {
    std::vector<ShellWord> out;
    // A first word that has a dash, is empty or is not literal is no bundle, and the arguments are
    // passed on unchanged.
    if (args.empty() || !args[0].literal || args[0].text.empty() || args[0].text[0] == '-') {
        out.assign(args.begin(), args.end());
        return out;
    }
    std::size_t next = 1;
    for (char c : args[0].text) {
        out.push_back(literal_word(std::string("-") + c));
        // "cfC a.tar sub x" becomes -c -f a.tar -C sub x: f takes word 1, C takes word 2, and next
        // ends at 3. If the words run out, the letter goes out without a value.
        if (kTarValued.find(c) != std::string_view::npos && next < args.size()) out.push_back(args[next++]);
    }
    out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return out;
}

// An archive name "host:path" is opened on that host through rsh.
bool remote_archive(const ShellWord& w) {
    std::string prefix = literal_prefix(w);
    std::size_t colon = prefix.find(':');
    // The colon must come before the first slash. "host:/a.tar" has them at 4 and 5 and is remote;
    // "./a:b.tar" has its slash at 1 and is local. With no slash at all, find gives npos, which is
    // greater than the colon's place.
    return colon != std::string::npos && prefix.find('/') > colon;
}

// First settles the single mode, then records what the option values name, and last the folders or
// members the mode touches. The mode has to come first because it decides whether the archive is
// read or written.
void judge_tar(std::string_view, Words raw_args, CommandJudgement& j) {
    std::vector<ShellWord> args = expand_bundle(raw_args);
    static const OptionSpec spec{kTarFlags, kTarValued, "", kTarLongFlags, kTarLongValued, kTarLongOptional};
    ParsedArgs parsed = parse_options(spec, args);
    if (!parsed.ok || parsed.uncertain_operand) return unknown(j);
    TarMode mode = TarMode::None;
    for (const auto& o : parsed.options) {
        for (const auto& m : kTarModes) {
            if (o.name != m.option) continue;
            // Two different modes on one line leave it open whether files are read or written.
            // Repeating the same mode is accepted.
            if (mode != TarMode::None && mode != m.mode) return unknown(j);
            mode = m.mode;
        }
    }
    if (mode == TarMode::None) {
        if (parsed.has("--help") || parsed.has("--version") || parsed.has("--usage")) return;
        return unknown(j);
    }
    for (const auto& o : parsed.options) {
        if (!o.value) continue;
        // Only an exec action starts a program; others, such as dot, merely report progress. An
        // action that is not literal might be exec, so it counts as one.
        bool exec_action = o.name == "--checkpoint-action" &&
                           (!o.value->literal || o.value->text.find("exec") != std::string::npos);
        if (in(kTarRunsCode, o.name) || exec_action) raise(j, Conduct::RunsCode);
        if (in(kTarReadLists, o.name)) add_path(j, Access::Read, *o.value);
        if (in(kTarWrittenFiles, o.name)) add_path(j, Access::Write, *o.value);
        if (in(kTarDirectory, o.name)) add_path(j, Access::RunIn, *o.value);
        if (in(kTarArchive, o.name)) {
            // With --force-local tar takes a name with a colon as a local file.
            if (remote_archive(*o.value) && !parsed.has("--force-local")) {
                escalate(j, code::kSendsLocalData, "tar opens an archive on another host through a remote shell");
            }
            // A lone dash is standard input or output, so there is no file to record.
            if (!is_word(*o.value, "-")) {
                bool reads = mode == TarMode::List || mode == TarMode::Diff || mode == TarMode::Extract;
                add_path(j, reads ? Access::Read : Access::Write, *o.value);
            }
        }
    }
    std::vector<const ShellWord*> dirs = parsed.values("-C");
    // The two spellings are gathered one after the other, not in the order of the line. That does
    // no harm, as the folders are all recorded the same way.
    for (const auto* v : parsed.values("--directory")) dirs.push_back(v);
    ShellWord here = literal_word(".");
    if (dirs.empty()) dirs.push_back(&here);
    switch (mode) {
        case TarMode::Extract:
            // With the members sent to standard output no files are unpacked. This is tested
            // before absolute names, which do not matter in that case.
            if (parsed.has_any(kTarToStdout)) break;
            if (parsed.has_any(kTarAbsolute)) return unknown(j);  // members may name any path
            // Members can land in any of the folders given, so each one counts as written.
            for (const auto* d : dirs) add_path(j, Access::Write, *d);
            break;
        case TarMode::Create:
        case TarMode::Change: {
            // With --remove-files tar deletes the members once they are archived, so they count as
            // written and not just read.
            Access member = parsed.has_any(kTarRemoveFiles) ? Access::Write : Access::Read;
            for (const auto* w : parsed.operands) add_path(j, member, *w);
            break;
        }
        case TarMode::Diff:
            // Diff compares the archive with the files on disk, so the folders are read.
            for (const auto* d : dirs) add_path(j, Access::Read, *d);
            break;
        // Listing touches nothing beyond the archive recorded above. None has already returned and
        // is named only to complete the switch.
        case TarMode::List:
        case TarMode::None:
            break;
    }
}

}  // namespace

// Enters the two rules under the program names; gtar is GNU tar under another name and shares the
// rule.
void add_find_and_tar(JudgeTable& table) {
    table["find"] = judge_find;
    for (auto name : {"tar", "gtar"}) table[name] = judge_tar;
}

}  // namespace vek::shell::rules
