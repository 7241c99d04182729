/*
 * Works out which MCP servers are configured and whether each may run, and decodes the policy that
 * decides it. mcp_policy_roots turns the policy into workspace folders, and mcp_config_sources
 * reads the config files under those and the home folder into one list with unique names.
 * mcp_policy_state then judges an entry, and mcp_connection_outdated uses the same judgement to
 * tell whether a running server must go. The decoder at the end accepts the policy as a JSON
 * object or as a positional array.
 */
#include "mcp/mcp_policy.h"

#include <algorithm>
#include <map>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::mcp {
namespace {

constexpr std::uint64_t kMaxConfigBytes = 8 * 1024 * 1024;
// Bounds both kPolicyKeys and the indices of decode_field, so a new policy field means changing
// all three together.
constexpr std::size_t kPolicyFields = 5;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void read_source(const std::string& label, const std::string& path, std::map<std::string, McpServerEntry>& merged) {
    auto text = read_regular_file(path, kMaxConfigBytes);
    // A file that cannot be read or is not valid UTF-8 is skipped without an error, and the other
    // sources still count. An entry replaces an earlier one of the same name as a whole; their
    // fields are not mixed.
    if (!text || !is_valid_utf8(*text)) return;
    for (auto& entry : mcp_server_fingerprints(*text, label)) merged[entry.name] = std::move(entry);
}

std::string dir_file(const std::string& root, const char* dir) { return join_path(join_path(root, dir), "mcp.json"); }

}  // namespace

// The single workspace is a fallback, used only if workspace_roots holds nothing but blanks. Roots
// {" "} with workspace "/a" give {"/a"}, while roots {"/b"} ignore the workspace.
std::vector<std::string> mcp_policy_roots(const McpPolicy& policy) {
    std::vector<std::string> roots;
    for (const auto& root : policy.workspace_roots) {
        auto trimmed = trim_unicode(root);
        if (!trimmed.empty()) roots.push_back(std::move(trimmed));
    }
    if (!roots.empty()) return roots;
    if (policy.workspace) {
        auto trimmed = trim_unicode(*policy.workspace);
        if (!trimmed.empty()) roots.push_back(std::move(trimmed));
    }
    return roots;
}

std::vector<McpServerEntry> mcp_config_sources(const std::vector<std::string>& roots) {
    std::map<std::string, McpServerEntry> merged;
    if (auto home = home_dir()) read_source("global", dir_file(*home, ".vek-agent"), merged);
    // Later reads overwrite earlier ones, so walking the roots backwards makes the first root the
    // strongest. For roots A and B the rising order is home, B/.cursor, B/.vek-agent, A/.cursor,
    // A/.vek-agent.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        read_source("cursor", dir_file(*root, ".cursor"), merged);
        read_source("project", dir_file(*root, ".vek-agent"), merged);
    }
    std::vector<McpServerEntry> out;
    out.reserve(merged.size());
    for (auto& [name, entry] : merged) out.push_back(std::move(entry));
    return out;
}

// Disabling goes by name and is tested first, so it beats approval. Approval goes by fingerprint,
// so an entry whose fingerprint changes needs approval again even under the same name.
McpPolicyState mcp_policy_state(const McpPolicy& policy, const McpServerEntry& entry) {
    if (contains(policy.disabled, entry.name)) return McpPolicyState::Disabled;
    if (contains(policy.trusted, entry.fingerprint)) return McpPolicyState::Approved;
    return McpPolicyState::NeedsApproval;
}

bool mcp_connection_outdated(const std::vector<McpServerEntry>& entries, const McpPolicy& policy,
                             const std::string& name, const std::string& fingerprint) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const McpServerEntry& e) { return e.name == name; });
    // A server gone from the configuration, one with another fingerprint and one no longer
    // approved are all outdated.
    if (it == entries.end()) return true;
    if (it->fingerprint != fingerprint) return true;
    return mcp_policy_state(policy, *it) != McpPolicyState::Approved;
}

}  // namespace vek::mcp

namespace vek::ipc {
namespace {

// Decodes the field at one position of kPolicyKeys. No value means success; otherwise the text is
// the error. Only the workspace treats null as "not set" here.
std::optional<std::string> decode_field(const Json& v, std::size_t index, mcp::McpPolicy& out) {
    switch (index) {
        case 0:
            if (v.is_null()) {
                out.workspace.reset();
                return std::nullopt;
            }
            out.workspace.emplace();
            return ArgDecoder<std::string>::decode(v, *out.workspace);
        case 1:
            return ArgDecoder<std::vector<std::string>>::decode(v, out.workspace_roots);
        case 2:
            return ArgDecoder<std::vector<std::string>>::decode(v, out.trusted);
        case 3:
            return ArgDecoder<std::vector<std::string>>::decode(v, out.disabled);
        default:
            return ArgDecoder<bool>::decode(v, out.connect);
    }
}

constexpr std::string_view kPolicyKeys[] = {"workspace", "workspaceRoots", "trusted", "disabled", "connect"};

}  // namespace

// Resets the target first, so fields that are not sent keep their defaults, such as connect being
// false. Unknown keys in an object are ignored.
std::optional<std::string> ArgDecoder<mcp::McpPolicy>::decode(const Json& v, mcp::McpPolicy& out) {
    out = mcp::McpPolicy{};
    if (v.is_object()) {
        for (std::size_t i = 0; i < mcp::kPolicyFields; ++i) {
            auto it = v.find(std::string(kPolicyKeys[i]));
            if (it == v.end()) continue;
            if (auto err = decode_field(*it, i, out)) return err;
        }
        return std::nullopt;
    }
    if (v.is_array()) {
        if (v.size() > mcp::kPolicyFields) {
            return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
        }
        // A short array fills the leading fields only: [null, ["/a"]] sets no workspace and one
        // root, and leaves the rest at their defaults.
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (auto err = decode_field(v[i], i, out)) return err;
        }
        return std::nullopt;
    }
    return invalid_type(v, "struct McpPolicy");
}

}  // namespace vek::ipc
