// Collects matches during the walk; the glob sorts before it cuts, the index cuts while walking.
#include "workspace/search/file_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "core/cancel.h"
#include "workspace/search/glob.h"
#include "workspace/search/walker.h"
#include "workspace/search_path.h"

namespace vek::workspace::search {

namespace {

// Builds two file listings from the tree walk: one filtered by a glob and ranked by age, one of
// all files. Both resolve the start path first, then a callback takes one entry at a time and
// passes over what is not a file. Cancellation ends the walk, and what was gathered so far is
// returned as a normal result. The glob listing holds its hits until the walk ends, since the
// newest file may come last.
struct GlobMatch {
    std::uint64_t mtime_ms;
    std::string path;
};

// Gives 0 when stat fails or the time lies before 1970, so such a file sorts last; 12 s and
// 345678901 ns give 12345.
std::uint64_t modified_ms(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace

OrderedJson to_json(const FileListResult& result) {
    OrderedJson j;
    j["files"] = result.files;
    j["truncated"] = result.truncated;
    return j;
}

Result<FileListResult> glob_body(const std::string& root, const std::string& pattern, const std::optional<std::string>& path) {
    auto r = check_search_path(root);
    if (!r) return std::move(r).take_error();
    auto start = resolve_search_target(root, path);
    if (!start) return std::move(start).take_error();
    auto glob = Glob::compile(pattern);
    if (!glob) return native_error(NativeErrorKind::InvalidArgument, "invalid glob: " + glob.error());

    std::vector<GlobMatch> matches;
    walk(*start, {}, [&](const WalkEntry& e) {
        if (cancel_requested()) return WalkStep::Stop;
        if (e.kind != EntryKind::File) return WalkStep::Continue;
        std::string text = display_relative(*r, e.path);
        // Both tests are made: the last component, then the root-relative (or full) path.
        bool hit = glob->matches(base_name(e.path)) || glob->matches(text);
        if (hit) matches.push_back({modified_ms(e.path), std::move(text)});
        return WalkStep::Continue;
    });
    // Equal times fall back to the path, so the order does not depend on the walk.
    std::stable_sort(matches.begin(), matches.end(), [](const GlobMatch& a, const GlobMatch& b) {
        if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
        return a.path < b.path;
    });
    FileListResult out;
    out.truncated = matches.size() > kGlobLimit;
    for (std::size_t i = 0; i < matches.size() && i < kGlobLimit; ++i) out.files.push_back(std::move(matches[i].path));
    return out;
}

Result<FileListResult> file_index_body(const std::string& root) {
    auto r = resolve_search_target(root, std::nullopt);
    if (!r) return std::move(r).take_error();
    FileListResult out;
    walk(*r, {}, [&](const WalkEntry& e) {
        if (cancel_requested()) return WalkStep::Stop;
        if (e.kind != EntryKind::File) return WalkStep::Continue;
        // Only a file beyond the limit sets the flag, so exactly 20000 files are a complete
        // answer. Which files are kept follows walk order; the sort comes after the cut.
        if (out.files.size() >= kFileIndexLimit) {
            out.truncated = true;
            return WalkStep::Stop;
        }
        out.files.push_back(display_relative(*r, e.path));
        return WalkStep::Continue;
    });
    std::sort(out.files.begin(), out.files.end());
    return out;
}

}  // namespace vek::workspace::search
