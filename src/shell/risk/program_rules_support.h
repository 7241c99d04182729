// The pieces every part of the per-program table shares: what a parsed word is known to hold,
// a getopt-style reading of a program's options, and the judgement's small verbs (a path, a
// conduct at least so bad, a finding). Internal to the table's files.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/risk/program_rules.h"

namespace vek::shell::rules {

using Words = std::span<const ShellWord>;
using Access = PathUse::Access;
using Names = std::span<const std::string_view>;

bool in(Names names, std::string_view s);

// ---- words -----------------------------------------------------------------------------------

// The word's leading text the shell keeps as written: up to its first expansion, glob or brace.
std::string literal_prefix(const ShellWord& word);
// The word's exact text, when it is fully known.
std::optional<std::string> literal_text(const ShellWord& word);
// True when the word is exactly `text`.
bool is_word(const ShellWord& word, std::string_view text);
// The shell may turn the word into one starting with '-' (an expansion or a glob character
// comes first), so a program could read it as an option.
bool could_be_option(const ShellWord& word);
// The word after its first `literal_chars` characters (all inside its literal prefix): the
// value of an attached option ("-o/x", "of=x", "--file=x").
ShellWord word_suffix(const ShellWord& word, std::size_t literal_chars);
// A literal word, for operands the table makes up (`{}` of find -exec, xargs' extra operand).
ShellWord literal_word(std::string text);
// A word whose text is only known at run time.
ShellWord dynamic_word(std::string shown);
// The words' texts joined by spaces, when every word is literal.
std::optional<std::string> joined_text(Words words);
// The texts of the words, expansions as written.
std::vector<std::string> texts(Words words);

// ---- options ---------------------------------------------------------------------------------

// A getopt-style program's options: short flags, short options with a value (attached or the
// next word), short options whose value may only be attached, long flags, long options with a
// required value (after '=' or the next word), with an optional value (only after '='), with
// two values. Long options must be spelled out: an abbreviation may name one not listed.
struct OptionSpec {
    std::string_view flags;
    std::string_view valued = "";
    std::string_view attached = "";
    Names long_flags = {};
    Names long_valued = {};
    Names long_optional = {};
    Names long_pair = {};
    bool numeric = false;        // "-5" as a count
    bool permute = true;         // options after operands (GNU); false: the first operand ends them
    bool single_dash_long = false;  // "-name value" style words are matched whole against the long lists
    bool stop_at_operand = false;   // a wrapper's options: reading ends at the first operand (its command)
    Names read_values = {};      // options whose values are files the program reads ("-f", "--file")
};

struct ParsedOption {
    std::string name;                  // "-o", "--output"
    std::optional<ShellWord> value;    // the value as a word (only its own part when attached)
};

struct ParsedArgs {
    bool ok = true;                    // every option was known and had its value
    std::vector<ParsedOption> options;
    std::vector<const ShellWord*> operands;
    bool uncertain_operand = false;    // an operand before the options' end could expand to an option
    std::size_t first_operand = 0;     // index of the first operand in the words (their count when none)

    bool has(std::string_view name) const;
    bool has_any(Names names) const;
    // Every value of the option, in order.
    std::vector<const ShellWord*> values(std::string_view name) const;
};

ParsedArgs parse_options(const OptionSpec& spec, Words args);

// ---- reading rules ---------------------------------------------------------------------------

using NameList = std::vector<std::string_view>;
inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class Operands : std::uint8_t {
    Files,  // files it reads
    Text,   // words it reads as text (names, patterns, numbers)
    None,
};

// A further condition on the parsed words; false: the rule does not vouch for them.
using Check = bool (*)(const ParsedArgs&);

// A program (or subcommand) that only reads, as getopt sees it (the fields in OptionSpec's
// sense). The lists are owned here so that a table of rules can live in one static vector.
struct ReadingRule {
    std::string_view name;
    std::string_view flags;
    std::string_view valued = "";
    NameList long_flags = {};
    NameList long_valued = {};
    NameList long_optional = {};
    Operands operands = Operands::Files;
    std::size_t max_operands = kUnbounded;
    bool numeric = false;  // "-5" as a count
    Check check = nullptr;
    std::string_view attached = "";  // short options whose value is the rest of the word only
    NameList long_pair = {};
};

// The rule's option table; it refers to the rule's lists, so the rule must outlive it.
OptionSpec option_spec(const ReadingRule& rule);

// ---- the judgement ---------------------------------------------------------------------------

// Conducts in order of how little the table vouches for: the worse one wins.
void raise(CommandJudgement& j, Conduct conduct);
// A path with its access; raises the conduct to what the access implies.
void add_path(CommandJudgement& j, Access access, const ShellWord& word);
void escalate(CommandJudgement& j, std::string_view code, std::string message);
void make_critical(CommandJudgement& j, std::string_view code, std::string message);

// Finding codes the table gives.
namespace code {
inline constexpr std::string_view kRunAsAdmin = "runAsAdmin";
inline constexpr std::string_view kShutdownOrReboot = "shutdownOrReboot";
inline constexpr std::string_view kKillSession = "killSession";
inline constexpr std::string_view kSystemService = "systemService";
inline constexpr std::string_view kKillOtherProcess = "killOtherProcess";
inline constexpr std::string_view kOpenApp = "openApp";
inline constexpr std::string_view kRemoteExec = "remoteExec";
inline constexpr std::string_view kSendsLocalData = "sendsLocalData";
inline constexpr std::string_view kReadsCredentials = "readsCredentials";
inline constexpr std::string_view kInstallOutsideWorkspace = "installOutsideWorkspace";
inline constexpr std::string_view kPipOutsideWorkspace = "pipOutsideWorkspace";
inline constexpr std::string_view kGlobalNodeInstall = "globalNodeInstall";
inline constexpr std::string_view kToolchainInstall = "toolchainInstall";
inline constexpr std::string_view kDaemonAccess = "daemonAccess";
inline constexpr std::string_view kSystemConfig = "systemConfig";
}  // namespace code

// ---- the table's parts -----------------------------------------------------------------------

// Judges a program's arguments (the words after its name) into `j`.
using Judge = void (*)(std::string_view name, Words args, CommandJudgement& j);
using JudgeTable = std::unordered_map<std::string_view, Judge>;

// Each part adds its programs.
void add_reading_programs(JudgeTable& table);
void add_file_programs(JudgeTable& table);
void add_text_programs(JudgeTable& table);
void add_find_and_tar(JudgeTable& table);
void add_git_program(JudgeTable& table);
void add_network_programs(JudgeTable& table);
void add_system_programs(JudgeTable& table);
void add_code_programs(JudgeTable& table);

// Judges a command the program runs itself (find -exec …) and adds what it does to `j`.
// Nesting is bounded: past a few levels the command is Unknown.
void add_inner_command(CommandJudgement& j, std::span<const ShellWord> words);

// The judge for an option table whose options and operands only read; `operands_are_files`
// false: operands are text, not paths.
void judge_reading_options(const OptionSpec& spec, Words args, CommandJudgement& j, bool operands_are_files = true);

}  // namespace vek::shell::rules
