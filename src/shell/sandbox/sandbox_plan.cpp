#include "shell/sandbox/sandbox_plan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/paths.h"

namespace vek::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadOnlyMode = "readOnly";
constexpr const char* kAppTempVariable = "TMPDIR";

// Whether path is base or lies beneath it; both canonical.
bool is_at_or_beneath(std::string_view path, std::string_view base) {
    if (!path.starts_with(base)) return false;
    if (path.size() == base.size() || base == "/") return true;
    return path[base.size()] == '/';
}

// Absolute form of a path given as absolute, "~", "~/…" or relative to the workspace root.
std::optional<std::string> absolute_form(std::string_view given, const std::string& workspace_root) {
    if (given.empty()) return std::nullopt;
    if (given == "~" || given.starts_with("~/")) {
        auto home = home_dir();
        if (!home || home->empty()) return std::nullopt;
        return join_path(*home, given.substr(given.size() > 1 ? 2 : 1));
    }
    if (given.front() == '/') return std::string(given);
    return join_path(workspace_root, given);
}

// The path with every link resolved; absent when it does not exist.
std::optional<std::string> existing_canonical(const std::string& path) {
    std::error_code ec;
    auto canon = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canon.string();
}

// The existing part resolved, the rest taken lexically: what a path that may not exist yet
// would name once created.
std::string loose_canonical(const std::string& path) {
    std::error_code ec;
    auto canon = fs::weakly_canonical(path, ec);
    std::string out = ec ? fs::path(path).lexically_normal().string() : canon.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

class PlanBuilder {
public:
    PlanBuilder(const AuthorizedWorkspace& workspace, const SandboxOptions& options) {
        plan_.workspace_root = workspace.root;
        for (const auto& given : options.extra_deny) {
            if (auto abs = absolute_form(given, workspace.root)) plan_.denied.push_back(loose_canonical(*abs));
        }
    }

    // Links resolved first: a rule binds to what the path names, not to the link.
    void grant(const std::string& path, WriteGrant write, bool read, bool deny_wins) {
        auto canon = existing_canonical(path);
        if (!canon) return;
        if (deny_wins && is_denied(*canon)) return;
        auto same = std::find_if(plan_.rules.begin(), plan_.rules.end(),
                                 [&](const SandboxRule& r) { return r.path == *canon; });
        if (same == plan_.rules.end()) {
            plan_.rules.push_back({*canon, write, read});
            return;
        }
        same->write = std::max(same->write, write);
        same->read = same->read || read;
    }

    SandboxPlan take() { return std::move(plan_); }
    SandboxPlan& plan() { return plan_; }

private:
    bool is_denied(const std::string& canon) const {
        return std::any_of(plan_.denied.begin(), plan_.denied.end(),
                           [&](const std::string& d) { return is_at_or_beneath(canon, d); });
    }

    SandboxPlan plan_;
};

bool narrows_reads(const SandboxOptions& options) {
    return options.read_scope && *options.read_scope != kReadScopeAll;
}

// The application's own temporary folder, never one from a run's environment. A TMPDIR that
// is the root or holds the home folder would grant far more than temporary files: left out.
std::optional<std::string> app_temp_folder() {
    const char* value = std::getenv(kAppTempVariable);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    auto canon = existing_canonical(value);
    if (!canon) return std::nullopt;
    auto home = home_dir();
    auto home_canon = home ? existing_canonical(*home) : std::nullopt;
    if (*canon == "/" || (home_canon && is_at_or_beneath(*home_canon, *canon))) return std::nullopt;
    return canon;
}

}  // namespace

SandboxPlan plan_sandbox(const AuthorizedWorkspace& workspace, const SandboxOptions& options) {
    PlanBuilder builder(workspace, options);
    bool read_only = options.mode && *options.mode == kReadOnlyMode;
    bool reads = narrows_reads(options);
    builder.plan().handles_reads = reads;
    auto tree = read_only ? WriteGrant::None : WriteGrant::Full;

    // The roots were authorised by the user: a denial that covers one cannot take it back.
    for (const auto& root : workspace.roots) builder.grant(root, tree, true, false);
    for (const auto& given : options.extra_writable) {
        if (auto abs = absolute_form(given, workspace.root)) builder.grant(*abs, tree, true, true);
    }
    if (auto own = app_temp_folder()) builder.grant(*own, tree, true, true);
    for (auto temp : kSharedTempFolders) builder.grant(std::string(temp), tree, true, true);
    for (auto device : kWritableDevices) builder.grant(std::string(device), WriteGrant::OpenOnly, true, false);
    if (reads) {
        for (auto folder : kSystemReadFolders) builder.grant(std::string(folder), WriteGrant::None, true, true);
    }
    // A read-only plan keeps the roots and temporary folders as read grants only.
    return builder.take();
}

PathReach reach_of(const SandboxPlan& plan, std::string_view path) {
    auto abs = absolute_form(path, plan.workspace_root);
    if (!abs) return {};
    auto target = loose_canonical(*abs);
    PathReach reach;
    reach.readable = !plan.handles_reads;
    for (const auto& rule : plan.rules) {
        bool related = is_at_or_beneath(target, rule.path) || is_at_or_beneath(rule.path, target);
        if (!related) continue;
        reach.writable = reach.writable || rule.write != WriteGrant::None;
        reach.readable = reach.readable || rule.read;
    }
    return reach;
}

bool deny_is_enforced(const SandboxPlan& plan, std::string_view path) {
    auto reach = reach_of(plan, path);
    return !reach.writable && !reach.readable;
}

std::vector<std::string> unenforced_denies(const SandboxPlan& plan) {
    std::vector<std::string> out;
    for (const auto& denied : plan.denied) {
        if (!deny_is_enforced(plan, denied)) out.push_back(denied);
    }
    return out;
}

}  // namespace vek::shell
