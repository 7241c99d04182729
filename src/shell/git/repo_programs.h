// Whether a git command run in a folder would start a program that the repository's own
// files name: core.fsmonitor, core.editor, core.pager, diff.external, diff.<driver>.textconv
// and .command, filter.<driver>.clean/smudge/process, core.sshCommand, credential helpers,
// gpg.program, hooks path … in the repository's config and the files it includes, its
// info/attributes and the .gitattributes files that bind a driver. The answer is a positive
// proof the other way round: "names none" only when every file git would read was read and
// understood; anything unreadable or unusual counts as naming a program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {

struct RepoPrograms {
    bool names_program = false;
    std::vector<std::string> found;  // "core.fsmonitor in /ws/.git/config", for the finding's message
};

// `cwd` is the folder git starts in (after -C); `git_dir` and `work_tree` the explicit values
// when given (relative ones to `cwd`). The repository is found the way git finds it (GIT_DIR
// aside: the runners never take it from the caller). A `cwd` that does not exist yet is looked
// up from its nearest existing parent, since a line may create it before git runs. No
// repository at all means false: git then fails before it could start anything.
RepoPrograms repository_programs(const std::string& cwd, const std::string& git_dir = {},
                                 const std::string& work_tree = {});

// Whether one configuration entry makes git start a program: `key` as git spells it
// ("section.subsection.name", section and name in any case), `value` absent for a bare key
// (`[core] fsmonitor`, which git reads as true). Also the test for `git -c key=value`, where
// include.path and includeIf.<condition>.path count too: the included file may say anything.
bool config_names_program(std::string_view key, const std::optional<std::string_view>& value);

}  // namespace vek::shell
