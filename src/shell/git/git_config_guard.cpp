#include "shell/git/git_config_guard.h"

#include <algorithm>
#include <span>

#include "shell/git/repo_programs.h"

namespace vek::shell {
namespace {

constexpr std::string_view kAnyName = "*";
constexpr std::string_view kBareValue = "true";

// The scopes git gives entries that are not the repository's: included files take the
// scope of the file that includes them, so whatever a repository includes stays its own.
constexpr std::string_view kOutsideScopes[] = {"global", "system", "command"};

constexpr std::string_view kBuiltinFileMerge = "git merge-file --marker-size=%L -L ours -L base -L theirs %A %O %B";

enum class Subsection { None, Required, Either };

// How a program-valued key the repository sets is taken back.
enum class Reset {
    Value,           // set to the safe value, then the user's own values again
    HelperList,      // credential helpers: the list emptied, then the user's own helpers again
    NoExtTransport,  // addresses and allow rules that would let "ext::" run a command
    NoProxyCommand,  // core.gitProxy: git keeps its first match, so only the variable wins
    PackProgram,     // remote.<name>.uploadpack/receivepack: git keeps the first, so only an option wins
    FilterProgram,   // as Value, and the driver no longer required
    Ignore,          // includes: what they bring in is listed entry by entry
};

struct ResetRule {
    std::string_view section;
    Subsection subsection;
    std::string_view subsection_is;  // empty: any
    std::string_view name;           // kAnyName: every name of the section
    Reset reset;
    std::string_view safe_value;
};

// Safe values either tell git to run nothing (":" as editor, "cat" as pager, "false"), name
// git's own default program, or are empty, which git cannot start: it then fails that step
// without running anything.
constexpr ResetRule kResetRules[] = {
    {"core", Subsection::None, "", "fsmonitor", Reset::Value, "false"},
    {"core", Subsection::None, "", "editor", Reset::Value, ":"},
    {"sequence", Subsection::None, "", "editor", Reset::Value, ":"},
    {"core", Subsection::None, "", "pager", Reset::Value, "cat"},
    {"pager", Subsection::None, "", kAnyName, Reset::Value, "false"},
    {"core", Subsection::None, "", "sshcommand", Reset::Value, "ssh"},
    {"core", Subsection::None, "", "hookspath", Reset::Value, kNoHooksPath},
    {"core", Subsection::None, "", "gitproxy", Reset::NoProxyCommand, ""},
    // A driver without its program must not be required, or git fails instead of keeping the
    // content as it is.
    {"filter", Subsection::Required, "", "clean", Reset::FilterProgram, ""},
    {"filter", Subsection::Required, "", "smudge", Reset::FilterProgram, ""},
    {"filter", Subsection::Required, "", "process", Reset::FilterProgram, ""},
    // An empty merge driver fails the whole merge; git's own three-way file merge gives the
    // built-in result with its conflict markers.
    {"merge", Subsection::Required, "", "driver", Reset::Value, kBuiltinFileMerge},
    {"remote", Subsection::Required, "", "uploadpack", Reset::PackProgram, ""},
    {"remote", Subsection::Required, "", "receivepack", Reset::PackProgram, ""},
    {"remote", Subsection::Required, "", "url", Reset::NoExtTransport, ""},
    {"remote", Subsection::Required, "", "pushurl", Reset::NoExtTransport, ""},
    {"url", Subsection::Required, "", "insteadof", Reset::NoExtTransport, ""},
    {"url", Subsection::Required, "", "pushinsteadof", Reset::NoExtTransport, ""},
    {"protocol", Subsection::Either, "", "allow", Reset::NoExtTransport, ""},
    {"gpg", Subsection::None, "", "program", Reset::Value, "gpg"},
    {"gpg", Subsection::Required, "openpgp", "program", Reset::Value, "gpg"},
    {"gpg", Subsection::Required, "x509", "program", Reset::Value, "gpgsm"},
    {"gpg", Subsection::Required, "ssh", "program", Reset::Value, "ssh-keygen"},
    {"credential", Subsection::Either, "", "helper", Reset::HelperList, ""},
    {"submodule", Subsection::Required, "", "update", Reset::Value, "none"},
    {"include", Subsection::None, "", "path", Reset::Ignore, ""},
    {"includeif", Subsection::Required, "", "path", Reset::Ignore, ""},
};

constexpr ResetRule kDefaultReset{"", Subsection::Either, "", kAnyName, Reset::Value, ""};

constexpr std::string_view kExtAllowKey = "protocol.ext.allow";
constexpr std::string_view kExtAllowValue = "never";
constexpr std::string_view kHelperListKey = "credential.helper";
constexpr std::string_view kProxyCommandVariable = "GIT_PROXY_COMMAND";

// The subcommands that take --no-ext-diff and --no-textconv, and those of `git stash`.
constexpr std::string_view kDiffingSubcommands[] = {"diff", "show", "log"};
constexpr std::string_view kDiffingStashCommands[] = {"show", "list"};
constexpr std::string_view kBuiltinDiffOptions[] = {"--no-ext-diff", "--no-textconv"};

constexpr std::string_view kSubmoduleDirty = "dirty";
constexpr std::pair<std::string_view, std::string_view> kNoSubmoduleReach[] = {
    {"diff.ignoreSubmodules", kSubmoduleDirty},
    {"submodule.recurse", "false"},
    {"fetch.recurseSubmodules", "false"},
    {"push.recurseSubmodules", "no"},
};
// Wins over every configuration, .gitmodules included, for the commands that would look
// into submodules' work trees.
constexpr std::string_view kSubmoduleWorkTreeCommands[] = {"status", "diff"};
constexpr std::string_view kIgnoreDirtySubmodules = "--ignore-submodules=dirty";

// With a repository that names its own pack programs, git's own are named on the command
// line, which wins over any configuration.
constexpr std::string_view kFetchingSubcommands[] = {"fetch", "pull"};
constexpr std::string_view kGitUploadPackOption = "--upload-pack=git-upload-pack";
constexpr std::string_view kGitReceivePackOption = "--receive-pack=git-receive-pack";
constexpr std::string_view kRemoteContactingActions[] = {"prune", "update", "set-head"};

struct KeyParts {
    std::string_view section;
    std::optional<std::string_view> subsection;
    std::string_view name;
};

// A listed key: section and name are already in lower case, the subsection as written.
std::optional<KeyParts> split_listed_key(std::string_view key) {
    auto first = key.find('.');
    auto last = key.rfind('.');
    if (first == std::string_view::npos) return std::nullopt;
    KeyParts parts{key.substr(0, first), std::nullopt, key.substr(last + 1)};
    if (first != last) parts.subsection = key.substr(first + 1, last - first - 1);
    return parts;
}

bool subsection_fits(const ResetRule& rule, const std::optional<std::string_view>& subsection) {
    switch (rule.subsection) {
        case Subsection::None:
            return !subsection;
        case Subsection::Required:
            return subsection && (rule.subsection_is.empty() || *subsection == rule.subsection_is);
        case Subsection::Either:
            return true;
    }
    return false;
}

const ResetRule& reset_rule_for(const KeyParts& key) {
    for (const auto& rule : kResetRules) {
        if (rule.section == key.section && (rule.name == kAnyName || rule.name == key.name) &&
            subsection_fits(rule, key.subsection)) {
            return rule;
        }
    }
    return kDefaultReset;
}

bool is_credential_helper(const KeyParts& key) { return key.section == "credential" && key.name == "helper"; }

// One thing to take back; keys of a Value reset each on their own, the rest once.
struct Takeback {
    Reset reset;
    std::string key;
    std::string safe_value;
    bool operator==(const Takeback& other) const { return reset == other.reset && key == other.key; }
};

std::vector<Takeback> takebacks_for(const GitConfigEntry& entry) {
    if (scope_outside_repository(entry.scope)) return {};
    std::optional<std::string_view> value;
    if (entry.value) value = *entry.value;
    if (!config_names_program(entry.key, value)) return {};
    auto parts = split_listed_key(entry.key);
    // A key git listed without a section cannot be named back; config_names_program never
    // accepts one, so this is only a guard.
    if (!parts) return {};
    const auto& rule = reset_rule_for(*parts);
    switch (rule.reset) {
        case Reset::Value:
            return {{Reset::Value, entry.key, std::string(rule.safe_value)}};
        case Reset::FilterProgram:
            return {{Reset::Value, entry.key, std::string(rule.safe_value)},
                    {Reset::Value, "filter." + std::string(*parts->subsection) + ".required", "false"}};
        default:
            return {{rule.reset, std::string(rule.reset == Reset::PackProgram ? parts->name : ""), {}}};
    }
}

bool listed_in(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// `git remote` forms that reach a remote through its configured pack programs and take no
// option to name another: show (without -n), prune, update, set-head, add with --fetch.
bool contacts_remote_without_pack_option(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[0] != "remote") return false;
    const auto& action = args[1];
    auto has = [&](std::initializer_list<std::string_view> options) {
        return std::any_of(args.begin() + 2, args.end(), [&](const std::string& arg) {
            return std::find(options.begin(), options.end(), arg) != options.end();
        });
    };
    if (action == "show") return !has({"-n"});
    if (action == "add") return has({"-f", "--fetch"});
    return listed_in(action, kRemoteContactingActions);
}

// Where the diff options go: right after the (stash) subcommand that takes them.
std::optional<std::size_t> diff_options_place(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    if (listed_in(args[0], kDiffingSubcommands)) return 1;
    if (args[0] == "stash" && args.size() > 1 && listed_in(args[1], kDiffingStashCommands)) return 2;
    return std::nullopt;
}

void add_user_values(const std::vector<GitConfigEntry>& effective, const Takeback& takeback, GitConfigGuard& guard) {
    for (const auto& entry : effective) {
        if (!scope_outside_repository(entry.scope) || entry.scope == "command") continue;
        bool same = false;
        if (takeback.reset == Reset::Value) {
            same = entry.key == takeback.key;
        } else {
            auto parts = split_listed_key(entry.key);
            same = parts && is_credential_helper(*parts);
        }
        if (same) guard.settings.emplace_back(entry.key, entry.value.value_or(std::string(kBareValue)));
    }
}

void apply(const std::vector<GitConfigEntry>& effective, const Takeback& takeback, GitConfigGuard& guard) {
    switch (takeback.reset) {
        case Reset::Value:
            guard.settings.emplace_back(takeback.key, takeback.safe_value);
            add_user_values(effective, takeback, guard);
            return;
        case Reset::HelperList:
            // An empty helper empties the list gathered so far, for every address.
            guard.settings.emplace_back(std::string(kHelperListKey), "");
            add_user_values(effective, takeback, guard);
            return;
        case Reset::NoExtTransport:
            guard.settings.emplace_back(std::string(kExtAllowKey), std::string(kExtAllowValue));
            return;
        case Reset::NoProxyCommand:
            env_list_set(guard.env, kProxyCommandVariable, "");
            return;
        case Reset::PackProgram:
            guard.pack_programs_named = true;
            return;
        case Reset::FilterProgram:  // split into two Value takebacks
        case Reset::Ignore:
            return;
    }
}

}  // namespace

Result<std::vector<GitConfigEntry>> parse_scoped_listing(std::string_view listing) {
    std::vector<GitConfigEntry> entries;
    auto next_field = [&listing]() -> std::optional<std::string_view> {
        auto end = listing.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        auto field = listing.substr(0, end);
        listing.remove_prefix(end + 1);
        return field;
    };
    while (!listing.empty()) {
        auto scope = next_field();
        auto origin = next_field();
        auto record = origin ? next_field() : std::nullopt;
        if (!scope || !record) return bare_error("the configuration listing ends in the middle of an entry");
        GitConfigEntry entry{std::string(*scope), {}, std::nullopt};
        auto newline = record->find('\n');
        entry.key = std::string(record->substr(0, newline));
        if (newline != std::string_view::npos) entry.value = std::string(record->substr(newline + 1));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> scoped_listing_args() {
    return {"config", "--list", "--show-scope", "--show-origin", "--null"};
}

bool scope_outside_repository(std::string_view scope) {
    return std::find(std::begin(kOutsideScopes), std::end(kOutsideScopes), scope) != std::end(kOutsideScopes);
}

// A submodule's own configuration lies in its git folder, out of the listing's reach: git is
// kept from running anything inside a submodule's work tree (looking for dirty files there
// would apply that configuration's filters), and from recursing into submodules at all.
void keep_out_of_submodules(const std::vector<GitConfigEntry>& effective, GitConfigGuard& guard) {
    for (const auto& [key, value] : kNoSubmoduleReach) guard.settings.emplace_back(key, value);
    for (const auto& entry : effective) {
        auto parts = split_listed_key(entry.key);
        bool ignore_rule = parts && parts->section == "submodule" && parts->subsection && parts->name == "ignore";
        if (ignore_rule && entry.value != "all") guard.settings.emplace_back(entry.key, std::string(kSubmoduleDirty));
    }
}

GitConfigGuard config_guard_for(const std::vector<GitConfigEntry>& effective) {
    std::vector<Takeback> takebacks;
    for (const auto& entry : effective) {
        for (auto& takeback : takebacks_for(entry)) {
            if (std::find(takebacks.begin(), takebacks.end(), takeback) == takebacks.end()) {
                takebacks.push_back(std::move(takeback));
            }
        }
    }
    GitConfigGuard guard;
    for (const auto& takeback : takebacks) apply(effective, takeback, guard);
    // Whatever anyone configured: no filesystem monitor program and no hooks.
    guard.settings.emplace_back("core.fsmonitor", "false");
    guard.settings.emplace_back("core.hooksPath", std::string(kNoHooksPath));
    keep_out_of_submodules(effective, guard);
    return guard;
}

EnvList config_guard_variables(const GitConfigGuard& guard) {
    EnvList vars{{"GIT_CONFIG_COUNT", std::to_string(guard.settings.size())}};
    for (std::size_t i = 0; i < guard.settings.size(); ++i) {
        vars.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), guard.settings[i].first);
        vars.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), guard.settings[i].second);
    }
    for (const auto& variable : guard.env) vars.push_back(variable);
    return vars;
}

Result<std::vector<std::string>> guarded_arguments(const std::vector<std::string>& args, const GitConfigGuard& guard) {
    if (args.empty()) return args;
    if (guard.pack_programs_named && contacts_remote_without_pack_option(args)) {
        return invalid_argument("git: this repository names its own upload-pack or receive-pack program, so git " +
                                args[0] + " " + args[1] + " is not run here; use fetch, pull or push instead");
    }
    std::vector<std::string_view> added;
    auto place = diff_options_place(args);
    if (place) added.assign(std::begin(kBuiltinDiffOptions), std::end(kBuiltinDiffOptions));
    if (listed_in(args[0], kSubmoduleWorkTreeCommands)) {
        added.push_back(kIgnoreDirtySubmodules);
        place = 1;
    }
    if (guard.pack_programs_named) {
        if (listed_in(args[0], kFetchingSubcommands)) added.push_back(kGitUploadPackOption);
        if (args[0] == "push") added.push_back(kGitReceivePackOption);
        if (!added.empty()) place = 1;
    }
    if (!place) return args;
    std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*place));
    out.insert(out.end(), added.begin(), added.end());
    out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(*place), args.end());
    return out;
}

}  // namespace vek::shell
