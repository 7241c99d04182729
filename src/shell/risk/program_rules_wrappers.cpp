/*
 * Takes one layer off a command line whose program starts another command, so that the command
 * inside can be judged as well. A lookup by program name yields a function that parses the
 * wrapper's own options, adds the files it touches and any concern to the judgement it was handed,
 * and returns a step. The step either gives the index where the inner command begins in the same
 * words, or is empty; shell text is queued in the judgement's scripts instead. One call removes
 * one layer: for `nice env ls` the step points at env. Wrappers that run commands with other
 * privileges mark the judgement critical before they read any option.
 */
#include "shell/risk/program_rules_wrappers.h"

#include <array>
#include <unordered_map>

namespace vek::shell::rules {
namespace {

using Step = WrapperStep;

// The empty step: no index of an inner command. It is returned when the wrapper just reports
// something, when its text went to j.scripts, and after not_understood, so it says nothing by
// itself about how the judgement turned out.
constexpr Step kDone{};

// The index counts from the start of the args the peel function received. A function that parses a
// subspan has to add the offset back first, as peel_env does.
Step inner_at(std::size_t index) { return Step{index}; }

// Records the doubt and ends the peeling in one expression, so callers can write `return
// not_understood(j)`. Paths and codes added to j earlier stay there.
Step not_understood(CommandJudgement& j) {
    raise(j, Conduct::Unknown);
    return kDone;
}

// Text the program hands to a shell: judged as a line of its own, when it is known.
Step run_script(CommandJudgement& j, Words words) {
    auto text = joined_text(words);
    if (!text) return not_understood(j);
    j.scripts.push_back(std::move(*text));
    return kDone;
}

// Views the caller's word as a span of length one, without copying it; the text is built before
// the call returns, so the word need not live longer.
Step run_script(CommandJudgement& j, const ShellWord& word) { return run_script(j, Words(&word, 1)); }

// The options of a wrapper, up to its first operand: where the command starts.
struct WrapperOptions {
    ParsedArgs parsed;
    // Relative to the span that was parsed. Callers compare it with that span's size to find out
    // whether a command follows at all.
    std::size_t command = 0;  // index of the first operand
};

// Reads options up to the first operand and no further, because later words starting with '-'
// belong to the inner command. In `nice -n 5 ls -l` the words are -n, 5, ls, -l, so command is 2
// and -l is left to ls. Returns nothing when the options do not parse.
std::optional<WrapperOptions> read_wrapper_options(const OptionSpec& spec, Words args) {
    // The specs are shared static constants, so the two settings that stop the parser are changed
    // on a copy.
    OptionSpec stopping = spec;
    stopping.stop_at_operand = true;
    stopping.permute = false;
    WrapperOptions out{parse_options(stopping, args), 0};
    if (!out.parsed.ok) return std::nullopt;
    out.command = out.parsed.first_operand;
    return out;
}

// The usual shape: options, then the command; bare, the wrapper only reports.
Step options_then_command(const OptionSpec& spec, Words args, CommandJudgement& j) {
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    // Just options, or no words at all: nothing is started, so nothing is raised.
    if (w->command >= args.size()) return kDone;
    return inner_at(w->command);
}

// Names a word assigns (NAME=value), when its name is known.
std::optional<std::string> assigned_name(const ShellWord& word) {
    // Only the leading known text is searched, so a value that is not known does not hide the
    // name. A word without '=' there, or with '=' as its first character, assigns nothing: `=x`
    // gives no name.
    std::string prefix = literal_prefix(word);
    std::size_t eq = prefix.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    return prefix.substr(0, eq);
}

// ---- env ---------------------------------------------------------------------------------------

constexpr std::string_view kEnvLongFlags[] = {"--ignore-environment", "--null", "--debug", "--help", "--version",
                                              "--list-signal-handling"};
constexpr std::string_view kEnvLongValued[] = {"--unset", "--chdir", "--split-string"};
constexpr std::string_view kEnvLongOptional[] = {"--default-signal", "--ignore-signal", "--block-signal"};

// Works with an offset k into args. For `env - -u HOME A=1 ls` the dash makes k 1, the options end
// 2 words later, so k becomes 3; A=1 is then noted as a set variable, k becomes 4, and ls is the
// inner command.
Step peel_env(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    std::size_t k = 0;
    while (k < args.size() && is_word(args[k], "-")) ++k;  // "env -" is -i
    static const OptionSpec spec{"iv0", "uCS", "", kEnvLongFlags, kEnvLongValued, kEnvLongOptional};
    // Parsing starts after the lone dashes, since a "-" would count as the first operand and end
    // the options too early. From here w->command counts from k, not from the start of args.
    auto w = read_wrapper_options(spec, args.subspan(k));
    if (!w) return not_understood(j);
    for (const auto& o : w->parsed.options) {
        if ((o.name == "-C" || o.name == "--chdir") && o.value) add_path(j, Access::RunIn, *o.value);
    }
    // Turns the relative index into one into args. The split-string loop below needs it done
    // already, because it appends the words from k on.
    k += w->command;
    for (const auto& o : w->parsed.options) {
        // The string may itself hold several words, so no index into args can point at the
        // command. `env -S "ls -l" /tmp` is judged as a script made of both "ls -l" and /tmp. A
        // second loop is used because k is not final until the first one is over.
        if ((o.name == "-S" || o.name == "--split-string") && o.value) {
            // The string is split into the command and its first arguments; the rest follow.
            std::vector<ShellWord> words{*o.value};
            words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(k), args.end());
            return run_script(j, words);
        }
    }
    // NAME=value words; a word only known at run time is taken as the command (not literal).
    for (; k < args.size(); ++k) {
        auto name = assigned_name(args[k]);
        if (!name) break;
        j.set_variables.push_back(std::move(*name));
    }
    // With nothing but assignments env prints the environment, so there is no command to go on
    // with.
    if (k >= args.size()) return kDone;
    return inner_at(k);
}

// ---- small wrappers ----------------------------------------------------------------------------

constexpr std::string_view kHelpVersion[] = {"--help", "--version"};
constexpr std::string_view kNiceLongValued[] = {"--adjustment"};

Step peel_nice(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"", "n", "", kHelpVersion, kNiceLongValued, {}, {}, true};
    return options_then_command(spec, args, j);
}

// nohup writes the command's output to nohup.out when its output is a terminal.
Step peel_nohup(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"", "", "", kHelpVersion};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    if (w->command >= args.size()) return kDone;
    // Recorded whenever a command follows, because the words do not show whether the output is a
    // terminal. It comes after the test for a command, so `nohup --help` adds no path.
    add_path(j, Access::Write, literal_word("nohup.out"));
    return inner_at(w->command);
}

constexpr std::string_view kIoniceLongFlags[] = {"--ignore", "--help", "--version"};
constexpr std::string_view kIoniceLongValued[] = {"--class", "--classdata", "--pid", "--pgid", "--uid"};
// Each of these takes a value, so `ionice -c 3 -p 123` has no operand left. The check against this
// list therefore comes before the test for a missing command, which would otherwise let that line
// pass as a mere report.
constexpr std::string_view kOtherProcessOptions[] = {"-p", "-P", "-u", "--pid", "--pgid", "--uid"};

Step peel_ionice(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"t", "cnpPu", "", kIoniceLongFlags, kIoniceLongValued};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    // Changing another process's priority: not this command's own business.
    if (w->parsed.has_any(kOtherProcessOptions)) return not_understood(j);
    if (w->command >= args.size()) return kDone;
    return inner_at(w->command);
}

constexpr std::string_view kTimeLongFlags[] = {"--append", "--verbose", "--portability", "--quiet", "--help",
                                               "--version"};
constexpr std::string_view kTimeLongValued[] = {"--output", "--format"};

Step peel_time(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"pvaq", "of", "", kTimeLongFlags, kTimeLongValued};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    // Values are looked up by the exact spelling of the option, so the short and the long form
    // each need a pass of their own.
    for (const auto* v : w->parsed.values("-o")) add_path(j, Access::Write, *v);
    for (const auto* v : w->parsed.values("--output")) add_path(j, Access::Write, *v);
    if (w->command >= args.size()) return kDone;
    return inner_at(w->command);
}

constexpr std::string_view kTimeoutLongFlags[] = {"--preserve-status", "--foreground", "--verbose", "--help",
                                                  "--version"};
constexpr std::string_view kTimeoutLongValued[] = {"--signal", "--kill-after"};

// timeout [options] DURATION COMMAND …
Step peel_timeout(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"v", "sk", "", kTimeoutLongFlags, kTimeoutLongValued};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    // Two operands are needed, the duration and the command. `timeout -k 5 10 make` parses to
    // command 2, the word 10, so make is at 3. With options alone, as in `timeout --help`, nothing
    // runs; a bare `timeout` or a duration without a command is not understood.
    if (w->command + 1 >= args.size()) return w->command >= args.size() && w->parsed.options.size() > 0 ? kDone : not_understood(j);
    return inner_at(w->command + 1);
}

constexpr std::string_view kStdbufLongValued[] = {"--input", "--output", "--error"};

Step peel_stdbuf(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"", "ioe", "", kHelpVersion, kStdbufLongValued};
    return options_then_command(spec, args, j);
}

// command -v / -V only look names up; command [-p] NAME runs it past functions.
Step peel_command(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"pvV"};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    // This must come before an index is returned: in `command -v rm` the word rm is a name to look
    // up, and peeling it would judge it as if it ran. With -p alone the command is peeled as
    // usual.
    if (w->parsed.has("-v") || w->parsed.has("-V")) return kDone;
    if (w->command >= args.size()) return kDone;
    return inner_at(w->command);
}

Step peel_builtin(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    // No options are parsed here; the first word is taken as the name of the builtin.
    if (args.empty()) return kDone;
    return inner_at(0);
}

Step peel_exec(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    // -a takes the next word as the name the program sees, so in `exec -a foo ls` the command is
    // at index 2, not 1.
    static const OptionSpec spec{"cl", "a"};
    return options_then_command(spec, args, j);
}

constexpr std::string_view kSetsidLongFlags[] = {"--fork", "--wait", "--ctty", "--help", "--version"};

Step peel_setsid(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"fwc", "", "", kSetsidLongFlags};
    auto w = read_wrapper_options(spec, args);
    // Unlike options_then_command, a missing command counts as not understood here, even after an
    // option such as --help.
    if (!w || w->command >= args.size()) return not_understood(j);
    return inner_at(w->command);
}

constexpr std::string_view kChrtLongFlags[] = {"--batch", "--deadline", "--fifo", "--idle", "--other", "--rr",
                                               "--reset-on-fork", "--all-tasks", "--max", "--pid", "--verbose",
                                               "--help", "--version"};
constexpr std::string_view kChrtLongValued[] = {"--sched-runtime", "--sched-period", "--sched-deadline"};
// Shared by chrt and taskset. With these the operands describe a process that already runs, not a
// command to start, so both functions give up before they compute an index.
constexpr std::string_view kPidOptions[] = {"-p", "--pid"};
constexpr std::string_view kShowOnlyOptions[] = {"-m", "--max", "--help", "--version"};

// chrt [options] PRIORITY COMMAND …; -p acts on another process.
Step peel_chrt(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"bdfioraRmpv", "TPD", "", kChrtLongFlags, kChrtLongValued};
    auto w = read_wrapper_options(spec, args);
    if (!w || w->parsed.has_any(kPidOptions)) return not_understood(j);
    // These options excuse a missing command just when no operand is left at all. `chrt -m` ends
    // here, while `chrt -f 50 make` goes on: command is 1, the priority, and make is at 2. A
    // priority with nothing after it falls to the next test.
    if (w->command >= args.size() && w->parsed.has_any(kShowOnlyOptions)) return kDone;
    if (w->command + 1 >= args.size()) return not_understood(j);
    return inner_at(w->command + 1);
}

constexpr std::string_view kTasksetLongFlags[] = {"--pid", "--cpu-list", "--all-tasks", "--help", "--version"};

// taskset [options] MASK COMMAND …
Step peel_taskset(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    // -c is a plain flag that changes how the mask is read; the CPU list is the operand itself. In
    // `taskset -c 0,2 make` command is 1 and make is at 2. Listing c as an option with a value
    // would swallow the list and make the program look like the mask.
    static const OptionSpec spec{"pca", "", "", kTasksetLongFlags};
    auto w = read_wrapper_options(spec, args);
    if (!w || w->parsed.has_any(kPidOptions) || w->command + 1 >= args.size()) return not_understood(j);
    return inner_at(w->command + 1);
}

constexpr std::string_view kFlockLongFlags[] = {"--shared", "--exclusive", "--unlock", "--nonblock", "--nb",
                                                "--close", "--no-fork", "--verbose", "--help", "--version"};
constexpr std::string_view kFlockLongValued[] = {"--timeout", "--wait", "--conflict-exit-code", "--command"};

bool is_descriptor(const ShellWord& w) {
    // The empty word is ruled out by itself, because the search for a non-digit finds nothing in
    // it either and would accept it.
    return w.literal && !w.text.empty() && w.text.find_first_not_of("0123456789") == std::string::npos;
}

// flock [options] FILE COMMAND … | flock [options] FILE -c TEXT | flock [options] FD
Step peel_flock(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"sxeunoFhV", "wEc", "", kFlockLongFlags, kFlockLongValued};
    auto w = read_wrapper_options(spec, args);
    if (!w || w->command >= args.size()) return not_understood(j);
    const ShellWord& lock = args[w->command];
    std::size_t next = w->command + 1;
    // A number by itself locks a descriptor that is already open, so no path is recorded. The same
    // number with a command after it is a file name: `flock 9 ls` records a write to 9 and peels
    // ls.
    if (is_descriptor(lock) && next >= args.size()) return kDone;
    add_path(j, Access::Write, lock);  // the lock file is created when missing
    // The option parser stopped at the lock file, so a -c after it was never seen as an option and
    // has to be compared by hand.
    if (next < args.size() && (is_word(args[next], "-c") || is_word(args[next], "--command"))) {
        if (next + 1 >= args.size()) return not_understood(j);
        // The text after -c is one word, which a shell reads as a whole line; it is queued as a
        // script instead of being peeled as a program name.
        return run_script(j, args.subspan(next + 1, 1));
    }
    if (next >= args.size()) return not_understood(j);
    return inner_at(next);
}

constexpr std::string_view kWatchLongFlags[] = {"--beep", "--color", "--no-color", "--errexit", "--chgexit",
                                                "--precise", "--no-title", "--no-wrap", "--exec", "--help",
                                                "--version"};
constexpr std::string_view kWatchLongValued[] = {"--interval", "--equexit"};
constexpr std::string_view kWatchLongOptional[] = {"--differences"};
constexpr std::string_view kExecOptions[] = {"-x", "--exec"};

// watch runs its words through `sh -c` (or directly with -x).
Step peel_watch(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"bcCdegptwx", "nq", "", kWatchLongFlags, kWatchLongValued, kWatchLongOptional};
    auto w = read_wrapper_options(spec, args);
    if (!w || w->command >= args.size()) return not_understood(j);
    // With -x the words stay separate arguments, so an index is enough. Without it they are joined
    // and read by a shell again: `watch 'ls | wc -l'` is one word here, but a pipeline once it is
    // judged as a script.
    if (w->parsed.has_any(kExecOptions)) return inner_at(w->command);
    return run_script(j, args.subspan(w->command));
}

constexpr std::string_view kScriptLongFlags[] = {"--append", "--return", "--flush", "--force", "--quiet", "--help",
                                                 "--version"};
constexpr std::string_view kScriptLongValued[] = {"--command", "--echo", "--log-in", "--log-out", "--log-io",
                                                  "--log-timing", "--logging-format", "--output-limit"};
constexpr std::string_view kScriptLongOptional[] = {"--timing"};
constexpr std::string_view kScriptLogOptions[] = {"-I", "-O", "-B", "-T", "--log-in", "--log-out", "--log-io",
                                                  "--log-timing", "-t", "--timing"};

// script -c TEXT [FILE]: the text runs in a shell; the session is logged to FILE.
Step peel_script(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"aefq", "cEIOBTmo", "t", kScriptLongFlags, kScriptLongValued, kScriptLongOptional};
    // Parsed without the stop at the first operand, because the operand here is a log file and not
    // the start of a command. No index is ever returned; the command arrives as the text of -c.
    ParsedArgs parsed = parse_options(spec, args);
    if (!parsed.ok || parsed.operands.size() > 1) return not_understood(j);
    for (const auto& o : parsed.options) {
        // The value can be absent or empty, since -t takes one optionally; there is no path to
        // record then.
        if (in(kScriptLogOptions, o.name) && o.value && !o.value->text.empty()) add_path(j, Access::Write, *o.value);
    }
    if (!parsed.operands.empty()) {
        add_path(j, Access::Write, *parsed.operands.front());
    } else if (!parsed.has_any(kScriptLogOptions)) {
        // The default log name, used when neither an operand nor a log option is given: `script -c
        // ls` still writes a file.
        add_path(j, Access::Write, literal_word("typescript"));
    }
    // Both spellings are gathered into one list so that they are counted together. One -c and one
    // --command make two texts, and the test below then refuses to choose between them.
    std::vector<const ShellWord*> text = parsed.values("-c");
    for (const auto* v : parsed.values("--command")) text.push_back(v);
    if (text.size() != 1) return not_understood(j);  // without -c it starts an interactive shell
    return run_script(j, *text.front());
}

Step peel_unbuffer(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"p"};
    auto w = read_wrapper_options(spec, args);
    if (!w || w->command >= args.size()) return not_understood(j);
    return inner_at(w->command);
}

constexpr std::string_view kXargsLongFlags[] = {"--null", "--interactive", "--no-run-if-empty", "--verbose",
                                                "--exit", "--show-limits", "--open-tty", "--help", "--version"};
constexpr std::string_view kXargsLongValued[] = {"--arg-file", "--delimiter", "--max-args", "--max-procs",
                                                 "--max-chars", "--process-slot-var"};
constexpr std::string_view kXargsLongOptional[] = {"--eof", "--replace", "--max-lines"};

// xargs runs its command (echo by default) with operands read from its input.
Step peel_xargs(std::string_view, Words args, CommandJudgement& j, WrapperState& state) {
    // Letters in the third group have an optional value, which must be attached to the option.
    // `xargs -i rm` thus has its command at 1, while `xargs -I {} rm {}` skips the {} as the value
    // of -I and finds rm at 2.
    static const OptionSpec spec{"0prtxo", "adEIsLnP", "eil", kXargsLongFlags, kXargsLongValued, kXargsLongOptional};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    for (const auto* v : w->parsed.values("-a")) add_path(j, Access::Read, *v);
    for (const auto* v : w->parsed.values("--arg-file")) add_path(j, Access::Read, *v);
    if (w->command >= args.size()) return kDone;  // echo
    // Tells the caller that the inner command gets operands that are not among these words.
    // Without it `xargs rm` would look like an rm with nothing to remove. It is set only when
    // there is a command to receive them; the other peel functions here ignore the state.
    state.extra_operand = true;
    return inner_at(w->command);
}

constexpr std::string_view kParallelLongFlags[] = {"--keep-order", "--quote", "--verbose", "--dry-run", "--bar",
                                                   "--progress", "--null", "--group", "--ungroup", "--line-buffer",
                                                   "--tag", "--eta", "--halt-on-error", "--no-notice",
                                                   "--will-cite", "--help", "--version"};
constexpr std::string_view kParallelLongValued[] = {"--jobs", "--max-args", "--arg-file", "--halt", "--delay",
                                                    "--timeout", "--joblog", "--results", "--sshlogin",
                                                    "--tagstring", "--colsep", "--delimiter"};
constexpr std::string_view kParallelInputs[] = {":::", "::::", ":::+", "::::+"};
constexpr std::string_view kParallelRemote[] = {"-S", "--sshlogin"};

// GNU parallel: options, the command text (run by a shell), then ::: values or :::: files.
Step peel_parallel(std::string_view, Words args, CommandJudgement& j, WrapperState&) {
    static const OptionSpec spec{"kqvmX0u", "jnNaSd", "", kParallelLongFlags, kParallelLongValued};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    if (w->parsed.has_any(kParallelRemote)) {
        // This adds to the judgement but does not end it: the command text is still queued below
        // and judged in its own right.
        escalate(j, code::kSendsLocalData, "parallel runs its jobs on remote hosts and sends them their input");
    }
    for (const auto* v : w->parsed.values("--joblog")) add_path(j, Access::Write, *v);
    for (const auto* v : w->parsed.values("--results")) add_path(j, Access::Write, *v);
    for (const auto* v : w->parsed.values("-a")) add_path(j, Access::Read, *v);
    for (const auto* v : w->parsed.values("--arg-file")) add_path(j, Access::Read, *v);
    // The command text runs from w->command up to the first input marker. For `parallel gzip {}
    // ::: a b` end becomes 2, so the script is made of gzip and {}, and a and b are plain values
    // that add no path.
    std::size_t end = w->command;
    while (end < args.size() && !(args[end].literal && in(kParallelInputs, args[end].text))) ++end;
    bool files = false;
    for (std::size_t k = end; k < args.size(); ++k) {
        if (args[k].literal && in(kParallelInputs, args[k].text)) {
            // Four colons announce files that hold the values, three the values themselves; the
            // forms with '+' follow their colons. The flag is set anew at each marker, so in `:::
            // a :::: list` just list is recorded as read.
            files = args[k].text.starts_with("::::");
        } else if (files) {
            add_path(j, Access::Read, args[k]);
        }
    }
    // Tested after the loop, so the input files are on record even when there is no command text
    // to judge.
    if (end == w->command) return not_understood(j);  // the commands come from the input
    return run_script(j, args.subspan(w->command, end - w->command));
}

// ---- privilege ---------------------------------------------------------------------------------

void runs_as_admin(CommandJudgement& j, std::string_view name) {
    // Each privilege wrapper calls this before it parses anything. An early return for options
    // that cannot be read therefore still leaves the judgement critical.
    make_critical(j, code::kRunAsAdmin,
                  std::string(name) + " runs a command as another user (usually the administrator); no sandbox "
                                      "confines what it does");
}

constexpr std::string_view kSudoLongFlags[] = {"--askpass", "--background", "--set-home", "--login",
                                               "--reset-timestamp", "--remove-timestamp", "--list",
                                               "--non-interactive", "--preserve-groups", "--stdin", "--shell",
                                               "--validate", "--version", "--help", "--edit", "--bell"};
constexpr std::string_view kSudoLongValued[] = {"--close-from", "--chdir", "--group", "--host", "--prompt",
                                                "--chroot", "--role", "--type", "--command-timeout", "--other-user",
                                                "--user"};
constexpr std::string_view kSudoLongOptional[] = {"--preserve-env"};
constexpr std::string_view kSudoShellOptions[] = {"-s", "-i", "--shell", "--login", "-e", "--edit"};

Step peel_sudo(std::string_view name, Words args, CommandJudgement& j, WrapperState&) {
    runs_as_admin(j, name);
    static const OptionSpec spec{"AbBEHiKklnPSsVve", "CDghpRrTtUu", "", kSudoLongFlags, kSudoLongValued,
                                 kSudoLongOptional};
    auto w = read_wrapper_options(spec, args);
    if (!w) return not_understood(j);
    // sudoedit shares this function and is told apart by name. Its operands, like those of -e, are
    // files to edit, so returning the first one as a command would be wrong.
    if (name == "sudoedit" || w->parsed.has("-e") || w->parsed.has("--edit")) return not_understood(j);
    if (w->command >= args.size()) {
        // A login or root shell, or sudo's own bookkeeping.
        return w->parsed.has_any(kSudoShellOptions) ? not_understood(j) : kDone;
    }
    // `sudo -u bob ls` parses to command 2. The word there is peeled even after -s or -i; those
    // matter just when no command follows.
    return inner_at(w->command);
}

Step peel_doas(std::string_view name, Words args, CommandJudgement& j, WrapperState&) {
    runs_as_admin(j, name);
    static const OptionSpec spec{"nsL", "uC"};
    auto w = read_wrapper_options(spec, args);
    // A missing command is not treated as harmless here: `doas -s` asks for a shell whose input is
    // not on the line.
    if (!w || w->command >= args.size()) return not_understood(j);
    return inner_at(w->command);
}

constexpr std::string_view kSuLongFlags[] = {"--login", "--preserve-environment", "--pty", "--help", "--version"};
constexpr std::string_view kSuLongValued[] = {"--command", "--session-command", "--group", "--supp-group",
                                              "--shell", "--whitelist-environment"};

// su [options] [USER [ARGS]]: -c TEXT runs in the user's shell; without it, a login shell.
Step peel_su(std::string_view name, Words args, CommandJudgement& j, WrapperState&) {
    runs_as_admin(j, name);
    // Dropping the dashes shifts positions, so an index into this copy would not fit args. That
    // does no harm, since su ends in a queued script or in not_understood and never returns an
    // index.
    std::vector<ShellWord> rest;
    for (const auto& w : args) {
        if (!is_word(w, "-")) rest.push_back(w);  // "su -" is su --login
    }
    static const OptionSpec spec{"lmpPf", "cgGsw", "", kSuLongFlags, kSuLongValued};
    ParsedArgs parsed = parse_options(spec, rest);
    // At most the user name may remain as an operand. `su - bob -c id` leaves bob as the operand
    // and id as the text; a further operand would be an argument for the shell, which is not
    // followed.
    if (!parsed.ok || parsed.operands.size() > 1) return not_understood(j);
    std::vector<const ShellWord*> text = parsed.values("-c");
    for (const auto* v : parsed.values("--command")) text.push_back(v);
    for (const auto* v : parsed.values("--session-command")) text.push_back(v);
    // No text means a shell reading from elsewhere, and with several it is left open which one
    // runs; both end as not understood.
    if (text.size() != 1) return not_understood(j);
    return run_script(j, *text.front());
}

constexpr std::string_view kPkexecLongFlags[] = {"--disable-internal-agent", "--keep-cwd", "--help", "--version"};
constexpr std::string_view kPkexecLongValued[] = {"--user"};

Step peel_pkexec(std::string_view name, Words args, CommandJudgement& j, WrapperState&) {
    runs_as_admin(j, name);
    static const OptionSpec spec{"", "", "", kPkexecLongFlags, kPkexecLongValued};
    auto w = read_wrapper_options(spec, args);
    if (!w || w->command >= args.size()) return not_understood(j);
    return inner_at(w->command);
}

// Programs with many options, most of them `--name=value`: their separate-value options are
// listed; any other word starting with '-' is taken as a flag. They are critical whatever
// they run, so a misread option can only hide which program runs inside, never lower the
// grade.
Step tolerant_options_then_command(Words args, CommandJudgement& j, Names valued) {
    // For `systemd-run -p Nice=5 --unit=x make` the -p is listed and moves k by two, to 2;
    // --unit=x differs from the listed --unit, so it moves k by one, to 3, where make ends the
    // loop.
    std::size_t k = 0;
    while (k < args.size()) {
        const ShellWord& w = args[k];
        if (is_word(w, "--")) {
            ++k;
            break;
        }
        // This has to precede the prefix test: a word whose start is not known may have an empty
        // prefix, and the loop would then stop and take it for the command.
        if (could_be_option(w)) return not_understood(j);
        std::string prefix = literal_prefix(w);
        // A lone "-" is too short to be an option here and ends the options like any other
        // operand.
        if (prefix.size() < 2 || prefix[0] != '-') break;
        k += in(valued, prefix) ? 2 : 1;
    }
    // Also catches a listed option at the very end, where the step of two carries k past the size.
    if (k >= args.size()) return not_understood(j);
    return inner_at(k);
}

// Here and in the lists below stand the spellings whose value is the next word. If --user were
// missing, `run0 --user root id` would return root as the command; the form with '=' needs no
// entry.
constexpr std::string_view kRun0Valued[] = {"-u", "--user", "-g", "--group", "--nice", "-D", "--chdir", "--setenv",
                                            "--property", "--unit", "--description", "--slice", "--machine",
                                            "--background", "--shell-prompt-prefix"};
constexpr std::string_view kSystemdRunValued[] = {
    "-p", "--property", "-u", "--unit", "-E", "--setenv", "-M", "--machine", "-H", "--host", "--description",
    "--slice", "--on-active", "--on-boot", "--on-startup", "--on-unit-active", "--on-unit-inactive", "--on-calendar",
    "--on-timer-property", "--timer-property", "--path-property", "--socket-property", "--working-directory",
    "--uid", "--gid", "--nice", "-S", "--service-type", "--expand-environment"};
constexpr std::string_view kNsenterValued[] = {"-t", "--target", "-S", "--setuid", "-G", "--setgid", "-r", "--root",
                                               "-w", "--wd", "-W", "--wdns", "--env"};
constexpr std::string_view kUnshareValued[] = {"-S", "--setuid", "-G", "--setgid", "-R", "--root", "-w", "--wd",
                                               "--map-user", "--map-group", "--map-users", "--map-groups",
                                               "--propagation", "--setgroups"};
constexpr std::string_view kSetprivValued[] = {"--ruid", "--euid", "--reuid", "--rgid", "--egid", "--regid",
                                               "--groups", "--inh-caps", "--ambient-caps", "--bounding-set",
                                               "--securebits", "--pdeathsig", "--selinux-label", "--apparmor-profile",
                                               "--landlock-access", "--landlock-rule", "--seccomp-filter"};
constexpr std::string_view kChrootValued[] = {"--userspec", "--groups"};

// Wrappers that run their command as root after options of their own; `valued` lists the
// options that take the next word.
template <const auto& valued>
Step peel_admin_options(std::string_view name, Words args, CommandJudgement& j, WrapperState&) {
    // The list is a template argument, so each list makes a separate function with the common
    // signature, and the table can hold it like the hand-written ones.
    runs_as_admin(j, name);
    return tolerant_options_then_command(args, j, valued);
}

// chroot [options] NEWROOT [COMMAND …]
Step peel_chroot(std::string_view name, Words args, CommandJudgement& j, WrapperState&) {
    runs_as_admin(j, name);
    // The first operand is the new root, not a program, so the returned index is moved on by one:
    // `chroot --userspec=u /mnt ls` gives 1 for /mnt and 2 for ls. A root without a command is not
    // understood, as it would start a shell.
    Step step = tolerant_options_then_command(args, j, kChrootValued);
    if (!step.inner || *step.inner + 1 >= args.size()) return not_understood(j);
    return inner_at(*step.inner + 1);
}

// capsh hands its words after "--" to a shell with changed capabilities.
Step peel_capsh(std::string_view name, Words, CommandJudgement& j, WrapperState&) {
    // The words are not looked at at all: every call is critical and not understood.
    runs_as_admin(j, name);
    return not_understood(j);
}

const std::unordered_map<std::string_view, Wrapper>& wrappers() {
    // Built on the first call and kept from then on. The keys are views of string literals, which
    // last as long as the program, so they cannot dangle.
    static const std::unordered_map<std::string_view, Wrapper> table = {
        {"env", peel_env},         {"nice", peel_nice},       {"nohup", peel_nohup},
        {"ionice", peel_ionice},   {"time", peel_time},       {"timeout", peel_timeout},
        {"stdbuf", peel_stdbuf},   {"command", peel_command}, {"builtin", peel_builtin},
        {"exec", peel_exec},       {"setsid", peel_setsid},   {"chrt", peel_chrt},
        {"taskset", peel_taskset}, {"flock", peel_flock},     {"watch", peel_watch},
        {"script", peel_script},   {"unbuffer", peel_unbuffer}, {"xargs", peel_xargs},
        {"parallel", peel_parallel}, {"sudo", peel_sudo},     {"sudoedit", peel_sudo},
        {"doas", peel_doas},       {"su", peel_su},           {"pkexec", peel_pkexec},
        {"run0", peel_admin_options<kRun0Valued>},
        {"systemd-run", peel_admin_options<kSystemdRunValued>},
        {"nsenter", peel_admin_options<kNsenterValued>},
        {"unshare", peel_admin_options<kUnshareValued>},
        {"setpriv", peel_admin_options<kSetprivValued>},
        {"chroot", peel_chroot},   {"capsh", peel_capsh},
    };
    return table;
}

}  // namespace

Wrapper wrapper_for(std::string_view name) {
    // The match is exact, so the caller has to pass the bare program name: `/usr/bin/env` would
    // not be found. A null result means the name is no wrapper and must be checked before it is
    // called.
    auto it = wrappers().find(name);
    return it == wrappers().end() ? nullptr : it->second;
}

}  // namespace vek::shell::rules
