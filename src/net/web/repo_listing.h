// The answer of a repository download: where the copy lies, its top-level entries (folders
// first, marked with "/") and the first 60 lines of its README, so an agent can orient itself
// without further calls. Reads the file system only, through the folder's root: a link that
// leads out of the folder is neither followed nor read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::net {

inline constexpr std::string_view kRepoMarker = ".vek-agent-fetched";
inline constexpr std::size_t kReadmeHeadLines = 60;
inline constexpr std::uint64_t kReadmeMaxBytes = 16 * 1048576ULL;

struct RepoDownload {
    std::string repo;
    std::string git_ref;
    std::string path;
    bool reused = false;
    std::vector<std::string> top_level;
    std::optional<std::string> readme_name;
    std::optional<std::string> readme_head;
};

OrderedJson repo_download_json(const RepoDownload& d);

// Folders (names ending in "/") first, then by the Unicode-lower-cased name, byte by byte.
bool tree_entry_order(std::string_view a, std::string_view b);

// The first 60 lines of a text ("\r\n" counts as one line break).
std::string readme_head_of(std::string_view text);

Result<RepoDownload> list_repo_top_level(const std::string& folder, const std::string& repo,
                                         const std::string& git_ref, bool reused);

}  // namespace vek::net
