// Programs that run code the line does not show: shells and interpreters fed a file or a
// text, sourced files, build and test tools and package managers (their scripts and build
// steps). Only a sandbox confines them. Installs outside the workspace and publishing are
// escalated.
#include <algorithm>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

// Ends a rule that cannot tell what the line does, as "return unknown(j)". Findings already
// recorded in j are not withdrawn here.
void unknown(CommandJudgement& j) { raise(j, Conduct::Unknown); }
// Used both to end a rule and in the middle of one, where the rule goes on to look for the paths
// involved.
void runs_code(CommandJudgement& j) { raise(j, Conduct::RunsCode); }

constexpr std::string_view kVersionWords[] = {"-v", "-V", "--version", "-h", "--help", "version", "help", "-version"};

// True only if there is at least one word and all of them are version or help words. The check for
// empty is needed because all_of is true for an empty range, and a bare "make" or "python" would
// then pass as harmless.
bool only_version(Words args) {
    return !args.empty() && std::all_of(args.begin(), args.end(), [](const ShellWord& w) {
        return w.literal && in(kVersionWords, w.text);
    });
}

// ---- shells ------------------------------------------------------------------------------------

constexpr std::string_view kShellLongFlags[] = {"--norc", "--noprofile", "--login", "--posix", "--restricted",
                                                "--verbose", "--noediting", "--debugger", "--version", "--help",
                                                "--no-config", "--private", "--no-execute"};
// When the value is not attached with "=", judge_shell must skip the next word, or it would take
// that word for the script.
constexpr std::string_view kShellLongValued[] = {"--rcfile", "--init-file", "--init-command", "--command"};

// sh -c TEXT [NAME [ARGS]] runs TEXT; sh FILE runs the file; sh, sh -s and sh -i read commands
// from their input.
void judge_shell(std::string_view, Words args, CommandJudgement& j) {
    // The loop reads options until k stands on the first word that is not one. That word is the
    // command text after -c and the script file otherwise.
    bool command_text = false;
    bool interactive = false;
    bool no_exec = false;
    std::size_t k = 0;
    for (; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        // A word that might expand to an option could bring in a -c, so nothing after it can be
        // read with confidence.
        if (could_be_option(w)) return unknown(j);
        std::string prefix = literal_prefix(w);
        // Either word ends the options, and the one after it is the operand even if it begins with
        // a dash.
        if (is_word(w, "--") || is_word(w, "-")) {
            ++k;
            break;
        }
        // Shells also take options with a plus, as in "+x". A lone plus is too short to be one and
        // counts as an operand.
        if ((!prefix.starts_with('-') && !prefix.starts_with('+')) || prefix.size() < 2) break;
        if (!w.literal) return unknown(j);
        if (prefix.starts_with("--")) {
            std::string name = prefix.substr(0, prefix.find('='));
            if (name == "--command") {
                command_text = true;
                continue;
            }
            no_exec = no_exec || name == "--no-execute";
            if (in(kShellLongValued, name) && prefix.find('=') == std::string::npos) {
                ++k;
                runs_code(j);  // a start-up file of its own
            } else if (!in(kShellLongFlags, name) && !in(kShellLongValued, name)) {
                return unknown(j);
            }
            continue;
        }
        // Option letters; o and O take the next word (an option name).
        for (char c : prefix.substr(1)) {
            // Letters may be joined, so "-lc" sets command_text just as "-c" does.
            if (c == 'c') command_text = true;
            if (c == 'i' || c == 's') interactive = true;
            if (c == 'n') no_exec = true;
            // In "bash -euo pipefail -c 'ls'" the o moves k from 0 to 1, over pipefail. The loop
            // then reads -c at 2 and stops at 3, the text.
            if (c == 'o' || c == 'O') ++k;
        }
    }
    if (command_text) {
        // A text that is missing or known only at run time cannot be judged.
        if (k >= args.size() || !args[k].literal) return unknown(j);
        // The text is handed on as a script instead of being judged here. The words after it are
        // only the script's name and arguments.
        j.scripts.push_back(args[k].text);
        return;
    }
    // Must come before the next test: after "bash --version" k is past the last word, which would
    // otherwise count as commands from the input.
    if (only_version(args)) return;
    // With -s or -i the shell takes commands from its input even when a further word is present,
    // so that word is not recorded as a script.
    if (k >= args.size() || interactive) return runs_code(j);  // commands from the input
    if (no_exec) return add_path(j, Access::Read, args[k]);    // only parses the file
    add_path(j, Access::Execute, args[k]);
}

// ---- interpreters ------------------------------------------------------------------------------

struct Interpreter {
    // Holds the family name without a version number, since interpreter_for strips trailing digits
    // and dots before comparing.
    std::string_view name;
    // Each character is one option letter. After such an option judge_interpreter looks for no
    // script file.
    std::string_view text_options;    // options whose value is code (-c, -e …)
    // The next word is skipped only when the letter stands alone, as in "-W ignore".
    std::string_view valued_options;  // short options with a value that is not code
    Names long_text = {};
};

// Node options that carry code or name a module to load. Seeing one ends the search for a script
// path.
constexpr std::string_view kNodeLongText[] = {"--eval", "--print", "--import", "--require", "--loader",
                                              "--experimental-loader", "--input-type"};
constexpr std::string_view kEvalLong[] = {"--eval"};

// A module to run (-m) or a library to load (-r) is code just as much.
constexpr Interpreter kInterpreters[] = {
    {"python", "cm", "WXQ"},
    {"pypy", "cm", "WXQ"},
    {"node", "epr", "C", kNodeLongText},
    {"nodejs", "epr", "C", kNodeLongText},
    {"ruby", "erx", "ICFEK"},
    {"perl", "eExM", "Il"},
    {"php", "rRBEF", "cdfzt"},
    {"lua", "el", ""},
    {"luajit", "elbj", ""},
    {"rscript", "e", ""},
    {"Rscript", "e", ""},
    {"tsx", "ep", "", kEvalLong},
    {"ts-node", "ep", "rO", kEvalLong},
    {"deno", "", ""},
    {"bun", "e", "", kEvalLong},
    {"osascript", "e", ""},
    {"tclsh", "", ""},
    {"wish", "", ""},
    {"guile", "ce", ""},
    {"julia", "eE", ""},
};

// "python3.12" is cut to "python" and "lua5.4" to "lua". The result points into the constant
// table, so it stays valid; it is null when no family matches.
const Interpreter* interpreter_for(std::string_view name) {
    // python3.12, lua5.4, ruby3.1: the family's options.
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) name.remove_suffix(1);
    for (const auto& i : kInterpreters) {
        if (i.name == name) return &i;
    }
    return nullptr;
}

// deno run FILE / deno eval TEXT; bun run SCRIPT|FILE and bun's package commands.
void judge_deno_or_bun(std::string_view name, Words args, CommandJudgement& j);

void judge_interpreter(std::string_view name, Words args, CommandJudgement& j) {
    if (only_version(args)) return;
    // Recorded before any option is read, so each early return below still leaves the command
    // marked as running code. The loop only tries to name the script file as well.
    runs_code(j);
    const Interpreter* interp = interpreter_for(name);
    // Without a table entry the option letters are not known, so no script is looked for.
    if (!interp) return;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const ShellWord& w = args[k];
        std::string prefix = literal_prefix(w);
        // From here on it is unclear which word is the script. The command stays marked as running
        // code, without a path.
        if (could_be_option(w)) return;
        if (is_word(w, "--")) {
            if (k + 1 < args.size()) add_path(j, Access::Execute, args[k + 1]);
            return;
        }
        if (!prefix.starts_with('-') || prefix == "-") {
            // A lone dash means the program comes from standard input, so there is no file to
            // record.
            if (prefix != "-") add_path(j, Access::Execute, w);  // the script; the rest are its arguments
            return;
        }
        if (prefix.starts_with("--")) {
            std::string long_name = prefix.substr(0, prefix.find('='));
            if (in(interp->long_text, long_name)) return;  // code on the line or a module
            continue;
        }
        char c = prefix.size() > 1 ? prefix[1] : '\0';
        // The code or module is given by the option itself, and later words are its arguments, not
        // a script file.
        if (interp->text_options.find(c) != std::string_view::npos) return;
        // In "python -W ignore x.py" k moves from 0 to 1 here and the loop goes on to x.py at 2.
        // In "-Wignore" the value is attached, so nothing is skipped.
        if (interp->valued_options.find(c) != std::string_view::npos && prefix.size() == 2) ++k;
    }
}

// java -jar FILE runs the archive; java CLASS runs a class from the class path.
void judge_java(std::string_view, Words args, CommandJudgement& j) {
    if (only_version(args) || (args.size() == 1 && is_word(args[0], "-version"))) return;
    runs_code(j);
    // The bound k + 1 leaves room for the file after -jar. A class run by name gives no path and
    // is only marked as running code.
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (is_word(args[k], "-jar")) return add_path(j, Access::Execute, args[k + 1]);
    }
}

// source FILE / . FILE runs the file in this shell.
void judge_source(std::string_view, Words args, CommandJudgement& j) {
    // Without a file there is nothing to name, so the line is not judged further.
    if (args.empty()) return unknown(j);
    // Only the first word is the file; the others are passed to it as arguments.
    add_path(j, Access::Execute, args[0]);
}

// eval joins its words with spaces and runs the result as a line.
void judge_eval(std::string_view, Words args, CommandJudgement& j) {
    // No text comes back when the words cannot be joined into a known line, and then what eval
    // would run is unknown.
    auto text = joined_text(args);
    if (!text) return unknown(j);
    // An eval of nothing runs nothing, so no script is added.
    if (!text->empty()) j.scripts.push_back(std::move(*text));
}

// ---- build and test tools ------------------------------------------------------------------------

constexpr std::string_view kDirectoryOptions[] = {"-C", "--directory"};

// make, ninja and the like run the recipes of a file in their folder (-C DIR).
void judge_builder(std::string_view, Words args, CommandJudgement& j) {
    // A version or help query builds nothing and must leave before the command is marked as
    // running code.
    if (only_version(args)) return;
    runs_code(j);
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string prefix = literal_prefix(args[k]);
        // Cuts at the equals sign, so "--directory=sub" and "--directory sub" give the same name.
        // Without an equals sign find gives npos and the whole word is kept.
        std::string name = prefix.substr(0, prefix.find('='));
        if (!in(kDirectoryOptions, name)) {
            // The attached form: "-Csub" is longer than two characters, and the suffix from 2 is
            // "sub".
            if (prefix.size() > 2 && prefix.starts_with("-C")) add_path(j, Access::RunIn, word_suffix(args[k], 2));
            continue;
        }
        if (prefix.find('=') != std::string::npos) {
            // In "--directory=sub" the equals sign is at 11, so the folder starts at 12.
            add_path(j, Access::RunIn, word_suffix(args[k], prefix.find('=') + 1));
        } else if (k + 1 < args.size()) {
            // Moving k here takes the folder out of the loop, so it is not read again as an
            // option.
            add_path(j, Access::RunIn, args[++k]);
        }
    }
}

// Tools whose every use (other than their version) builds, tests or runs project code.
constexpr std::string_view kBuildTools[] = {
    "make", "gmake", "cmake", "ninja", "meson", "pytest", "py.test", "tox", "nox", "jest", "vitest", "mocha",
    "mvn", "mvnw", "gradle", "gradlew", "ant", "sbt", "bazel", "bazelisk", "buck", "buck2", "dotnet", "rake",
    "bundle", "composer", "poetry", "uv", "uvx", "pdm", "hatch", "pipenv", "playwright", "cypress", "tsc",
    "webpack", "vite", "rollup", "esbuild", "turbo", "nx", "lerna", "ctest", "scons", "waf", "xmake", "zig",
    "swift", "rustc", "gcc", "g++", "cc", "c++", "clang", "clang++", "ld", "javac", "kotlinc", "ghc", "stack",
    "cabal", "mix", "elixir", "erl", "rebar3", "dune", "opam", "nim", "crystal", "dart", "flutter", "pre-commit",
    "eslint", "prettier", "black", "ruff", "mypy", "pylint", "flake8", "isort", "clang-format", "clang-tidy",
    "rustfmt", "gofmt", "shellcheck", "npx", "pnpx", "bunx", "corepack", "nvm", "volta", "direnv", "just", "task"};

// ---- package managers --------------------------------------------------------------------------

constexpr std::string_view kNodeReads[] = {"ls", "list", "ll", "la", "view", "info", "show", "outdated", "root",
                                           "bin", "prefix", "why", "explain", "search", "help", "docs", "version",
                                           "-v", "--version", "-h", "--help", "audit", "fund", "doctor"};
// These verbs send the local package away. judge_node_package tests them before anything else and
// returns at once.
constexpr std::string_view kPublishVerbs[] = {"publish", "push", "upload", "release"};
// Compared as whole words by has_option, so each spelling needs its own entry.
constexpr std::string_view kGlobalFlags[] = {"-g", "--global", "--location=global"};

// The parts are turned into std::string first because a string_view cannot be joined to text with
// plus.
void installs_outside(CommandJudgement& j, std::string_view name, std::string_view where) {
    escalate(j, code::kInstallOutsideWorkspace, std::string(name) + " installs packages " + std::string(where));
}

// Gives three answers: no value when the first word without a dash is not literal, an empty string
// when there is no such word, and otherwise the word. Callers must test for no value before they
// read the verb.
std::optional<std::string> first_verb(Words args) {
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        // Options ahead of the verb are passed over, so "npm -g install" still gives "install".
        if (prefix.starts_with('-')) continue;
        if (!w.literal) return std::nullopt;
        return w.text;
    }
    return std::string();
}

// Looks at literal words only and needs an exact match, so "--user=x" does not match "--user".
bool has_option(Words args, Names names) {
    return std::any_of(args.begin(), args.end(), [&](const ShellWord& w) { return w.literal && in(names, w.text); });
}

// npm, yarn, pnpm (and bun's package commands): scripts run on install, run, test, exec …
void judge_node_package(std::string_view name, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    if (!verb) return unknown(j);
    if (in(kPublishVerbs, *verb)) {
        return escalate(j, code::kSendsLocalData, std::string(name) + " publishes the local package to a registry");
    }
    // Yarn spells a global install as a verb, "yarn global add", where npm uses a flag.
    if (has_option(args, kGlobalFlags) || *verb == "global") {
        // Does not return: the folders below are still recorded and the install is still marked as
        // running code.
        escalate(j, code::kGlobalNodeInstall, std::string(name) + " installs a package globally, outside the workspace");
    }
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string prefix = literal_prefix(args[k]);
        if (prefix == "--prefix" && k + 1 < args.size()) add_path(j, Access::Write, args[k + 1]);
        // "--prefix=" has nine characters, so for "--prefix=out" the suffix from 9 is "out".
        if (prefix.starts_with("--prefix=")) add_path(j, Access::Write, word_suffix(args[k], 9));
        // The option -C is read as a folder for pnpm alone.
        if (prefix == "-C" && k + 1 < args.size() && name == "pnpm") add_path(j, Access::RunIn, args[k + 1]);
    }
    // "npm --version" has no verb, as its only word starts with a dash. A bare "yarn" has no verb
    // either, but only_version is false for no words, so it goes on and is marked as running code,
    // since it installs.
    if ((verb->empty() && only_version(args)) || (in(kNodeReads, *verb) && !has_option(args, kGlobalFlags))) return;
    if (*verb == "config" || *verb == "login" || *verb == "adduser" || *verb == "token" || *verb == "whoami") {
        return unknown(j);  // the user's registry configuration and tokens
    }
    runs_code(j);
}

constexpr std::string_view kPipReads[] = {"list", "show", "freeze", "check", "help", "search", "inspect", "debug",
                                          "index"};
// Kept as a list, though it has one entry, because has_option takes a list of names.
constexpr std::string_view kPipUser[] = {"--user"};
// The word after one of these is the folder or prefix pip writes into.
constexpr std::string_view kPipTargets[] = {"-t", "--target", "--prefix", "--root", "-d", "--dest"};

void judge_pip(std::string_view name, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    if (!verb) return unknown(j);
    if (verb->empty() && only_version(args)) return;
    if (in(kPipReads, *verb)) return;
    // Only a user install is escalated here. It then goes on to the target folders and to
    // runs_code like other installs.
    if (*verb == "install" && has_option(args, kPipUser)) installs_outside(j, name, "into the user's home folder");
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        // The folder is the next word, so the loop stops one short of the end and an option
        // without a value adds nothing.
        if (args[k].literal && in(kPipTargets, args[k].text)) add_path(j, Access::Write, args[k + 1]);
    }
    runs_code(j);  // building a package runs its setup code
}

void judge_cargo(std::string_view name, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    if (!verb) return unknown(j);
    if (verb->empty() && only_version(args)) return;
    if (*verb == "publish") {
        return escalate(j, code::kSendsLocalData, "cargo publish uploads the local crate to a registry");
    }
    // The escalation does not end the rule, since an install also compiles the crate and so
    // reaches runs_code below.
    if (*verb == "install") {
        escalate(j, code::kToolchainInstall, "cargo install writes into the toolchain under the home folder");
    }
    // These verbs print information without building the project, so they leave before runs_code.
    if (*verb == "version" || *verb == "help" || *verb == "search" || *verb == "tree" || *verb == "metadata" ||
        *verb == "locate-project" || *verb == "pkgid") {
        return;
    }
    runs_code(j);  // build scripts, procedural macros, tests
}

void judge_go(std::string_view, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    if (!verb) return unknown(j);
    if (*verb == "version" || *verb == "help" || *verb == "list" || *verb == "doc") return;
    if (*verb == "env") {
        // "go env" only prints, unless -w or -u changes the saved settings. A word that might
        // expand to one of them is treated the same way.
        bool writes = std::any_of(args.begin(), args.end(), [](const ShellWord& w) {
            return is_word(w, "-w") || is_word(w, "-u") || could_be_option(w);
        });
        if (writes) unknown(j);
        return;
    }
    // Goes on to runs_code after the escalation, because the program is also built.
    if (*verb == "install") {
        escalate(j, code::kToolchainInstall, "go install writes programs into the Go folder under the home folder");
    }
    runs_code(j);  // build, test, run, generate, vet …
}

void judge_gem(std::string_view name, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    if (!verb) return unknown(j);
    // Returns at once: a push sends a file that is already built and runs none of its code.
    if (*verb == "push") return escalate(j, code::kSendsLocalData, "gem push uploads the local gem to a registry");
    // Continues to runs_code, since installing a gem can build its native extensions.
    if (*verb == "install" || *verb == "update") {
        escalate(j, code::kToolchainInstall, std::string(name) + " installs gems outside the workspace");
    }
    // The verb is empty for "gem --version", so only_version is what lets that query through.
    if (*verb == "list" || *verb == "search" || *verb == "info" || *verb == "help" || *verb == "environment" ||
        only_version(args)) {
        return;
    }
    runs_code(j);
}

void judge_twine(std::string_view name, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    // A check reads the packages and uploads nothing. Everything else counts as an upload,
    // including a verb that is not literal, which other rules here would call unknown.
    if (verb && *verb == "check") return;
    escalate(j, code::kSendsLocalData, std::string(name) + " uploads local packages to a registry");
}

void judge_poetry(std::string_view name, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    // Only publish needs a rule of its own; other uses, a verb that is not literal among them, go
    // to the builder rule.
    if (verb && *verb == "publish") {
        return escalate(j, code::kSendsLocalData, std::string(name) + " publishes the local package to a registry");
    }
    judge_builder(name, args, j);
}

void judge_deno_or_bun(std::string_view name, Words args, CommandJudgement& j) {
    auto verb = first_verb(args);
    if (!verb) return unknown(j);
    if (only_version(args)) return;
    // The dot tells a file from a verb: "bun install" goes to the package rule, while "bun app.ts"
    // stays here. For deno no such split is made.
    if (name == "bun" && *verb != "run" && !verb->empty() && verb->find('.') == std::string::npos) {
        return judge_node_package(name, args, j);
    }
    runs_code(j);
    // deno run FILE, bun run FILE, bun FILE: the first operand after the verb is the file.
    bool after_verb = *verb != "run";
    for (const auto& w : args) {
        std::string prefix = literal_prefix(w);
        if (prefix.starts_with('-')) continue;
        if (!after_verb) {
            after_verb = true;
            continue;
        }
        // A dot or slash marks a file. "bun run build" names a package script instead, so no path
        // is recorded, though it still counts as running code.
        if (prefix.find('.') != std::string::npos || prefix.find('/') != std::string::npos) {
            add_path(j, Access::Execute, w);
        }
        // Only the first operand can be the file; the rest are its arguments.
        return;
    }
}

constexpr std::string_view kShells[] = {"sh", "bash", "zsh", "dash", "ksh", "mksh", "fish", "ash", "yash", "tcsh",
                                        "csh", "rbash"};
constexpr std::string_view kSourceNames[] = {"source", "."};
constexpr std::string_view kNodeManagers[] = {"npm", "yarn", "pnpm", "yarnpkg"};
// pipx shares the pip rule and its lists of verbs and options.
constexpr std::string_view kPipNames[] = {"pip", "pip3", "pipx"};

}  // namespace

// A later entry for the same name replaces an earlier one, so the order of these lines matters
// where a program appears in two lists.
void add_code_programs(JudgeTable& table) {
    for (auto name : kShells) table[name] = judge_shell;
    // Enters the names as the table has them, without version numbers. This also enters deno and
    // bun with the general rule.
    for (const auto& i : kInterpreters) table[i.name] = judge_interpreter;
    // Must follow the interpreter loop, which would otherwise put the general rule back for both
    // names.
    for (auto name : {"deno", "bun"}) table[name] = judge_deno_or_bun;
    table["java"] = judge_java;
    for (auto name : kSourceNames) table[name] = judge_source;
    table["eval"] = judge_eval;
    for (auto name : kBuildTools) table[name] = judge_builder;
    for (auto name : kNodeManagers) table[name] = judge_node_package;
    for (auto name : kPipNames) table[name] = judge_pip;
    table["cargo"] = judge_cargo;
    table["go"] = judge_go;
    table["gem"] = judge_gem;
    table["twine"] = judge_twine;
    // Must follow the kBuildTools loop, which also lists poetry. The other way round, "poetry
    // publish" would be judged as a plain build.
    table["poetry"] = judge_poetry;
}

}  // namespace vek::shell::rules
