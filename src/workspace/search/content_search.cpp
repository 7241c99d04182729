// search_workspace: preparation in the documented order, then one walk whose files are searched
// on every core while the walk goes on; what each file gave is written in walk order, and the
// budget, the head limit and cancellation are checked between files as they are written.
#include "workspace/search/content_search.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "core/cancel.h"
#include "core/text.h"
#include "workspace/search/file_types.h"
#include "workspace/search/glob.h"
#include "workspace/search/line_searcher.h"
#include "workspace/search/ordered_pool.h"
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

struct Search;

struct EntryMark {
    std::size_t end;
    bool is_match;
};

// What a search thread found in one file, written later in walk order.
struct FileFindings {
    SearchOutcome outcome = SearchOutcome::Finished;
    std::string display;             // set once the file has something to write
    std::string entries;             // content mode: the formatted entries, one after another
    std::vector<EntryMark> marks;    // content mode: where each entry ends, and whether it is a match
    std::uint64_t count = 0;         // count modes: the file's matches
};

// Records a file's entries, formatted on the search thread. It stops once what it holds no
// longer fits in the budget left when the file was started (the budget only shrinks), keeping
// the entry that overflowed, so the writer stops on the same entry a direct write would have.
class EntryRecorder : public LineSink {
public:
    EntryRecorder(FileFindings& findings, std::string_view root, const std::string& path, std::uint64_t limit)
        : findings_(findings), root_(root), path_(path), limit_(limit) {}

    bool on_match(std::uint64_t line_number, std::string_view bytes) override { return record(line_number, ':', bytes, true); }
    bool on_context(std::uint64_t line_number, std::string_view bytes) override {
        return record(line_number, '-', bytes, false);
    }

private:
    bool record(std::uint64_t line_number, char separator, std::string_view bytes, bool is_match) {
        if (findings_.marks.empty()) findings_.display = display_relative(root_, path_);
        findings_.entries += grep_entry(line_number, separator, bytes);
        findings_.marks.push_back({findings_.entries.size(), is_match});
        const std::uint64_t held = findings_.display.size() + 1 + findings_.entries.size();
        return held <= limit_;
    }

    FileFindings& findings_;
    std::string_view root_;
    const std::string& path_;
    std::uint64_t limit_;
};

// One search thread's own state: the matcher's match space and the read buffer are not shared.
struct SearchThread {
    Matcher matcher;
    SearchBuffer buffer;
};

// Searches one file on a search thread, in the call's mode.
class FileSearcher {
public:
    FileSearcher(const Search& search, std::shared_ptr<SearchThread> state) : search_(search), state_(std::move(state)) {}

    FileFindings operator()(const std::string& path) const;

private:
    const Search& search_;
    std::shared_ptr<SearchThread> state_;
};

// The settings of one call, and what its files have given so far, written in walk order.
struct Search {
    const GrepRequest& req;
    std::string root_path;
    std::string mode;
    std::uint64_t budget;
    ContextLines context;
    const Glob* glob;
    CancelTokenPtr cancel;
    std::atomic<std::uint64_t> budget_left;  // what search threads read while the walk writes
    GrepResult result;

    bool counts_only() const { return mode == kCountMode || mode == kFilesMode; }

    bool selected(const std::string& path) const {
        return !glob || glob->matches(base_name(path)) || glob->matches(display_relative(root_path, path));
    }

    // False ends the walk.
    bool write(FileFindings& findings) {
        bool go_on = counts_only() ? write_count(findings) : write_content(findings);
        budget_left.store(budget, std::memory_order_relaxed);
        return go_on;
    }

    bool write_content(FileFindings& f) {
        const std::size_t mark = result.output.size();
        GrepOutputSink sink(std::move(f.display), result.output, budget);
        std::size_t start = 0;
        for (const auto& entry : f.marks) {
            if (!sink.write_entry(std::string_view(f.entries).substr(start, entry.end - start), entry.is_match)) break;
            start = entry.end;
        }
        if (!sink.stopped() && (f.outcome == SearchOutcome::ReadFailed || f.outcome == SearchOutcome::TooLarge)) {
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

    bool write_count(FileFindings& f) {
        if (f.outcome == SearchOutcome::ReadFailed || f.outcome == SearchOutcome::TooLarge || f.count == 0) return true;
        std::string line = std::move(f.display);
        if (mode == kCountMode) line += ":" + std::to_string(f.count);
        line += '\n';
        ++result.file_count;
        result.match_count += f.count;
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

FileFindings FileSearcher::operator()(const std::string& path) const {
    FileFindings found;
    if (search_.cancel && search_.cancel->cancelled()) {
        found.outcome = SearchOutcome::ReadFailed;  // never written: a cancelled call answers "cancelled"
        return found;
    }
    if (search_.counts_only()) {
        MatchCounter counter(search_.mode == kFilesMode);
        found.outcome = search_file(path, state_->matcher, {}, counter, state_->buffer, kMaxSearchedFileBytes);
        found.count = counter.count();
        // Most files hold no match: only those that do have their name made relative.
        if (found.count > 0) found.display = display_relative(search_.root_path, path);
        return found;
    }
    EntryRecorder recorder(found, search_.root_path, path, search_.budget_left.load(std::memory_order_relaxed));
    found.outcome = search_file(path, state_->matcher, search_.context, recorder, state_->buffer, kMaxSearchedFileBytes);
    return found;
}

// Files held at once (queued, searched, or searched and waiting for an earlier file). A file's
// findings hold at most the budget left when it was started plus one entry (a count in the
// other modes), so the window is as wide as that keeps within kHeldBytes, between the bounds:
// wide enough that one slow file does not leave the other threads idle behind it.
constexpr std::size_t kFewestFilesInFlight = 64;
constexpr std::size_t kMostFilesInFlight = 1024;
constexpr std::uint64_t kHeldBytes = 64ull << 20;

std::size_t files_in_flight(bool counts_only, std::uint64_t budget) {
    if (counts_only) return kMostFilesInFlight;
    std::uint64_t fits = kHeldBytes / std::max<std::uint64_t>(budget, 1);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(fits, kFewestFilesInFlight, kMostFilesInFlight));
}

using FilePool = OrderedPool<std::string, FileFindings>;

// Search threads: the first takes the matcher the call already built (so a single file costs one
// build), the others build their own from the same pattern.
FilePool::JobFactory search_threads(const Search& search, std::shared_ptr<Matcher> built, MatcherOptions options) {
    return [&search, built = std::move(built), options](std::size_t worker) -> FilePool::Job {
        std::shared_ptr<SearchThread> state;
        if (worker == 0) {
            state = std::make_shared<SearchThread>(SearchThread{std::move(*built), {}});
        } else {
            auto own = Matcher::build(search.req.pattern, options);
            if (!own) return {};
            state = std::make_shared<SearchThread>(SearchThread{std::move(*own), {}});
        }
        return FileSearcher(search, std::move(state));
    };
}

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

    MatcherOptions matcher_options{req.case_insensitive, req.multiline};
    Search search{req, *root_path, mode, budget, context, glob ? &*glob : nullptr, current_cancel_token(), {budget}, {}};
    {
        FilePool pool(default_search_threads(), files_in_flight(search.counts_only(), budget),
                      search_threads(search, std::make_shared<Matcher>(std::move(*matcher)), matcher_options));
        bool stopped = false;
        auto write_done = [&](bool wait) {
            while (!stopped) {
                auto findings = pool.take(wait);
                if (!findings) return;
                stopped = !search.write(*findings);
            }
        };
        WalkOptions options;
        options.types = types ? &*types : nullptr;
        walk(*target, options, [&](const WalkEntry& e) {
            if (cancel_requested()) return WalkStep::Stop;
            if (e.kind != EntryKind::File || !search.selected(e.path)) return WalkStep::Continue;
            while (!stopped && pool.full()) {
                auto findings = pool.take(true);
                stopped = !search.write(*findings);
            }
            if (!stopped) pool.push(e.path);
            write_done(false);
            return stopped ? WalkStep::Stop : WalkStep::Continue;
        });
        if (!cancel_requested()) write_done(true);
    }
    trim_trailing_white(search.result.output);
    return std::move(search.result);
}

}  // namespace vek::workspace::search
