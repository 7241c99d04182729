/*
 * Grades one shell command line as Read, Write, Escalated or Critical from its text, the places it
 * would touch and the sandbox it would run under, without running it. The line is parsed into
 * simple commands, whose assignments, redirections, programs and paths are judged in turn; text
 * handed to another shell goes back through the same steps one level deeper. Checks drop findings
 * into five lists and may clear a flag that says the line is proven to read only. The verdict
 * comes at the end, when the lists are weighed against the sandbox mode. Later commands are judged
 * against the variables and folders set by earlier ones, so order matters.
 */
#include "shell/risk/risk_assessment.h"

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "shell/env/login_env.h"
#include "shell/git/repo_programs.h"
#include "shell/risk/command_text.h"
#include "shell/risk/program_rules.h"
#include "shell/risk/risk_paths.h"
#include "shell/risk/shell_parse.h"
#include "shell/risk/trigger_catalogue.h"
#include "shell/sandbox/landlock.h"

namespace vek::shell {
namespace {

// Shell text handed to sh -c, eval, watch … inside shell text: followed this deep.
constexpr unsigned kMaxScriptDepth = 5;
// Simple commands judged for one line, nested texts included.
constexpr std::size_t kMaxCommandsJudged = 100000;
// Files a read's pattern is expanded to before each is checked; past this, only its folder is.
constexpr std::size_t kMaxGlobMatches = 2000;
// Folders a line's `cd`s may have led to that are followed; more make the folder unknown.
constexpr std::size_t kMaxCwdCandidates = 16;
// Values one word can take from the variables the line binds (for-loops, assignments).
constexpr std::size_t kMaxWordValues = 16;
// Where programs are looked up when no PATH is known.
constexpr std::string_view kFallbackPath = "/usr/bin:/bin";

// Folders only the system's package manager fills: a program found there is the one the
// rules describe; one found earlier on PATH is not.
constexpr std::array<std::string_view, 6> kSystemFolders = {"/usr/bin", "/bin", "/usr/sbin", "/sbin",
                                                            "/usr/local/bin", "/usr/local/sbin"};
// Builtins of every shell a line may run in (zsh, bash and dash): never looked up on PATH.
constexpr std::array<std::string_view, 33> kCommonBuiltins = {
    "cd",    "echo",   "printf", "pwd",   "test",   "[",      "true",  "false", "type",  "command", "export",
    "read",  "set",    "unset",  "shift", "exit",   "return", "eval",  "exec",  ".",     "alias",   "unalias",
    "trap",  "wait",   "kill",   "umask", "getopts", "hash",  "times", "break", "continue", "local", ":"};
// Compared exactly with the lower-cased last path component of a command's first word, so
// /usr/bin/BASH counts as bash. Entries here and in the downloader list must therefore be lower
// case to match.
constexpr std::array<std::string_view, 7> kShells = {"sh", "bash", "zsh", "dash", "ksh", "fish", "mksh"};
constexpr std::array<std::string_view, 7> kDownloaders = {"curl", "wget", "fetch", "http", "https", "httpie", "aria2c"};
// Programs that read whole folder trees: pointed at a folder holding credentials they read them.
constexpr std::array<std::string_view, 9> kTreeReaders = {"rg", "ag", "ack", "tar", "zip", "rsync", "cpio", "7z", "grep"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// `/usr/bin/env` gives `env`, and a word with no slash comes back whole. A word ending in a slash
// gives an empty name, which none of the lists holds.
std::string base_name(std::string_view word) {
    auto slash = word.rfind('/');
    return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// ---- programs on PATH -----------------------------------------------------------------------

// Working the effective PATH out costs a dozen file checks; it changes only when the login
// shell's start-up files do, so one answer serves for a short while.
constexpr auto kPathReuse = std::chrono::seconds(2);

// The cached answer is shared by all threads, so the lock is held even while effective_path()
// works; callers arriving meanwhile wait and then reuse the result. The steady clock keeps a
// change of the system time from stretching the two seconds. An absent or empty path becomes the
// fallback, so `value` is empty only before the first answer.
std::string children_path() {
    static std::mutex mutex;
    static std::string value;
    static std::chrono::steady_clock::time_point taken;
    std::lock_guard lock(mutex);
    auto now = std::chrono::steady_clock::now();
    if (value.empty() || now - taken > kPathReuse) {
        auto path = effective_path();
        value = path && !path->empty() ? *path : std::string(kFallbackPath);
        taken = now;
    }
    return value;
}

// `in_system` and `path` mean something only when `found` is true; a default-made value is the
// answer for "not on PATH".
struct Located {
    bool found = false;
    bool in_system = false;
    std::string path;
};

// The first PATH entry holding an executable of that name, as the shell finds it.
Located locate(std::string_view name, std::string_view path) {
    std::size_t pos = 0;
    // `<=` lets a last round run when `pos` equals the size, so an empty entry after a trailing
    // colon is still seen: in `/bin:` the colon is at 4, `pos` becomes 5 and the entry is empty.
    while (pos <= path.size()) {
        std::size_t colon = path.find(':', pos);
        std::string_view dir = path.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        // An empty PATH entry stands for the current folder, which is not a system folder, so a
        // program found there is reported as outside. Trailing slashes are then dropped, because
        // the system folders are compared exactly: `/usr/bin/` has to become `/usr/bin` to match.
        std::string d(dir.empty() ? "." : dir);
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        std::string candidate = d + "/" + std::string(name);
        struct stat st {};
        // stat follows links, so a link to a regular file counts. The S_ISREG test is needed
        // because a folder that may be searched also passes the X_OK check.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return {true, listed(kSystemFolders, d), candidate};
        }
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    return {};
}

// ---- findings -----------------------------------------------------------------------------

class FindingList {
public:
    // One finding per code and parameters: the catalogue and the program rules may both name
    // the same thing, and the first (the catalogue's) words it.
    void add(RiskFinding f) {
        // The code and then each parameter's name and value, set apart by zero bytes, form the
        // key. The message is left out, so two findings with different wording but the same code
        // and parameters count as one. Findings with no parameters are thus kept once for each
        // code.
        std::string key = f.code;
        for (const auto& [k, v] : f.params) key += '\0' + k + '\0' + v;
        if (seen_.insert(key).second) list_.push_back(std::move(f));
    }
    bool has(std::string_view code) const {
        return std::any_of(list_.begin(), list_.end(), [&](const RiskFinding& f) { return f.code == code; });
    }
    bool empty() const { return list_.empty(); }
    // Moves the findings out but leaves their keys in `seen_`, so the same finding would not be
    // accepted again. Call it once nothing more will be added.
    std::vector<RiskFinding> take() { return std::move(list_); }
    const std::vector<RiskFinding>& items() const { return list_; }

private:
    std::set<std::string> seen_;
    std::vector<RiskFinding> list_;
};

RiskFinding finding(std::string_view code, std::string message) { return risk_finding(code, std::move(message)); }
RiskFinding path_finding(std::string_view code, const std::string& path, std::string message) {
    return risk_finding_with_params(code, {{"path", path}}, std::move(message));
}

// ---- the assessor -------------------------------------------------------------------------

// The folders relative paths start from: every folder the line may be in at that point. Empty
// and not `known` when a `cd` went somewhere only known at run time.
struct Cwds {
    // Test `known` before relying on this list: after a `cd` that could not be resolved, the
    // earlier candidates stay here while `known` turns false.
    std::vector<std::string> dirs;
    bool known = true;
};

// Gathers what is learnt while one line is judged: bindings, lookups, findings and flags. Use one
// object for one line, since grading empties lists and nothing is reset. The list a new finding is
// put in decides which sandbox modes waive it, so choose it with grade() in view.
class Assessor {
public:
    // `in_` is a reference, so the inputs must outlive this object. A `programs_path` given by the
    // caller replaces the cached PATH.
    explicit Assessor(const RiskInputs& in)
        : in_(in),
          places_(in.workspace, in.extra_writable, in.extra_deny),
          path_(in.programs_path ? *in.programs_path : children_path()) {}

    // The fork-bomb test and the folder check only add findings, so the line is still judged after
    // them and a critical answer can carry more than one reason. grade() has to come last, as it
    // empties the lists it reports.
    RiskAssessment run(std::string_view command) {
        std::string_view t = trim_unicode(command);
        check_cwd();
        if (is_fork_bomb(t)) critical_.add(finding("forkBomb", "Fork bomb; exhausts the system process table"));
        Cwds start = start_cwds();
        judge_line(t, start, 0);
        return grade();
    }

private:
    // ---- line ---------------------------------------------------------------------------

    void judge_line(std::string_view text, Cwds cwds, unsigned depth) {
        if (text.empty()) return;
        // The outer line has depth 0 and each nested text adds one, so depths 0 to 5 are judged
        // and a text at depth 6 is given up as unproven.
        if (depth > kMaxScriptDepth) {
            unproven(finding("unparsedSyntax", "Shell text nested too deep to check"));
            return;
        }
        ParsedLine line = parse_shell_line(text);
        // A line the parser cannot follow is not dropped: the commands it did return are still
        // judged below, so a critical one among them is found as well.
        if (!line.understood) {
            std::string why = line.problem.empty() ? "shell syntax the checker cannot follow" : line.problem;
            unproven(finding("unparsedSyntax", "The command line uses " + why + "; what it runs cannot be checked"));
        }
        for (std::size_t i = 0; i < line.commands.size(); ++i) {
            // `judged_` runs over the whole assessment and is not reset for nested texts, so past
            // the limit each later text stops at its first command. Repeats that judge_command
            // skips are counted too.
            if (++judged_ > kMaxCommandsJudged) {
                unproven(finding("unparsedSyntax", "The command line holds too many commands to check"));
                return;
            }
            judge_command(line.commands[i], cwds, depth);
        }
        // Works on the whole line, since a download and the shell that runs it are separate
        // commands joined by a pipe or a substitution.
        check_remote_script(line);
    }

    // ---- one simple command ----------------------------------------------------------------

    // A key for a command and the state it is judged in: the same command in the same state
    // is judged the same way, and lines repeat commands many times over.
    std::string command_key(const SimpleCommand& c, unsigned depth) const {
        // `state_` stands in for the folders and bindings, which would be long to spell out here.
        // Bytes 1 to 4 mark off words, parts, the end of the assignments and redirections, so that
        // `a b` and `ab` give different keys.
        std::string key = std::to_string(state_) + '/' + std::to_string(depth) + (c.piped_in ? "p" : "") +
                          (c.piped_out ? "o" : "");
        auto add_word = [&](const ShellWord& w) {
            key += '\x01';
            for (const auto& p : w.parts) {
                // Each kind gets four letters so that its two flags fit beside it: kind 0 uses A
                // to D and kind 1 uses E to H, a quoted part of kind 1 with a pattern being 'A' +
                // 4 + 1 + 2, or H. Without the flags a quoted star and a bare one would share a
                // key, though only the bare one is a pattern.
                key += static_cast<char>('A' + static_cast<int>(p.kind) * 4 + (p.quoted ? 1 : 0) + (p.glob ? 2 : 0));
                key += p.brace ? "{" : "";
                key += p.text;
                // The key does not cover the commands inside a substitution, which the part refers
                // to by index, so two different ones could look alike. Returning false makes the
                // whole key empty.
                if (p.kind == WordPart::Kind::CommandSub || p.kind == WordPart::Kind::ProcessSub) return false;
                key += '\x02';
            }
            return true;
        };
        for (const auto& a : c.assignments) {
            if (!add_word(a)) return {};
        }
        key += '\x03';
        for (const auto& w : c.words) {
            if (!add_word(w)) return {};
        }
        for (const auto& r : c.redirections) {
            key += '\x04' + std::to_string(static_cast<int>(r.op)) + ':' + std::to_string(r.fd) + r.here_body;
            if (!add_word(r.target)) return {};
        }
        return key;
    }

    void judge_command(const SimpleCommand& c, Cwds& cwds, unsigned depth) {
        // An empty key (a substitution inside) is never taken as seen.
        if (std::string key = command_key(c, depth); !key.empty() && !judged_commands_.insert(std::move(key)).second) {
            return;
        }
        // `X=1 prog` puts X in the environment of prog, while a bare `X=1` sets a variable of the
        // shell itself. The two are held to different rules, and only the second is remembered for
        // later words.
        const bool exported = !c.words.empty();
        for (const auto& a : c.assignments) judge_assignment(a, exported);
        // Judged even when no program follows, because `> file` alone still creates or empties the
        // file.
        for (const auto& r : c.redirections) judge_redirection(r, cwds);
        if (c.words.empty()) return;

        const ShellWord& program = c.words.front();
        // With the program unknown, the other words cannot be read as its arguments, so they are
        // left unjudged. The finding goes on the escalated list, which a kernel sandbox does not
        // waive.
        if (!program_is_known(program)) {
            escalated_.add(finding("dynamicProgram",
                                   "The program to run is only known when the command runs: " + program.text));
            read_proof_ = false;
            return;
        }
        const std::string& name = program.text;
        // Keywords and builtins that act on the shell itself are handled here and return, so they
        // do not reach the program rules below and do not clear the read proof merely by being
        // used.
        if (name == "for") return bind_loop(c);
        if (name == "case") return;
        if (name == "((" || name == "let") return judge_arithmetic(c);
        if (name == "[[") return judge_condition(c);
        if (name == "alias") return judge_alias(c, cwds, depth);
        if (name == "trap") return judge_trap(c, cwds, depth);
        if (name == "export" || name == "declare" || name == "typeset" || name == "readonly" || name == "local") {
            // False means an option such as -f or -p was met, which the declaration check does not
            // follow; the words then go through the ordinary rules.
            if (judge_declaration(c)) return;
        }

        CommandJudgement j = judge_command_words(c.words);
        // Has to come before the command's own findings and its paths: of two equal findings the
        // first one's wording is kept, and judge_path looks in `critical_` for a recursive delete
        // already reported.
        judge_runs(j);
        for (auto& f : j.critical) critical_.add(std::move(f));
        for (auto& f : j.escalated) escalated_.add(std::move(f));
        for (const auto& v : j.set_variables) {
            if (!env_name_is_harmless(v)) escalated_.add(env_finding(v));
        }
        // In `cat notes | prog`, where prog sends its standard input away, the pipe is what turns
        // that input into local data, so both conditions are needed.
        if (j.reads_stdin_as_data && c.piped_in) {
            escalated_.add(finding("sendsLocalData", name + " sends what the command before it prints to another host"));
        }
        // Worked out before the paths, because the command's other relative paths start from the
        // folder it is told to run in.
        std::vector<std::string> run_in = run_in_dirs(j, cwds);
        judge_paths(j, cwds, run_in, name);
        // A shell reading its commands from text the line shows runs that text: judged as a line.
        if (auto fed = shell_input_text(c, j)) {
            // Takes the place of judge_conduct: the text is in view, so the shell is judged by
            // what that text does and not as running code the line hides.
            judge_line(trim_unicode(*fed), cwds, depth + 1);
        } else {
            judge_conduct(j, name);
        }
        if (j.git) judge_git(j, cwds, run_in);
        for (const auto& s : j.scripts) judge_line(trim_unicode(s), cwds, depth + 1);
        // Last on purpose: a `cd` applies to the commands after it, so this command's own paths
        // and scripts are judged from the folders it started in.
        for (const auto& p : j.paths) {
            if (p.access == PathUse::Access::Cwd) change_cwd(cwds, p.word);
        }
    }

    // The text a shell reads as its commands from a here-document or here-string that expands
    // nothing; absent when the shell runs a file or -c text, or its input is not shown.
    static std::optional<std::string> shell_input_text(const SimpleCommand& c, const CommandJudgement& j) {
        if (!is_shell_command(c) || j.conduct != Conduct::RunsCode || !j.scripts.empty()) return std::nullopt;
        bool runs_file = std::any_of(j.paths.begin(), j.paths.end(),
                                     [](const PathUse& p) { return p.access == PathUse::Access::Execute; });
        // Only a bare shell word qualifies, as an argument could change where the shell takes its
        // commands from.
        if (runs_file || c.words.size() != 1) return std::nullopt;
        std::optional<std::string> text;
        for (const auto& r : c.redirections) {
            // Later redirections of the input win, so each overwrites `text`: `bash <<< 'ls' < f`
            // first holds `ls` and then nothing, as the content of f is not in the line.
            // Descriptors above 0 do not feed the shell its commands and are passed over.
            if (r.fd > 0) continue;
            if (r.op == Redirection::Op::HereDoc) {
                // With expansion on, the shell fills in variables and substitutions first, so the
                // body shown is not the text that would run.
                text = r.here_expands ? std::nullopt : std::optional<std::string>(r.here_body);
            } else if (r.op == Redirection::Op::HereString) {
                text = r.target.literal ? std::optional<std::string>(r.target.text) : std::nullopt;
            } else if (r.op == Redirection::Op::In || r.op == Redirection::Op::InOut || r.op == Redirection::Op::DupIn) {
                text.reset();
            }
        }
        return text;
    }

    // `ls` and `~/bin/x` pass, while `$tool`, `l*` and `{a,b}` do not, since each of those can
    // turn into a name the line does not show as such.
    bool program_is_known(const ShellWord& w) const {
        return std::all_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) {
            return (p.kind == WordPart::Kind::Literal && !p.glob && !p.brace) || p.kind == WordPart::Kind::Tilde;
        });
    }

    // The full qualification is needed: inside the class a plain `judge_command` finds the member
    // of that name, which hides the free function of the program rules.
    CommandJudgement judge_command_words(const std::vector<ShellWord>& words) {
        return ::vek::shell::judge_command(std::span<const ShellWord>(words));
    }

    // One command may run several programs. Each is checked by itself, and a name known only at
    // run time does not stop the ones after it from being checked.
    void judge_runs(const CommandJudgement& j) {
        for (const auto& run : j.runs) {
            if (!run.literal) {
                escalated_.add(finding("dynamicProgram",
                                       "The program to run is only known when the command runs: " + run.name));
                read_proof_ = false;
                continue;
            }
            // A name with a slash is not looked up on PATH, so even `/usr/bin/ls` is noted as a
            // file run as a program. A kernel sandbox waives this finding.
            if (run.name.find('/') != std::string::npos) {
                needs_sandbox("runsFile", run.name + " is a file run as a program");
            } else if (!listed(kCommonBuiltins, run.name)) {
                Located at = locate_cached(run.name);
                // A name found nowhere on PATH adds nothing here; the command's conduct still
                // decides how it is treated.
                if (at.found && !at.in_system) {
                    needs_sandbox("programOutsideSystem",
                                  run.name + " runs " + at.path + ", a program outside the system folders");
                }
            }
            // The catalogue takes one text, so the name and arguments are joined with single
            // spaces: `rm` with `-rf` and `x` becomes `rm -rf x`.
            std::string segment = run.name;
            for (const auto& a : run.args) segment += " " + a;
            CommandFindings f = check_command(segment);
            if (f.critical) critical_.add(std::move(*f.critical));
            if (f.escalated) escalated_.add(std::move(*f.escalated));
        }
    }

    // Misses are kept as well as hits, so a line repeating an unknown name walks PATH once.
    Located locate_cached(const std::string& name) {
        auto it = located_.find(name);
        if (it == located_.end()) it = located_.emplace(name, locate(name, path_)).first;
        return it->second;
    }

    void judge_conduct(const CommandJudgement& j, const std::string& name) {
        switch (j.conduct) {
            case Conduct::Reads:
                break;
            // Clears the read proof without a finding. Where the write lands is judged with the
            // paths, and a place inside the workspace needs no report.
            case Conduct::Writes:
                read_proof_ = false;
                writes_ = true;
                break;
            case Conduct::RunsCode:
                needs_sandbox("runsCode", name + " runs code the command line does not show");
                break;
            case Conduct::Unknown:
                needs_sandbox("unknownCommand", "What " + name + " does with these arguments is not known");
                break;
        }
    }

    // ---- assignments and shell builtins ------------------------------------------------------

    static std::string assigned_name(const ShellWord& a) {
        // Cuts at the first `+`, `=` or `[`, so `X=1`, `X+=1` and `X[0]=1` all give X. With none
        // of them the whole text is the name, as in `export X`.
        std::string_view t = a.text;
        std::size_t end = t.find_first_of("+=[");
        return std::string(t.substr(0, end));
    }

    void judge_assignment(const ShellWord& a, bool exported) {
        std::string name = assigned_name(a);
        // Checked but not bound: in `X=1 prog $X` the shell expands `$X` before the assignment
        // takes effect, so the new value must not be used for the words.
        if (exported) {
            if (!env_name_is_harmless(name)) escalated_.add(env_finding(name));
            return;
        }
        // Returns before binding, so this assignment gives later words no value to work with.
        if (shell_reads_variable(name)) {
            escalated_.add(risk_finding_with_params("envChangesExecution", {{"variable", name}},
                                                    "Sets a variable the shell reads while it runs the line: " + name));
            return;
        }
        // In `dir=/tmp` the `=` is at 3, so the value starts at 4 and is `/tmp`.
        bind(name, a, a.text.find('=') == std::string::npos ? 0 : a.text.find('=') + 1);
    }

    // Binds NAME to the value part of an assignment word (from byte `value_at` of its text).
    void bind(const std::string& name, const ShellWord& a, std::size_t value_at) {
        // Values pile up and do not replace one another, as which assignment is in force at a
        // later word is not followed: after `d=/tmp` and `d=/etc`, `$d/x` is judged as both /tmp/x
        // and /etc/x. One value known only at run time makes the name unknown for the rest of the
        // line. The raised state number gets a repeated command judged again under the new values.
        ++state_;
        auto& slot = bindings_[name];
        if (!slot.known) return;
        if (!a.literal) {
            slot.known = false;
            return;
        }
        slot.values.push_back(a.text.substr(std::min(value_at, a.text.size())));
    }

    void bind_loop(const SimpleCommand& c) {
        ++state_;
        // for NAME in WORDS…
        if (c.words.size() < 2) return;
        auto& slot = bindings_[c.words[1].text];
        if (c.words.size() < 3 || c.words[2].text != "in") {
            slot.known = false;  // the positional parameters
            return;
        }
        // The list starts at word 3, after `for`, the name and `in`: `for f in a b` binds f to a
        // and b. The first word that is not plain literal text makes f unknown and ends the loop.
        for (std::size_t k = 3; k < c.words.size() && slot.known; ++k) {
            const ShellWord& w = c.words[k];
            bool plain = std::all_of(w.parts.begin(), w.parts.end(),
                                     [](const WordPart& p) { return p.kind == WordPart::Kind::Literal && !p.brace; });
            if (plain) slot.values.push_back(w.text);
            else slot.known = false;
        }
    }

    bool judge_declaration(const SimpleCommand& c) {
        bool exports = c.words.front().text == "export";
        // Words are read in order, so an `-x` counts for the names after it: `declare -x X=1` is
        // held to the same rule as `export X=1`.
        for (std::size_t k = 1; k < c.words.size(); ++k) {
            const ShellWord& w = c.words[k];
            if (w.text.starts_with('-')) {
                if (w.text.find('x') != std::string::npos) exports = true;
                if (w.text.find_first_of("fFnp") != std::string::npos) return false;  // functions, references
                continue;
            }
            std::string name = assigned_name(w);
            if (exports && !env_name_is_harmless(name)) escalated_.add(env_finding(name));
            if (!exports && shell_reads_variable(name)) {
                escalated_.add(risk_finding_with_params("envChangesExecution", {{"variable", name}},
                                                        "Sets a variable the shell reads while it runs the line: " + name));
            }
            // `export X` gives no value, so whatever X is already bound to stays as it is.
            auto eq = w.text.find('=');
            if (eq != std::string::npos) bind(name, w, eq + 1);
        }
        return true;
    }

    // An alias's text runs wherever its name is used later.
    void judge_alias(const SimpleCommand& c, Cwds& cwds, unsigned depth) {
        // For `alias ll='ls -l'` the text after the `=` is judged at once, as if it ran here, so
        // later uses of the name need not be followed. A word with no `=` defines nothing and is
        // skipped.
        for (std::size_t k = 1; k < c.words.size(); ++k) {
            const ShellWord& w = c.words[k];
            auto eq = w.text.find('=');
            if (eq == std::string::npos) continue;
            if (!w.literal) {
                needs_sandbox("unknownCommand", "An alias whose text is only known when the command runs");
                continue;
            }
            judge_line(trim_unicode(std::string_view(w.text).substr(eq + 1)), cwds, depth + 1);
        }
    }

    void judge_trap(const SimpleCommand& c, Cwds& cwds, unsigned depth) {
        if (c.words.size() < 3) return;  // listing, or resetting
        // The first argument is the action and the signals follow, so `trap 'rm x' EXIT` has three
        // words and `rm x` is judged as if it ran here.
        const ShellWord& action = c.words[1];
        if (!action.literal) {
            needs_sandbox("unknownCommand", "A trap whose text is only known when the command runs");
            return;
        }
        judge_line(trim_unicode(action.text), cwds, depth + 1);
    }

    // Arithmetic evaluates a variable's value as an expression, and an array subscript in it
    // runs command substitutions: a value the line set to anything but a number is code.
    bool names_code_variable(std::string_view expr) const {
        // After `n=12`, the expression `n+1` finds digits only and gives false; after `n=y` it
        // gives true, as y would be evaluated in turn. An empty or negative value also counts as
        // code, which errs towards asking for a sandbox. Names the line does not bind are passed
        // over.
        std::size_t i = 0;
        while (i < expr.size()) {
            char ch = expr[i];
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_') {
                // isalnum is undefined for negative values, hence the cast for bytes outside
                // ASCII.
                std::size_t j = i;
                while (j < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[j])) || expr[j] == '_')) ++j;
                auto it = bindings_.find(std::string(expr.substr(i, j - i)));
                if (it != bindings_.end()) {
                    if (!it->second.known) return true;
                    for (const auto& v : it->second.values) {
                        if (v.empty() || !std::all_of(v.begin(), v.end(), [](char d) { return d >= '0' && d <= '9'; })) {
                            return true;
                        }
                    }
                }
                i = j;
            } else {
                ++i;
            }
        }
        return false;
    }

    void judge_arithmetic(const SimpleCommand& c) {
        for (std::size_t k = 1; k < c.words.size(); ++k) {
            // The text of a part is examined whatever its kind, so `n` and `$n` in the expression
            // are both looked up.
            for (const auto& p : c.words[k].parts) {
                if (names_code_variable(p.text)) {
                    needs_sandbox("unknownCommand", "Arithmetic on a variable whose value is an expression");
                    return;
                }
            }
        }
    }

    void judge_condition(const SimpleCommand& c) {
        // These operators make `[[` evaluate its operands as arithmetic. A test without them, such
        // as `[[ $a == b ]]`, compares text and adds no finding.
        static constexpr std::array<std::string_view, 6> kArithmetic = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
        bool arithmetic = std::any_of(c.words.begin(), c.words.end(),
                                      [](const ShellWord& w) { return listed(kArithmetic, w.text); });
        if (!arithmetic) return;
        for (const auto& w : c.words) {
            for (const auto& p : w.parts) {
                if ((p.kind == WordPart::Kind::Param || p.kind == WordPart::Kind::Literal) && names_code_variable(p.text)) {
                    needs_sandbox("unknownCommand", "Arithmetic on a variable whose value is an expression");
                    return;
                }
            }
        }
    }

    // ---- words to paths ---------------------------------------------------------------------

    // The texts a word can take, from what the line shows; absent when some part is only
    // known at run time.
    std::optional<std::vector<std::string>> word_values(const ShellWord& w) const {
        // Starts from one empty text and multiplies it by the pieces each part can be. With a
        // bound to 1 and 2, `f$a.txt` goes from `f` to `f1` and `f2`, then to `f1.txt` and
        // `f2.txt`. A word with no parts gives one empty text, which is not the same as an absent
        // answer.
        std::vector<std::string> out{""};
        bool first = true;
        for (const auto& p : w.parts) {
            std::vector<std::string> pieces;
            switch (p.kind) {
                case WordPart::Kind::Literal:
                    // bash expands a ~ after '=' in any word (of=~/x); taken as the home folder
                    // wherever a path starts with it, the judgement errs on the outside.
                    if (first && !p.quoted && places_.home() &&
                        (p.text == "~" || p.text.starts_with("~/"))) {
                        pieces.push_back(*places_.home() + p.text.substr(1));
                        break;
                    }
                    pieces.push_back(p.text);
                    break;
                case WordPart::Kind::Tilde:
                    // `~name` may mean another account's home folder, which is not looked up; only
                    // the current user's own name is treated like a bare `~`.
                    if (!p.text.empty() && p.text != current_user()) return std::nullopt;
                    if (!places_.home()) return std::nullopt;
                    pieces.push_back(*places_.home());
                    break;
                case WordPart::Kind::Param: {
                    if (p.text == "HOME" && places_.home()) {
                        pieces.push_back(*places_.home());
                        break;
                    }
                    // The children's TMPDIR is the application's: a caller cannot set it.
                    if (p.text == "TMPDIR") {
                        // Unset, empty and relative values all give /tmp, since a relative one
                        // would not name a fixed folder.
                        const char* tmp = std::getenv("TMPDIR");
                        pieces.push_back(tmp && *tmp == '/' ? tmp : "/tmp");
                        break;
                    }
                    auto it = bindings_.find(p.text);
                    // A variable the line does not bind may still come from the environment, so it
                    // makes the whole word unknown and is not taken as empty.
                    if (it == bindings_.end() || !it->second.known || it->second.values.empty()) return std::nullopt;
                    pieces = it->second.values;
                    break;
                }
                default:
                    return std::nullopt;
            }
            std::vector<std::string> next;
            for (const auto& a : out) {
                for (const auto& b : pieces) {
                    // Sixteen texts pass and a seventeenth gives up: two variables of four values
                    // each make 16, while four times five would make 20. Dropping the surplus
                    // would leave some possible paths unjudged.
                    if (next.size() >= kMaxWordValues) return std::nullopt;
                    next.push_back(a + b);
                }
            }
            out = std::move(next);
            first = false;
        }
        return out;
    }

    // Lines repeat paths; each distinct one is looked up once per line.
    std::optional<std::string> resolve(std::string_view base, std::string_view path) const {
        // A zero byte cannot occur in a path, so it keeps base and path apart in the key. Failed
        // lookups are remembered too, and `resolved_` is mutable so that const methods can fill
        // it.
        std::string key(base);
        key += '\0';
        key += path;
        auto it = resolved_.find(key);
        if (it == resolved_.end()) it = resolved_.emplace(std::move(key), resolve_through_links(path, base)).first;
        return it->second;
    }

    static const std::string& current_user() {
        // Looked up once per process and copied, because getpwuid returns storage that a later
        // call may overwrite. With no password entry the name is empty and `~name` matches nobody.
        static const std::string name = [] {
            struct passwd* pw = ::getpwuid(::getuid());
            return pw && pw->pw_name ? std::string(pw->pw_name) : std::string();
        }();
        return name;
    }

    static bool has_glob(const ShellWord& w) {
        return std::any_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) { return p.glob; });
    }

    // Where a path text lands: the folder before its first pattern character when it has one.
    // `keep_last`: the last component is not followed when it is a link (removing a link
    // removes the link, not what it points to).
    std::optional<std::vector<std::string>> resolve_word(const ShellWord& w, const std::vector<std::string>& bases,
                                                        bool bases_known, bool keep_last = false) const {
        // One value that cannot be resolved makes the whole answer absent, so a caller does not
        // judge some of the possible places and overlook the rest.
        auto values = word_values(w);
        if (!values) return std::nullopt;
        bool glob = has_glob(w);
        std::vector<std::string> out;
        for (auto text : *values) {
            if (glob) {
                auto star = text.find_first_of("*?[");
                auto slash = star == std::string::npos ? std::string::npos : text.rfind('/', star);
                text = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : text.substr(0, slash));
            }
            // An empty value names no path, so the answer can be present and still hold nothing.
            if (text.empty()) continue;
            std::string last;
            // For a link `a/l`, only `a` is resolved and `l` is put back afterwards, so the delete
            // is judged at the link's own place. A pattern was already cut to its folder and has
            // no last name to keep.
            if (keep_last && !glob) split_last(text, last);
            // Absolute texts need no base, so they still resolve after a `cd` to an unknown
            // folder.
            if (text[0] == '/') {
                auto r = resolve("/", text);
                if (!r) return std::nullopt;
                out.push_back(with_last(*r, last));
                continue;
            }
            if (!bases_known || bases.empty()) return std::nullopt;
            for (const auto& b : bases) {
                auto r = resolve(b, text);
                if (!r) return std::nullopt;
                out.push_back(with_last(*r, last));
            }
        }
        return out;
    }

    // Moves a plain last component ("x" of "a/x", not "." or "..") from `text` into `last`.
    static void split_last(std::string& text, std::string& last) {
        if (text.size() > 1 && text.back() == '/') return;  // a trailing slash follows the link
        auto slash = text.rfind('/');
        std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        // `.` and `..` must stay in `text` and be resolved with it: put back afterwards, a `..`
        // would leave a path that names a different folder from the one it seems to.
        if (name.empty() || name == "." || name == "..") return;
        last = name;
        text = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
    }

    static std::string with_last(const std::string& dir, const std::string& last) {
        // The root already ends in a slash, so `/` and `x` must give `/x` and not `//x`.
        if (last.empty()) return dir;
        return dir == "/" ? "/" + last : dir + "/" + last;
    }

    // The files a pattern matches now, each resolved: a link among them that leads to a key is
    // read through. Absent when the word's text is not known or it matches too many.
    std::optional<std::vector<std::string>> glob_matches(const ShellWord& w, const std::vector<std::string>& bases,
                                                        bool bases_known) const {
        auto values = word_values(w);
        if (!values) return std::nullopt;
        std::vector<std::string> patterns;
        for (const auto& v : *values) {
            if (v.empty()) continue;
            if (v[0] == '/') {
                patterns.push_back(v);
                continue;
            }
            if (!bases_known || bases.empty()) return std::nullopt;
            for (const auto& b : bases) patterns.push_back(b + "/" + v);
        }
        std::vector<std::string> out;
        for (const auto& pattern : patterns) {
            glob_t g{};
            int rc = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g);
            // The limit covers the matches of all patterns together. It is tested before the loop,
            // so a list that is too long is refused whole and not judged in part; the returns come
            // after globfree so that the results are released on those paths too.
            bool fits = rc == 0 && g.gl_pathc + out.size() <= kMaxGlobMatches;
            for (std::size_t k = 0; fits && k < g.gl_pathc; ++k) {
                if (auto r = resolve("/", g.gl_pathv[k])) out.push_back(*r);
            }
            ::globfree(&g);
            // No match is an ordinary empty result. Other codes mean the search did not finish, so
            // its list cannot be relied on.
            if (rc != 0 && rc != GLOB_NOMATCH) return std::nullopt;
            if (rc == 0 && !fits) return std::nullopt;
        }
        return out;
    }

    std::vector<std::string> run_in_dirs(const CommandJudgement& j, const Cwds& cwds) const {
        std::vector<std::string> dirs;
        for (const auto& p : j.paths) {
            if (p.access != PathUse::Access::RunIn) continue;
            auto r = resolve_word(p.word, cwds.dirs, cwds.known);
            // A marker and not a folder: judge_paths and judge_git test the first entry for this
            // exact text, so the three places must agree. An empty list means something else, that
            // no run-in folder is in play.
            if (!r) return {"\x01unknown"};
            dirs.insert(dirs.end(), r->begin(), r->end());
        }
        return dirs;
    }

    void judge_paths(const CommandJudgement& j, const Cwds& cwds, const std::vector<std::string>& run_in,
                     const std::string& name) {
        bool run_in_unknown = !run_in.empty() && run_in.front() == "\x01unknown";
        // For a command told to run in `sub`, the path `x` means `sub/x`, so `run_in` replaces the
        // shell's folders. `sub` itself is still read from the shell's folders, hence the separate
        // choice for RunIn below. When the run-in folder is unknown, relative paths are too, but
        // absolute ones still resolve.
        const std::vector<std::string>& bases = run_in.empty() || run_in_unknown ? cwds.dirs : run_in;
        bool bases_known = cwds.known && !run_in_unknown;
        bool tree_reader = is_tree_reader(j, name);
        for (const auto& p : j.paths) {
            if (p.access == PathUse::Access::Cwd) continue;  // applies to the commands after it
            const std::vector<std::string>& from = p.access == PathUse::Access::RunIn ? cwds.dirs : bases;
            bool from_known = p.access == PathUse::Access::RunIn ? cwds.known : bases_known;
            // A pattern being read is judged twice: each file it matches now, and then the folder
            // it looks in. The second check still applies when the pattern matches nothing or too
            // much to expand.
            if (p.access == PathUse::Access::Read && has_glob(p.word)) {
                if (auto matches = glob_matches(p.word, from, from_known)) {
                    for (const auto& m : *matches) judge_path(p.access, m, p.word, tree_reader, j.conduct);
                }
            }
            // Tree deletes leave a final link unfollowed; other accesses go through it and are
            // judged where it points.
            auto resolved = resolve_word(p.word, from, from_known, p.access == PathUse::Access::DeleteTree);
            if (!resolved) {
                unknown_path(p, name);
                continue;
            }
            for (const auto& r : *resolved) judge_path(p.access, r, p.word, tree_reader, j.conduct);
        }
    }

    bool is_tree_reader(const CommandJudgement& j, const std::string& name) const {
        std::string program = base_name(name);
        if (!j.runs.empty()) program = base_name(j.runs.back().name);
        if (program == "grep" || program == "egrep" || program == "fgrep") {
            const auto& args = j.runs.empty() ? std::vector<std::string>{} : j.runs.back().args;
            return std::any_of(args.begin(), args.end(), [](const std::string& a) {
                // Short options can be bundled, so an r or R anywhere in the group counts, as in
                // `-rn`. Long options are kept out by their second dash; otherwise `--color` would
                // match on its r.
                return a == "--recursive" || a == "--dereference-recursive" ||
                       (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find_first_of("rR") != std::string::npos);
            });
        }
        if (program == "cp" && !j.runs.empty()) {
            const auto& args = j.runs.back().args;
            return std::any_of(args.begin(), args.end(), [](const std::string& a) {
                // `-a` counts as well, because cp's archive mode copies folders recursively.
                return a == "--recursive" || a == "--archive" ||
                       (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find_first_of("rRa") != std::string::npos);
            });
        }
        return listed(kTreeReaders, program);
    }

    void unknown_path(const PathUse& p, const std::string& name) {
        switch (p.access) {
            case PathUse::Access::Read:
                // What the line cannot show it cannot vouch for; no secret is named in it.
                needs_sandbox("readsRunTimePath", name + " reads a path only known when the command runs: " + p.word.text);
                break;
            case PathUse::Access::Write:
            case PathUse::Access::DeleteTree:
            case PathUse::Access::RunIn:
                // Set here because needs_sandbox clears only the read proof.
                writes_ = true;
                needs_sandbox("writesRunTimePath", name + " writes a path only known when the command runs: " + p.word.text);
                break;
            case PathUse::Access::Execute:
                needs_sandbox("runsFile", p.word.text + " is a file run as a program");
                break;
            case PathUse::Access::Cwd:
                break;
        }
    }

    void judge_path(PathUse::Access access, const std::string& path, const ShellWord& word, bool tree_reader,
                    Conduct conduct) {
        // Applies whatever the access, and the checks below still run, so a denied credential file
        // gives two findings when it is read.
        if (places_.is_denied(path)) {
            escalated_.add(path_finding("deniedPath", path, "Touches a path this workspace's settings deny: " + path));
        }
        switch (access) {
            case PathUse::Access::Read:
                // A tree reader need not name the secret: pointed at a folder above a key it reads
                // the key too. Other programs are asked only about the path itself.
                if (places_.is_credential(path) || (tree_reader && places_.holds_credentials(path))) {
                    escalated_.add(path_finding("readsCredentials", path,
                                                "Reads a location that holds keys, tokens or passwords: " + path));
                }
                break;
            case PathUse::Access::DeleteTree:
                // A recursive delete that was already reported is not listed a second time under
                // another code. The path then goes on to the write check, since deleting a folder
                // also changes what is on disk.
                if (places_.is_home_or_system_root(path) && !critical_.has("recursiveDelete") &&
                    !critical_.has("deleteSystemDir")) {
                    critical_.add(risk_finding_with_params(
                        "deleteHomeOrSystem", {{"target", path}},
                        "Deletes the home folder or a system folder with everything in it: " + path));
                }
                [[fallthrough]];
            case PathUse::Access::Write:
                written(path);
                break;
            case PathUse::Access::RunIn:
                // The folder a command runs in counts as written unless the command only reads, as
                // it may leave files there without naming them.
                if (conduct != Conduct::Reads) written(path);
                break;
            case PathUse::Access::Execute:
                needs_sandbox("runsFile", word.text + " is a file run as a program");
                break;
            case PathUse::Access::Cwd:
                break;
        }
    }

    void written(const std::string& path) {
        // Both flags change before the early returns, so output to a terminal is not reported as
        // outside the workspace but still keeps the line from being graded Read.
        writes_ = true;
        read_proof_ = false;
        if (is_device_sink(path) || path == "/dev/tty" || path.starts_with("/dev/pts/")) return;
        if (places_.in_workspace(path) || places_.in_shared_scratch(path)) return;
        outside_.add(path_finding("writeOutsideWorkspace", path, "Writes to a path outside the workspace: " + path));
    }

    void judge_redirection(const Redirection& r, const Cwds& cwds) {
        using Op = Redirection::Op;
        // Descriptor copies and here texts open no named file, so there is no path to judge.
        if (r.op == Op::DupOut || r.op == Op::DupIn || r.op == Op::HereDoc || r.op == Op::HereString) return;
        if (r.fd == -2) {  // {var}>file: the shell picks the descriptor
            read_proof_ = false;
        }
        const bool writes = r.op != Op::In;
        // The shell opens these files itself, so they start from its own folders and not from the
        // folder the command is told to run in.
        auto resolved = resolve_word(r.target, cwds.dirs, cwds.known);
        if (!resolved) {
            if (writes) {
                writes_ = true;
                read_proof_ = false;
                needs_sandbox("writesRunTimePath", "Writes a path only known when the command runs: " + r.target.text);
            } else {
                needs_sandbox("readsRunTimePath", "Reads a path only known when the command runs: " + r.target.text);
            }
            return;
        }
        for (const auto& path : *resolved) {
            // bash opens a network connection for these names instead of a file, so they are
            // reported for input as well as output.
            if (path.starts_with("/dev/tcp/") || path.starts_with("/dev/udp/")) {
                escalated_.add(path_finding("sendsLocalData", path, "Opens a network connection through " + path));
                read_proof_ = false;
                continue;
            }
            if (writes) {
                // Skipped before written(), which would clear the read proof; a reading command
                // with `> /dev/null` can still be graded Read.
                if (path == "/dev/null") continue;
                // judge_path makes this check for reads, but written() does not, so writes need it
                // here.
                if (places_.is_denied(path)) {
                    escalated_.add(path_finding("deniedPath", path, "Touches a path this workspace's settings deny: " + path));
                }
                written(path);
            } else {
                judge_path(PathUse::Access::Read, path, r.target, false, Conduct::Reads);
            }
        }
    }

    // ---- the working folder -------------------------------------------------------------------

    Cwds start_cwds() const {
        Cwds c;
        std::string given = in_.cwd ? std::string(trim_unicode(*in_.cwd)) : std::string();
        std::optional<std::string> base;
        // With the root at /w, a missing cwd or `.` gives /w, `/a` gives /a and `src` gives
        // /w/src. Without a workspace only an absolute cwd can be placed; otherwise the folder is
        // unknown and relative paths cannot be resolved.
        if (in_.workspace) {
            if (given.empty() || given == ".") base = in_.workspace->root;
            else if (given[0] == '/') base = given;
            else base = in_.workspace->root + "/" + given;
        } else if (!given.empty() && given[0] == '/') {
            base = given;
        }
        if (!base) {
            c.known = false;
            return c;
        }
        if (auto r = resolve("/", *base)) c.dirs.push_back(*r);
        else c.known = false;
        return c;
    }

    // Every folder a `cd` may lead to joins the candidates: a relative path after it must hold
    // for each of them (a subshell's cd does not last, and which one ran is not followed).
    void change_cwd(Cwds& cwds, const ShellWord& target) {
        // Earlier folders stay candidates: from /w, with no links involved, `cd sub` leaves /w and
        // /w/sub, and a second `cd sub` adds /w/sub/sub. The raised state number is what gets that
        // identical second command judged at all.
        ++state_;
        // `cd -` returns to the previous folder, which is not tracked.
        if (target.text == "-") {
            cwds.known = false;
            return;
        }
        auto r = resolve_word(target, cwds.dirs, cwds.known);
        if (!r) {
            cwds.known = false;
            return;
        }
        for (auto& d : *r) {
            if (std::find(cwds.dirs.begin(), cwds.dirs.end(), d) == cwds.dirs.end()) cwds.dirs.push_back(std::move(d));
        }
        // Past a few candidates the folder is as good as unknown, and each would be resolved
        // for every later path.
        if (cwds.dirs.size() > kMaxCwdCandidates) {
            // Happens at the seventeenth candidate. Nothing sets `known` back to true, so relative
            // paths stay unresolved for the commands that follow in this text.
            cwds.dirs.clear();
            cwds.known = false;
        }
    }

    void check_cwd() {
        if (!in_.workspace || !in_.cwd) return;
        std::string cwd(trim_unicode(*in_.cwd));
        if (cwd.empty() || cwd[0] != '/') return;
        // Being inside one of the workspace's roots is enough, whereas start_cwds places a
        // relative cwd under the main root alone.
        bool inside = std::any_of(in_.workspace->roots.begin(), in_.workspace->roots.end(),
                                  [&](const std::string& r) { return path_is_within(cwd, r); });
        if (inside || path_names_root(in_.workspace->root, cwd)) return;
        escalated_.add(path_finding("cwdOutsideWorkspace", cwd, "Working directory is outside the workspace: " + cwd));
    }

    // ---- git ------------------------------------------------------------------------------

    void judge_git(const CommandJudgement& j, const Cwds& cwds, const std::vector<std::string>& run_in) {
        std::vector<std::string> dirs;
        bool unknown = !cwds.known || (!run_in.empty() && run_in.front() == "\x01unknown");
        if (!unknown) dirs = run_in.empty() ? cwds.dirs : run_in;
        // --git-dir and --work-tree name the repository too: read from there as well.
        for (const auto& w : j.git_dirs) {
            auto r = resolve_word(w, cwds.dirs, cwds.known);
            if (!r) unknown = true;
            else dirs.insert(dirs.end(), r->begin(), r->end());
        }
        // One folder that cannot be placed is enough to stop, as it may be the repository git
        // opens, and its files may name programs to run.
        if (unknown || dirs.empty()) {
            needs_sandbox("repoProgram", "git runs in a repository only known when the command runs");
            return;
        }
        for (const auto& d : dirs) {
            // Kept by folder, so several git commands in one line inspect each repository once.
            auto it = repos_.find(d);
            if (it == repos_.end()) it = repos_.emplace(d, repository_programs(d)).first;
            const RepoPrograms& found = it->second;
            if (!found.names_program) continue;
            std::string where;
            for (const auto& f : found.found) where += (where.empty() ? "" : ", ") + f;
            needs_sandbox("repoProgram", "git runs programs the repository's own files name" +
                                             (where.empty() ? std::string() : " (" + where + ")"));
        }
    }

    // ---- downloads piped into a shell -----------------------------------------------------------

    static bool runs_downloader(const SimpleCommand& c) {
        if (c.words.empty()) return false;
        return listed(kDownloaders, lower_ascii(base_name(c.words.front().text)));
    }

    static bool is_shell_command(const SimpleCommand& c) {
        if (c.words.empty()) return false;
        return listed(kShells, lower_ascii(base_name(c.words.front().text)));
    }

    void check_remote_script(const ParsedLine& line) {
        // Follows one pipeline at a time: a command with no pipe into it starts a new one and
        // clears the mark. In `curl u | tee f | sh` the mark is set at curl, outlasts tee and is
        // found at sh; in `curl u; sh` it is cleared before sh is tested.
        bool downloaded = false;
        for (std::size_t i = 0; i < line.commands.size(); ++i) {
            const SimpleCommand& c = line.commands[i];
            if (!c.piped_in) downloaded = false;
            if (is_shell_command(c) && c.piped_in && downloaded) return remote_script();
            if (runs_downloader(c)) downloaded = true;
            if (!is_shell_command(c)) continue;
            for (const auto& w : c.words) {
                for (const auto& p : w.parts) {
                    if (p.kind != WordPart::Kind::CommandSub && p.kind != WordPart::Kind::ProcessSub) continue;
                    // The commands of a substitution sit in the same list, from `sub` on for
                    // `sub_count` entries. This catches `bash <(curl u)`, where no pipe joins the
                    // two. The second bound keeps the index inside the list.
                    for (std::uint32_t k = p.sub; k < p.sub + p.sub_count && k < line.commands.size(); ++k) {
                        if (runs_downloader(line.commands[k])) return remote_script();
                    }
                }
            }
        }
    }

    void remote_script() {
        critical_.add(finding("pipeRemoteScript", "Pipes content downloaded from the network straight into a shell"));
    }

    static bool is_fork_bomb(std::string_view t) {
        std::string squeezed;
        // Dropping spaces makes `:() { :` and `:(){ :` look alike. Only the start of the text is
        // needed for the comparison.
        for (char ch : t.substr(0, 64)) {
            if (ch != ' ') squeezed += ch;
        }
        return squeezed.starts_with(":(){");
    }

    // ---- grading ----------------------------------------------------------------------------

    void needs_sandbox(std::string_view code, std::string message) {
        // For what cannot be proven but is acceptable when confined. grade() reports these
        // findings only in workspace mode with no kernel sandbox; elsewhere they matter through
        // the cleared read proof.
        read_proof_ = false;
        confined_only_.add(finding(code, std::move(message)));
    }

    void unproven(RiskFinding f) {
        // Unlike the findings of needs_sandbox, these escalate even under a kernel sandbox. Full
        // mode alone does not report them, and the cleared proof then makes the line a Write.
        read_proof_ = false;
        unparsed_.add(std::move(f));
    }

    // Findings that no sandbox mode waives: what leaves the machine, what reads secrets.
    static bool leaves_every_sandbox(const RiskFinding& f) {
        return f.code == "sendsLocalData" || f.code == "readsCredentials";
    }

    RiskAssessment grade() {
        // The order of the tests below is itself the rule: critical findings come first because no
        // mode waives them.
        if (!critical_.empty()) {
            return make_risk_assessment(RiskLevel::Critical, reason::kCriticalCode, reason::kCritical, critical_.take());
        }
        // Full mode asks for no confinement, so writes outside the workspace, unparsed text and
        // sandbox findings are not reported. What remains is Read when proven and Write otherwise.
        if (in_.mode == SandboxMode::Full) {
            std::vector<RiskFinding> kept;
            for (const auto& f : escalated_.items()) {
                if (leaves_every_sandbox(f)) kept.push_back(f);
            }
            if (!kept.empty()) {
                return make_risk_assessment(RiskLevel::Escalated, reason::kEscalatesCode, reason::kEscalates, std::move(kept));
            }
            if (read_proof_ && !writes_ && unparsed_.empty()) return read_answer();
            return make_risk_assessment(RiskLevel::Write, reason::kWriteUnsandboxedCode, reason::kWriteUnsandboxed, {});
        }
        std::vector<RiskFinding> hits = escalated_.take();
        // Joined in the order they are reported: what the rules found, then text that could not be
        // checked, then writes outside the workspace.
        for (auto& f : unparsed_.take()) hits.push_back(std::move(f));
        for (auto& f : outside_.take()) hits.push_back(std::move(f));
        if (!hits.empty()) {
            return make_risk_assessment(RiskLevel::Escalated, reason::kEscalatesCode, reason::kEscalates, std::move(hits));
        }
        if (read_proof_ && !writes_ && confined_only_.empty()) return read_answer();
        // A write proven to stay in the workspace and a command that is merely unproven end alike
        // here, since this mode accepts nothing but a proven read.
        if (in_.mode == SandboxMode::ReadOnly) {
            return make_risk_assessment(RiskLevel::Escalated, reason::kReadOnlyWriteCode, reason::kReadOnlyWrite,
                                        {finding("readOnlySandboxWrite", "Write operation under a read-only sandbox")});
        }
        // The kernel keeps the line within its folders, so findings that only asked for
        // confinement are dropped, and the answer records that it rests on that enforcement.
        if (in_.kernel_sandbox) {
            auto a = make_risk_assessment(RiskLevel::Write, reason::kWriteInsideCode, reason::kWriteInside, {});
            a.sandbox_enforced = true;
            return a;
        }
        // With nothing to confine the line, those same findings now escalate it. If there are
        // none, Write is given without a sandbox.
        if (!confined_only_.empty()) {
            return make_risk_assessment(RiskLevel::Escalated, reason::kEscalatesCode, reason::kEscalates,
                                        confined_only_.take());
        }
        return make_risk_assessment(RiskLevel::Write, reason::kWriteProvenCode, reason::kWriteProven, {});
    }

    RiskAssessment read_answer() const {
        auto a = make_risk_assessment(RiskLevel::Read, reason::kReadOnlyCode, reason::kReadOnly, {});
        // The mode is tested again so that inputs built by hand with full mode and
        // `kernel_sandbox` both set do not claim an enforced sandbox.
        a.sandbox_enforced = in_.kernel_sandbox && in_.mode != SandboxMode::Full;
        return a;
    }

    struct Binding {
        // Once false, `values` no longer covers what the variable may hold and must not be used.
        bool known = true;
        std::vector<std::string> values;
    };

    const RiskInputs& in_;
    PathPlaces places_;
    std::string path_;
    std::unordered_map<std::string, Located> located_;
    mutable std::unordered_map<std::string, std::optional<std::string>> resolved_;
    std::unordered_set<std::string> judged_commands_;
    // Bumped whenever the folder or the variables a later command is judged against change.
    std::uint64_t state_ = 0;
    std::map<std::string, Binding> bindings_;
    std::map<std::string, RepoPrograms> repos_;
    // Split by what waives them: nothing for `critical_`; full mode for `outside_`, `unparsed_`
    // and all of `escalated_` but secrets read and data sent; full mode or a kernel sandbox for
    // `confined_only_`.
    FindingList critical_, escalated_, outside_, confined_only_, unparsed_;
    // Starts true and is only cleared. A new check that finds a possible write or hidden code must
    // clear it, or the line could be graded Read.
    bool read_proof_ = true;
    bool writes_ = false;
    std::size_t judged_ = 0;
};

}  // namespace

RiskAssessment assess(std::string_view command, const RiskInputs& inputs) { return Assessor(inputs).run(command); }

RiskInputs risk_inputs(const std::optional<AuthorizedWorkspace>& workspace, const std::optional<std::string>& cwd,
                       const std::optional<SandboxOptions>& sandbox, const std::optional<EnvMap>& env) {
    RiskInputs in;
    in.workspace = workspace;
    in.cwd = cwd;
    // The default, and also the result for a mode text that is neither `full` nor `readOnly`, so
    // an unknown word does not loosen the sandbox.
    in.mode = SandboxMode::Workspace;
    if (sandbox && sandbox->mode) {
        if (*sandbox->mode == "full") in.mode = SandboxMode::Full;
        else if (*sandbox->mode == "readOnly") in.mode = SandboxMode::ReadOnly;
    }
    // The mode has to be settled first: full mode turns the kernel sandbox off, and availability
    // is then not even asked.
    in.kernel_sandbox = in.mode != SandboxMode::Full && sandbox_available();
    if (sandbox) {
        in.extra_writable = sandbox->extra_writable;
        in.extra_deny = sandbox->extra_deny;
    }
    if (env) in.env = *env;
    return in;
}

RiskAssessment assess_shell_command(std::string_view command, const std::optional<AuthorizedWorkspace>& workspace,
                                    const std::optional<std::string>& cwd, const std::optional<SandboxOptions>& sandbox,
                                    const std::optional<EnvMap>& env) {
    RiskInputs in = risk_inputs(workspace, cwd, sandbox, env);
    RiskAssessment a = assess(command, in);
    std::vector<RiskFinding> env_hits = assess_env_risk(in.env);
    // A critical answer is returned as it is, without the environment's findings, because they
    // could not raise it further.
    if (env_hits.empty() || a.risk >= RiskLevel::Critical) return a;
    std::vector<RiskFinding> hits;
    // Findings of an ordinary escalation are kept and the environment's are added after them. A
    // read-only refusal carries another reason code, so its finding gives way to the
    // environment's. A line graded Read or Write rises to Escalated with the environment's
    // findings alone.
    if (a.risk == RiskLevel::Escalated && a.reason_code == reason::kEscalatesCode) hits = std::move(a.hits);
    for (auto& f : env_hits) hits.push_back(std::move(f));
    return make_risk_assessment(RiskLevel::Escalated, reason::kEscalatesCode, reason::kEscalates, std::move(hits));
}

}  // namespace vek::shell
