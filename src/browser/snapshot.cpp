// The page snapshot command.
#include "browser/snapshot.h"

#include <unordered_map>

#include "browser/page_eval.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "core/text.h"

namespace vek::browser {

namespace {

// Below this many lines a diff is given however much has changed.
constexpr std::size_t kDiffMinLines = 10;

std::string text_of(const Json& value, const char* key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Multiset difference that keeps the order of `from`. Each line in `against` cancels one equal
// line: [a, a, b] against [a] leaves [a, b]. A line that only moved is therefore not reported.
std::vector<std::string> missing_from(const std::vector<std::string>& from, const std::vector<std::string>& against) {
    std::unordered_map<std::string, std::size_t> counts;
    for (const auto& line : against) ++counts[line];
    std::vector<std::string> out;
    for (const auto& line : from) {
        auto it = counts.find(line);
        if (it != counts.end() && it->second > 0) {
            --it->second;
        } else {
            out.push_back(line);
        }
    }
    return out;
}

// Finds the largest N among the "#eN" marks, 0 if there are none: "#e3 #e12" gives 12.
std::uint64_t highest_ref(std::string_view text) {
    std::uint64_t best = 0;
    for (std::size_t at = text.find("#e"); at != std::string_view::npos; at = text.find("#e", at + 2)) {
        std::size_t digits = at + 2;
        std::uint64_t value = 0;
        bool any = false;
        bool overflow = false;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            std::uint64_t digit = static_cast<std::uint64_t>(text[digits] - '0');
            // Tests before multiplying, as unsigned arithmetic would wrap silently; a number too
            // big for 64 bits is then left out of the maximum.
            if (value > (UINT64_MAX - digit) / 10) overflow = true;
            value = value * 10 + digit;
            any = true;
            ++digits;
        }
        if (any && !overflow) best = std::max(best, value);
    }
    return best;
}

OrderedJson diff_json(const SnapshotDiff& diff) {
    OrderedJson out;
    out["added"] = diff.added;
    out["removed"] = diff.removed;
    out["prev_max_ref"] = diff.prev_max_ref;
    return out;
}

}  // namespace

// Lines are trimmed and blank ones dropped, so a change of indentation alone makes no difference
// in a diff.
std::vector<std::string> snapshot_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = trim_unicode(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::optional<SnapshotDiff> diff_page_snapshots(std::string_view previous, std::string_view next) {
    auto before = snapshot_lines(previous);
    auto after = snapshot_lines(next);
    SnapshotDiff diff;
    diff.added = missing_from(after, before);
    diff.removed = missing_from(before, after);
    // Gives up when changes exceed 60% of the new line count. An edited line counts twice, as
    // added and as removed: of 20 lines, 6 edits make 12 and still pass, while 7 make 14 and yield
    // nullopt.
    if (after.size() >= kDiffMinLines && (diff.added.size() + diff.removed.size()) * 10 > after.size() * 6) {
        return std::nullopt;
    }
    // Lets the reader tell which refs are new: a number above this one did not occur in the
    // previous text.
    diff.prev_max_ref = highest_ref(previous);
    return diff;
}

std::string truncate_snapshot(std::string_view text, std::uint64_t limit) {
    // The limit counts bytes, so the cut moves back to a UTF-8 boundary to avoid splitting a
    // character.
    std::size_t cut = utf8_floor_boundary(text, static_cast<std::size_t>(std::min<std::uint64_t>(limit, text.size())));
    // Prefers to end on a whole line: "abc\ndef" with limit 5 keeps "abc". Without a line break
    // the byte cut stands. The notice is added on top of the limit.
    std::size_t line_end = text.substr(0, cut).rfind('\n');
    if (line_end != std::string_view::npos) cut = line_end;
    return std::string(text.substr(0, cut)) + "\n\u2026 truncated (full size " + std::to_string(text.size()) +
           " bytes). Raise max_chars, or scroll to the target area before taking a snapshot.";
}

Result<OrderedJson> browser_snapshot(const SnapshotArgs& args) {
    auto session = require_browser_session();
    if (!session) return std::move(session).take_error();
    auto tab = resolve_tab(**session, args.tab);
    if (!tab) return std::move(tab).take_error();
    auto answer = cdp_evaluate(**session, tab->cdp_session_id, std::string(page_snapshot_script()));
    if (!answer) return std::move(answer).take_error();
    if (!answer->is_string()) return bare_error("the snapshot script returned no result");
    Json parsed;
    try {
        parsed = Json::parse(answer->get<std::string>());
    } catch (const Json::exception& e) {
        return bare_error(std::string("failed to parse the snapshot result: ") + e.what());
    }
    std::string title = text_of(parsed, "title");
    std::string url = text_of(parsed, "url");
    std::string text = text_of(parsed, "text");
    std::uint64_t refs = 0;
    if (parsed.is_object() && parsed.contains("refs") && parsed["refs"].is_number_unsigned()) refs = parsed["refs"].get<std::uint64_t>();

    // Fetches the old snapshot and stores the new one under a single lock, so concurrent calls
    // can't slip in between. It is stored on every call, with or without a diff, and in full, so
    // that truncation never shows up as removed lines.
    auto previous = (*session)->previous_snapshots.with([&](auto& snapshots) {
        std::optional<PreviousSnapshot> earlier;
        auto it = snapshots.find(tab->target_id);
        if (it != snapshots.end()) earlier = std::move(it->second);
        snapshots[tab->target_id] = PreviousSnapshot{url, text};
        return earlier;
    });
    std::optional<SnapshotDiff> diff;
    // Snapshots of different addresses are not compared; the full text is returned then, as it is
    // when the diff grows too large.
    if (args.diff.value_or(false) && previous && previous->url == url) diff = diff_page_snapshots(previous->text, text);

    std::uint64_t limit = args.max_chars.value_or(kSnapshotDefaultLimit);
    std::uint64_t total = text.size();
    bool truncated = total > limit;
    OrderedJson out;
    out["tab"] = tab->target_id;
    out["title"] = title;
    out["url"] = url;
    // A diff replaces the text, so the caller gets one or the other.
    out["text"] = diff ? std::string() : (truncated ? truncate_snapshot(text, limit) : text);
    out["refs"] = refs;
    out["truncated"] = truncated;
    out["total_chars"] = total;
    out["diff"] = diff ? diff_json(*diff) : OrderedJson();
    return out;
}

}  // namespace vek::browser
