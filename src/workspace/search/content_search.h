// workspace_grep's search: resolves the target, builds the matcher, the type filter and the glob,
// walks the tree and searches each file in content, count or files_with_matches mode within a
// byte budget and a head limit. Blocking: the calling thread walks and writes the answer in walk
// order, search threads of its own (joined before it returns) search the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace::search {

inline constexpr std::uint64_t kDefaultMaxOutputBytes = 40000;
inline constexpr std::uint64_t kMaxSearchedFileBytes = 5242880;

struct GrepRequest {
    std::string root;
    std::string pattern;
    std::optional<std::string> path;
    std::optional<std::string> glob;
    std::optional<std::string> file_type;
    bool case_insensitive = false;
    bool multiline = false;
    std::optional<std::uint64_t> before_context;
    std::optional<std::uint64_t> after_context;
    std::optional<std::string> output_mode;
    std::optional<std::uint64_t> head_limit;
    std::optional<std::uint64_t> max_output_bytes;
};

struct GrepResult {
    std::string output;
    std::uint64_t file_count = 0;
    std::uint64_t match_count = 0;
    bool truncated = false;
};

OrderedJson to_json(const GrepResult& result);

Result<GrepResult> search_workspace(const GrepRequest& request);

}  // namespace vek::workspace::search
