// The configuration a `git_exec` run gets on top of the repository's own so that no program
// the repository's files name can start: every program-valued key the repository sets (its
// config, config.worktree and what they include) is set back to a value that starts nothing,
// and the user's own global and system values of that key are given again after it, so the
// user's helpers keep working. Built from the effective configuration as git lists it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "shell/env/child_env.h"

namespace vek::shell {

// Where git hooks are looked for during a run: below the null device nothing can ever be
// found, unlike an empty folder someone could fill.
inline constexpr std::string_view kNoHooksPath = "/dev/null";

struct GitConfigEntry {
    std::string scope;                 // "local", "worktree", "global", "system", "command" …
    std::string key;                   // as git lists it: section and name in lower case
    std::optional<std::string> value;  // absent for a bare key
};

// The output of `git config --list --show-scope --show-origin --null`.
Result<std::vector<GitConfigEntry>> parse_scoped_listing(std::string_view listing);

// The arguments that list the effective configuration in that form.
std::vector<std::string> scoped_listing_args();

// True for an entry the user's or the machine's own files set, or the application's
// environment; every other scope is the repository's.
bool scope_outside_repository(std::string_view scope);

struct GitConfigGuard {
    // Given to git in this order as GIT_CONFIG_KEY_<n>/GIT_CONFIG_VALUE_<n>: later ones win.
    std::vector<std::pair<std::string, std::string>> settings;
    EnvList env;  // further variables
    // The repository names an upload-pack or receive-pack program: git keeps the first one
    // it reads, so only a command-line option takes it back.
    bool pack_programs_named = false;
};

GitConfigGuard config_guard_for(const std::vector<GitConfigEntry>& effective);

// The variables that hand `guard.settings` to git.
EnvList config_guard_variables(const GitConfigGuard& guard);

// `args` with the options that keep external diff programs and text conversion out of the
// subcommands that take them (diff, show, log, stash show and list), and git's own pack
// programs in fetch, pull and push when the repository names others, right after the
// subcommand. A `git remote` form that would reach such a remote with no option to say so is
// refused.
Result<std::vector<std::string>> guarded_arguments(const std::vector<std::string>& args, const GitConfigGuard& guard);

}  // namespace vek::shell
