/*
 * Turns a caller's workspace, roots and cwd into canonical paths, and turns a risk assessment into
 * either a refusal or JSON. resolve_workspace comes first, because the AuthorizedWorkspace it
 * builds holds the roots that resolve_command_cwd tests a directory against. Containment is judged
 * on paths with links already resolved, component by component. check_approval then compares the
 * assessed level with the approved one and, on refusal, hands the assessment to
 * approval_required_error for its text. The preview goes another way: evaluate_shell_policy
 * assesses the command and serialize_shell_policy writes out the result. No state is kept between
 * calls.
 */
#include "shell/risk/shell_policy.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <memory>

#include "core/paths.h"
#include "shell/risk/command_text.h"

namespace vek::shell {
namespace {

constexpr std::string_view kApprovalTail =
    ". The command has not run. Do not rewrite it and retry; wait for the decision or choose an approach that stays "
    "inside the workspace.";

// realpath(3): absolute, links resolved, must exist; the OS error text otherwise.
Result<std::string> canonicalize(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, so it must be released with
    // free; the return below copies the text before that happens.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return bare_error(last_os_error());
    return std::string(resolved.get());
}

bool same_path(const std::string& a, const std::string& b) { return a == b || path_components(a) == path_components(b); }

// Compares whole components, not characters: with root /work/app, /work/app/src is inside but
// /work/app2 is not, since "app2" differs from "app".
bool starts_with_components(const std::string& path, const std::string& root) {
    LexicalPath p = path_components(path), r = path_components(root);
    // The size test must come before std::equal, which is given no end for `p.parts` and would
    // read past it when the path is shorter than the root.
    if (p.absolute != r.absolute || p.parts.size() < r.parts.size()) return false;
    return std::equal(r.parts.begin(), r.parts.end(), p.parts.begin());
}

}  // namespace

Result<AuthorizedWorkspace> resolve_workspace(std::string_view workspace, const std::optional<std::vector<std::string>>& roots) {
    auto root = canonicalize(std::string(workspace));
    if (!root) {
        return native_error(NativeErrorKind::WorkspaceUnavailable,
                            "workspace does not exist or is not accessible: " + root.error());
    }
    // The workspace itself is the first root, so containment tests need to look at `roots` alone,
    // and an extra root that repeats the workspace is dropped as a duplicate.
    AuthorizedWorkspace ws{*root, {*root}};
    for (const auto& extra : roots.value_or(std::vector<std::string>{})) {
        std::string trimmed(trim_unicode(extra));
        if (trimmed.empty()) continue;
        auto canon = canonicalize(trimmed);
        if (!canon) {
            // One unusable extra root fails the whole call instead of being skipped.
            return native_error(NativeErrorKind::WorkspaceUnavailable,
                                "workspace directory does not exist or is not accessible: " + trimmed + " (" +
                                    canon.error() + ")");
        }
        bool known = std::any_of(ws.roots.begin(), ws.roots.end(), [&](const auto& r) { return same_path(r, *canon); });
        if (!known) ws.roots.push_back(*canon);
    }
    return ws;
}

// Absent or unrecognised mode text gives Workspace; the match is case-sensitive, so "Full" does
// not grant full access.
SandboxMode sandbox_mode_of(const std::optional<SandboxOptions>& options) {
    if (!options || !options->mode) return SandboxMode::Workspace;
    if (*options->mode == "full") return SandboxMode::Full;
    if (*options->mode == "readOnly") return SandboxMode::ReadOnly;
    return SandboxMode::Workspace;
}

bool is_full_access_mode(const std::optional<SandboxOptions>& options) {
    return options && options->mode && *options->mode == "full";
}

Result<std::string> resolve_command_cwd(const AuthorizedWorkspace& ws, const std::optional<std::string>& cwd,
                                        bool allow_outside) {
    std::string given = cwd ? std::string(trim_unicode(*cwd)) : std::string();
    std::string candidate = ws.root;
    std::string shown = ".";
    if (!given.empty()) {
        // An absolute cwd is taken as given, so it can point anywhere until the containment test
        // below.
        candidate = given.starts_with('/') ? given : join_path(ws.root, given);
        shown = given;
    }
    struct stat st {};
    // Tried after stat fails, so an existing directory that the given text leads to wins over the
    // workspace root.
    if (::stat(candidate.c_str(), &st) != 0 && path_names_root(ws.root, given)) candidate = ws.root;
    auto canon = canonicalize(candidate);
    if (!canon) {
        return not_found("cwd \"" + shown +
                         "\" does not exist in the workspace. cwd is a path relative to the workspace root; for the "
                         "root itself write \".\" (current workspace: " +
                         display_path(ws.root) + ")");
    }
    // Tests the canonical path, so a link inside the workspace that leads outside is refused, as
    // is a cwd that climbs out with "..".
    if (!allow_outside &&
        std::none_of(ws.roots.begin(), ws.roots.end(), [&](const auto& r) { return starts_with_components(*canon, r); })) {
        return native_error(NativeErrorKind::OutsideWorkspace, "cwd must be inside the authorized workspace");
    }
    auto again = canonicalize(*canon);
    if (!again) return internal_error("failed to normalize cwd: " + again.error());
    return *again;
}

NativeError approval_required_error(const RiskAssessment& a) {
    std::string detail;
    for (const auto& hit : a.hits) {
        if (!detail.empty()) detail += "; ";
        detail += hit.message;
    }
    // Without hits the assessment's overall reason stands in, so the parentheses are still
    // followed by an explanation.
    if (a.hits.empty()) detail = a.reason;
    return native_error(NativeErrorKind::ApprovalRequired, "Approval required (" + std::string(risk_level_label(a.risk)) +
                                                               "): " + detail + std::string(kApprovalTail));
}

Result<void> check_approval(const RiskAssessment& a, std::optional<RiskLevel> approved) {
    // Relies on RiskLevel values rising with risk; a level equal to the approved one passes. The
    // `requires_approval` flag is not consulted here.
    if (a.risk > approved.value_or(RiskLevel::Read)) return approval_required_error(a);
    return {};
}

RiskAssessment evaluate_shell_policy(std::string_view command, const std::optional<std::string>& workspace,
                                     const std::optional<std::vector<std::string>>& roots,
                                     const std::optional<std::string>& cwd, const std::optional<EnvMap>& env,
                                     const std::optional<SandboxOptions>& sandbox) {
    std::optional<AuthorizedWorkspace> ws;
    if (workspace) {
        auto resolved = resolve_workspace(*workspace, roots);
        // A failed resolution leaves `ws` empty, so one bad extra root makes the command be judged
        // without any workspace.
        if (resolved) ws = std::move(*resolved);
    }
    return assess_shell_command(command, ws, cwd, sandbox, env);
}

OrderedJson serialize_shell_policy(const RiskAssessment& a) {
    // Filled in the same loop, so hits[i] and hitCodes[i] describe the same hit.
    OrderedJson hits = OrderedJson::array(), codes = OrderedJson::array();
    for (const auto& f : a.hits) {
        hits.push_back(f.message);
        OrderedJson params = OrderedJson::object();
        for (const auto& [k, v] : f.params) params[k] = v;  // std::map: ascending keys
        OrderedJson code = OrderedJson::object();
        code["code"] = f.code;
        code["params"] = std::move(params);
        codes.push_back(std::move(code));
    }
    OrderedJson out = OrderedJson::object();
    out["risk"] = std::string(risk_level_word(a.risk));
    out["reason"] = a.reason;
    out["reasonCode"] = a.reason_code;
    out["hits"] = std::move(hits);
    out["hitCodes"] = std::move(codes);
    out["requiresApproval"] = a.requires_approval;
    out["sandboxEnforced"] = a.sandbox_enforced;
    return out;
}

}  // namespace vek::shell
