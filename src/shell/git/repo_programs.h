// Whether a git command run in a folder would start a program that the repository's own
// files name: core.fsmonitor, core.editor, core.pager, diff.external, diff.<driver>.textconv
// and .command, filter.<driver>.clean/smudge/process, core.sshCommand, credential helpers,
// gpg.program, hooks path … in the repository's config and the files it includes, its
// info/attributes and the .gitattributes files that bind a driver. The answer is a positive
// proof the other way round: "names none" only when every file git would read was read and
// understood; anything unreadable or unusual counts as naming a program.
#pragma once

#include <string>
#include <vector>

namespace vek::shell {

struct RepoPrograms {
    bool names_program = false;
    std::vector<std::string> found;  // "core.fsmonitor in /ws/.git/config", for the finding's message
};

// `cwd` is the folder git starts in (after -C); `git_dir` and `work_tree` the explicit values
// when given. The repository is found the way git finds it (GIT_DIR aside: the runners never
// take it from the caller).
RepoPrograms repository_programs(const std::string& cwd, const std::string& git_dir = {},
                                 const std::string& work_tree = {});

}  // namespace vek::shell
