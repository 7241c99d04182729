// What one simple command does, program by program: one table that says, for every program
// it knows, which operands and option values it reads, writes, deletes or runs, whether it
// sends local data over the network, changes privileges, stops the machine or the session,
// and which command it wraps (env, nice, timeout, xargs, find -exec, sh -c …). The table
// works on the parsed words alone; resolving paths, looking programs up on PATH and
// grading the line belong to the assessment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/risk/risk_vocabulary.h"
#include "shell/risk/shell_parse.h"

namespace vek::shell {

// How the program treats the files and folders its words name.
struct PathUse {
    enum class Access : std::uint8_t {
        Read,        // opened for reading, or listed
        Write,       // created, written, truncated, moved onto, or its metadata changed
        DeleteTree,  // removed with everything below it (rm -r, find -delete from it, rsync --delete …)
        Cwd,         // the later commands of the line run there (cd, pushd)
        RunIn,       // the program (or the one it wraps) runs there (env -C, make -C, git -C, tar -C …)
        Execute,     // a file run as a program or script (bash x.sh, python3 x.py, ./tool, source x)
    };
    Access access = Access::Read;
    ShellWord word;  // the path as a word: for attached values ("-o/x", "of=x", "--file=x") only the value's part
};

// How far the table can vouch for the program.
enum class Conduct : std::uint8_t {
    Reads,     // only reads (its paths say what)
    Writes,    // writes only the paths it lists (plus the standard streams)
    RunsCode,  // runs code the line does not show (interpreters fed a file or -c text, build tools,
               // package scripts, repository hooks): only a sandbox can confine it
    Unknown,   // not in the table, or a form of it the table does not know
};

// A command the program runs by name: the wrapper chain is peeled, so `nice timeout 5 sudo ls`
// gives the runs "nice", "timeout", "sudo" and "ls", each looked up on PATH by the assessment.
struct ProgramRun {
    std::string name;                // as written (a path or a bare name)
    std::vector<std::string> args;   // its arguments' texts, for the trigger catalogue
    bool literal = true;             // the name is known from the text (not an expansion)
};

struct CommandJudgement {
    Conduct conduct = Conduct::Unknown;
    std::vector<PathUse> paths;
    std::vector<ProgramRun> runs;                // every program started, outermost first
    std::vector<RiskFinding> critical;           // privilege change, power off, session kill …
    std::vector<RiskFinding> escalated;          // sends local data, daemons, other users' processes …
    std::vector<std::string> scripts;            // shell text the program runs (sh -c, eval, su -c,
                                                 // watch, ssh host cmd): judged as lines of their own
    std::vector<std::string> set_variables;      // environment names it sets for what it runs
                                                 // (env A=1 …, prefix assignments, export)
    bool git = false;                            // runs git (the assessment checks the repository's
                                                 // own configuration for programs)
    std::vector<ShellWord> git_dirs;             // git -C / --git-dir / --work-tree values, in order
    bool reads_stdin_as_data = false;            // sends what it reads on standard input (curl -d @-,
                                                 // nc, ssh): a pipe into it sends the left side
};

// Judges one command from its program word on (assignments and redirections are the
// assessment's). `words` is not empty.
CommandJudgement judge_command(std::span<const ShellWord> words);

}  // namespace vek::shell
