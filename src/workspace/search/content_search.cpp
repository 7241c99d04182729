// search_workspace: preparation in the documented order, then one walk in which each file is
// searched by mode and the budget, the head limit and cancellation are checked between files.
#include "workspace/search/content_search.h"

#include "core/cancel.h"
#include "core/text.h"
#include "workspace/search/file_types.h"
#include "workspace/search/glob.h"
#include "workspace/search/line_searcher.h"
#include "workspace/search/output_writer.h"
#include "workspace/search/pattern.h"
#include "workspace/search/walker.h"
#include "workspace/search_path.h"

namespace vek::workspace::search {

namespace {

constexpr std::string_view kContentMode = "content";
constexpr std::string_view kCountMode = "count";
constexpr std::string_view kFilesMode = "files_with_matches";

// Removes trailing white space, Unicode white space included.
void trim_trailing_white(std::string& s) {
    static constexpr std::string_view kMultiByteSpaces[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    for (;;) {
        if (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) {
            s.pop_back();
            continue;
        }
        bool cut = false;
        std::string_view v = s;
        for (auto sp : kMultiByteSpaces)
            if (v.size() >= sp.size() && v.substr(v.size() - sp.size()) == sp) {
                s.resize(s.size() - sp.size());
                cut = true;
            }
        // U+2000..U+200A: E2 80 80..8A
        if (!cut && v.size() >= 3 && v.substr(v.size() - 3, 2) == "\xE2\x80" &&
            static_cast<unsigned char>(v.back()) >= 0x80 && static_cast<unsigned char>(v.back()) <= 0x8A) {
            s.resize(s.size() - 3);
            cut = true;
        }
        if (!cut) return;
    }
}

struct Search {
    const GrepRequest& req;
    std::string root_path;
    std::string mode;
    std::uint64_t budget;
    ContextLines context;
    const Matcher& matcher;
    const Glob* glob;
    GrepResult result;
    SearchBuffer buffer;  // this call's read space, lent to each file in turn

    // False ends the walk.
    bool file(const std::string& path) {
        if (glob && !glob->matches(base_name(path)) && !glob->matches(display_relative(root_path, path))) return true;
        return mode == kCountMode || mode == kFilesMode ? count_file(path) : content_file(path, display_relative(root_path, path));
    }

    bool content_file(const std::string& path, std::string display) {
        const std::size_t mark = result.output.size();
        GrepOutputSink sink(std::move(display), result.output, budget);
        auto outcome = search_file(path, matcher, context, sink, buffer, kMaxSearchedFileBytes);
        if (outcome == SearchOutcome::ReadFailed || outcome == SearchOutcome::TooLarge) {
            result.output.resize(mark);  // the budget already spent is not given back
            return true;
        }
        if (sink.matches() > 0) {
            result.output += '\n';
            ++result.file_count;
            result.match_count += sink.matches();
        }
        if (sink.stopped()) {
            result.truncated = true;
            return false;
        }
        return within_head_limit();
    }

    bool count_file(const std::string& path) {
        MatchCounter counter(mode == kFilesMode);
        auto outcome = search_file(path, matcher, {}, counter, buffer, kMaxSearchedFileBytes);
        if (outcome == SearchOutcome::ReadFailed || outcome == SearchOutcome::TooLarge || counter.count() == 0) return true;
        // Most files hold no match: only those that do have their name made relative.
        std::string line = display_relative(root_path, path);
        if (mode == kCountMode) line += ":" + std::to_string(counter.count());
        line += '\n';
        ++result.file_count;
        result.match_count += counter.count();
        if (line.size() > budget) {
            result.truncated = true;
            return false;
        }
        budget -= line.size();
        result.output += line;
        return within_head_limit();
    }

    bool within_head_limit() {
        if (!req.head_limit) return true;
        std::uint64_t total = mode == kContentMode ? result.match_count : result.file_count;
        if (total >= *req.head_limit) {
            result.truncated = true;
            return false;
        }
        return true;
    }
};

}  // namespace

OrderedJson to_json(const GrepResult& r) {
    OrderedJson j;
    j["output"] = r.output;
    j["fileCount"] = r.file_count;
    j["matchCount"] = r.match_count;
    j["truncated"] = r.truncated;
    return j;
}

Result<GrepResult> search_workspace(const GrepRequest& req) {
    auto target = resolve_search_target(req.root, req.path);
    if (!target) return std::move(target).take_error();
    auto root_path = check_search_path(req.root);
    if (!root_path) return std::move(root_path).take_error();
    std::string mode = req.output_mode.value_or(std::string(kContentMode));
    std::uint64_t budget = req.max_output_bytes.value_or(kDefaultMaxOutputBytes);

    auto matcher = Matcher::build(req.pattern, {req.case_insensitive, req.multiline});
    if (!matcher) return native_error(NativeErrorKind::InvalidArgument, "invalid regex: " + matcher.error());
    ContextLines context;
    if (mode == kContentMode) context = {req.before_context.value_or(0), req.after_context.value_or(0)};

    std::optional<FileTypeFilter> types;
    if (req.file_type && !req.file_type->empty()) {
        auto selected = FileTypeFilter::select(*req.file_type);
        if (!selected) return native_error(NativeErrorKind::InvalidArgument, "invalid type filter: " + selected.error());
        types = std::move(*selected);
    }
    std::optional<Glob> glob;
    if (req.glob && !req.glob->empty()) {
        auto compiled = Glob::compile(*req.glob);
        if (!compiled) return native_error(NativeErrorKind::InvalidArgument, "invalid glob: " + compiled.error());
        glob = std::move(*compiled);
    }

    Search search{req, *root_path, mode, budget, context, *matcher, glob ? &*glob : nullptr, {}, {}};
    WalkOptions options;
    options.types = types ? &*types : nullptr;
    walk(*target, options, [&](const WalkEntry& e) {
        if (cancel_requested()) return WalkStep::Stop;
        if (e.kind != EntryKind::File) return WalkStep::Continue;
        return search.file(e.path) ? WalkStep::Continue : WalkStep::Stop;
    });
    trim_trailing_white(search.result.output);
    return std::move(search.result);
}

}  // namespace vek::workspace::search
