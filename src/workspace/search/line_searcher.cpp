// Finds match blocks over the whole text, then interleaves before/after context without repeats.
// Outside multi-line mode a candidate found over the text is confirmed on its line alone, so the
// result is exactly "each line matched on its own", at the speed of one pass over the text.
#include "workspace/search/line_searcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <cerrno>
#include <cstring>
#include <vector>

#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/files.h"
#include "core/text.h"

namespace vek::workspace::search {

namespace {

constexpr std::size_t kReadChunk = 65536;
// Candidate line starts kept for the next region of one thread; more is given back.
constexpr std::size_t kKeptStarts = 1 << 16;

// Line feeds counted sixteen bytes at a time: the walk passes over most text only here.
std::uint64_t count_feeds(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t total = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    while (n >= 16) {
        // A line feed compares as -1 and is subtracted: each byte lane counts up to 255 rounds.
        std::size_t rounds = std::min<std::size_t>(n / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t r = 0; r < rounds; ++r, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), feed));
        __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
        n -= rounds * 16;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) total += p[i] == '\n';
    return total;
}

std::uint64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t n = count_feeds(text);
    return text.back() == '\n' ? n : n + 1;
}

class LineIndex {
public:
    explicit LineIndex(std::string_view text) : text_(text) {
        if (text.empty()) return;
        starts_.push_back(0);
        for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));) {
            std::size_t next = static_cast<std::size_t>(p - text.data()) + 1;
            if (next < text.size()) starts_.push_back(next);
            p = text.data() + next;
            if (next >= text.size()) break;
        }
    }
    std::size_t count() const { return starts_.size(); }
    std::size_t start(std::size_t line) const { return starts_[line]; }
    // End of the line including its line feed.
    std::size_t end(std::size_t line) const { return line + 1 < starts_.size() ? starts_[line + 1] : text_.size(); }
    std::size_t line_of(std::size_t offset) const {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
    }
    std::string_view lines(std::size_t first, std::size_t last) const { return text_.substr(start(first), end(last) - start(first)); }
    // A line without its line feed.
    std::string_view bare(std::size_t line) const {
        auto s = lines(line, line);
        if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
        return s;
    }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// Interleaves context with match blocks; lines already written are never written again.
// Line numbers are global and 0-based; the text comes in regions of whole lines, and the last
// `before` lines of earlier regions are kept for the before-context of the next match.
class ContextWriter {
public:
    ContextWriter(ContextLines context, LineSink& sink)
        : ctx_(context), sink_(sink), numbered_(!plain() || sink.wants_line_numbers()) {}

    void enter_region(const LineIndex& index) { idx_ = &index; }
    std::uint64_t region_end() const { return base_ + idx_->count(); }
    // True while lines of the coming text may be needed as context.
    bool needs_lines() const { return ctx_.before > 0 || next_unwritten_ < after_until_; }
    // No context at all: matching lines are passed on as found, without indexing the region.
    bool plain() const { return ctx_.before == 0 && ctx_.after == 0; }
    // Whether the sink reads line numbers; if not, plain mode leaves lines uncounted.
    bool numbered() const { return numbered_; }
    // A matching line of the current region in plain mode, by its region-relative number.
    bool lone(std::uint64_t line_in_region, std::string_view bytes) {
        next_unwritten_ = base_ + line_in_region + 1;
        return sink_.on_match(next_unwritten_, bytes);
    }

    // A block of lines of the current region, by region-relative numbers.
    bool block(std::size_t first_in_region, std::size_t last_in_region) {
        std::uint64_t first = base_ + first_in_region, last = base_ + last_in_region;
        if (!flush_after(first)) return false;
        std::uint64_t from = std::max(first > ctx_.before ? first - ctx_.before : 0, next_unwritten_);
        for (std::uint64_t i = from; i < first; ++i)
            if (!sink_.on_context(i + 1, text(i))) return false;
        if (!sink_.on_match(first + 1, idx_->lines(first_in_region, last_in_region))) return false;
        next_unwritten_ = last + 1;
        after_until_ = ctx_.after > UINT64_MAX - next_unwritten_ ? UINT64_MAX : next_unwritten_ + ctx_.after;
        return true;
    }

    // Writes the after-context that lies in the region and keeps its last lines.
    bool leave_region() {
        if (!flush_after(region_end())) return false;
        std::uint64_t keep_from = region_end() > ctx_.before ? std::max(base_, region_end() - ctx_.before) : base_;
        for (std::uint64_t i = keep_from; i < region_end(); ++i) history_.emplace_back(i, std::string(text(i)));
        while (history_.size() > ctx_.before) history_.pop_front();
        base_ = region_end();
        return true;
    }
    // A region nobody needs a line of: only its lines are counted.
    void skip_region(std::uint64_t lines) {
        base_ += lines;
        next_unwritten_ = std::max(next_unwritten_, base_);
    }

private:
    bool flush_after(std::uint64_t limit) {
        std::uint64_t stop = std::min({limit, after_until_, region_end()});
        for (; next_unwritten_ < stop; ++next_unwritten_)
            if (!sink_.on_context(next_unwritten_ + 1, text(next_unwritten_))) return false;
        return true;
    }
    std::string_view text(std::uint64_t line) const {
        if (line >= base_) return idx_->lines(line - base_, line - base_);
        for (auto it = history_.rbegin(); it != history_.rend(); ++it)
            if (it->first == line) return it->second;
        return {};
    }

    ContextLines ctx_;
    LineSink& sink_;
    bool numbered_;
    const LineIndex* idx_ = nullptr;
    std::uint64_t base_ = 0;  // global number of the region's first line
    std::uint64_t next_unwritten_ = 0;
    std::uint64_t after_until_ = 0;
    std::deque<std::pair<std::uint64_t, std::string>> history_;
};

std::size_t next_char(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

// Every line a prefilter finds is matched on its own; no other line can match.
bool search_candidate_lines(const std::vector<std::size_t>& starts, const LineIndex& idx, const Matcher& m,
                            ContextWriter& out) {
    for (std::size_t start : starts) {
        std::size_t line = idx.line_of(start);
        if (m.line_matches(idx.bare(line)) && !out.block(line, line)) return false;
    }
    return true;
}

bool search_lines(std::string_view text, const LineIndex& idx, const Matcher& m, ContextWriter& out) {
    std::vector<std::size_t> starts;
    if (m.candidate_lines(text, starts)) return search_candidate_lines(starts, idx, m, out);
    // RE2's word boundaries are ASCII ones: beyond ASCII each line is asked of the exact matcher.
    if (m.line_by_line() || (m.unicode_boundary() && !is_ascii(text))) {
        for (std::size_t i = 0; i < idx.count(); ++i)
            if (m.line_matches(idx.bare(i)) && !out.block(i, i)) return false;
        return true;
    }
    const re2::StringPiece all(text.data(), text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        re2::StringPiece hit;
        if (!m.block().Match(all, pos, text.size(), RE2::UNANCHORED, &hit, 1)) break;
        auto s = static_cast<std::size_t>(hit.data() - text.data());
        // An empty match after the final line feed is no line; at the end of a last line
        // without one it is that line's.
        if (s >= text.size() && text.back() == '\n') break;
        std::size_t line = idx.line_of(s);
        // A hit that stays inside its line is a match of the line alone: the line's ends look the
        // same to every assertion as the line feeds around it. Only a hit across lines is retried.
        bool inside = std::memchr(hit.data(), '\n', hit.size()) == nullptr;
        if ((inside || m.line_matches(idx.bare(line))) && !out.block(line, line)) return false;
        pos = idx.end(line);
    }
    return true;
}

// Line numbers of increasing offsets, counted from the last one asked for: no index is built.
// A sink that has no use for numbers gets 0 for every line, and nothing is counted.
class LineCounter {
public:
    LineCounter(std::string_view text, bool counting) : text_(text), counting_(counting) {}
    // The region-relative number of the line holding `offset`; offsets never go back.
    std::uint64_t line_at(std::size_t offset) {
        if (!counting_) return 0;
        line_ += count_feeds(text_.substr(pos_, offset - pos_));
        pos_ = offset;
        return line_;
    }
    std::uint64_t total() const { return counting_ ? line_ + count_lines(text_.substr(pos_)) : 0; }

private:
    std::string_view text_;
    bool counting_;
    std::size_t pos_ = 0;
    std::uint64_t line_ = 0;
};

// The end of the line that holds `at`, before its line feed.
std::size_t line_end(std::string_view text, std::size_t at) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
}

// The same lines as search_lines, for a writer without context: matching lines go to the sink
// with their numbers counted on the way; `shown` is the text as read, `text` the one matched.
// Answers the region's line count, or nothing once the sink stopped.
std::optional<std::uint64_t> search_plain_lines(std::string_view shown, std::string_view text, const Matcher& m,
                                                ContextWriter& out) {
    LineCounter counter(text, out.numbered());
    auto report = [&](std::size_t start, std::size_t end) {
        std::size_t with_feed = end < text.size() ? end + 1 : end;
        return out.lone(counter.line_at(start), shown.substr(start, with_feed - start));
    };
    // One vector per thread, kept between regions: most regions of a dense literal have hits.
    thread_local std::vector<std::size_t> starts;
    struct Trim {
        ~Trim() {
            starts.clear();
            if (starts.capacity() > kKeptStarts) std::vector<std::size_t>().swap(starts);
        }
    } trim;
    if (m.candidate_lines(text, starts)) {
        for (std::size_t start : starts) {
            std::size_t end = line_end(text, start);
            if (m.line_matches(text.substr(start, end - start)) && !report(start, end)) return std::nullopt;
        }
        return counter.total();
    }
    if (m.line_by_line() || (m.unicode_boundary() && !is_ascii(text))) {
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = line_end(text, start);
            if (m.line_matches(text.substr(start, end - start)) && !report(start, end)) return std::nullopt;
            start = end + 1;
        }
        return counter.total();
    }
    const re2::StringPiece all(text.data(), text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        re2::StringPiece hit;
        if (!m.block().Match(all, pos, text.size(), RE2::UNANCHORED, &hit, 1)) break;
        auto s = static_cast<std::size_t>(hit.data() - text.data());
        // An empty match after the final line feed is no line; at the end of a last line
        // without one it is that line's.
        if (s >= text.size() && text.back() == '\n') break;
        // pos starts a line, so the hit's line starts after the last line feed in [pos, s).
        const void* before = s > pos ? ::memrchr(text.data() + pos, '\n', s - pos) : nullptr;
        std::size_t start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1 : pos;
        std::size_t end = line_end(text, s);
        // As in search_lines: a hit inside its line is a match of the line alone.
        bool inside = std::memchr(hit.data(), '\n', hit.size()) == nullptr;
        if ((inside || m.line_matches(text.substr(start, end - start))) && !report(start, end)) return std::nullopt;
        pos = end + 1;
    }
    return counter.total();
}

bool search_blocks(std::string_view text, const LineIndex& idx, const Matcher& m, ContextWriter& out) {
    const bool ascii = !m.unicode_boundary() || is_ascii(text);
    std::size_t pos = 0;
    bool open = false;
    std::size_t first = 0, last = 0;
    while (pos <= text.size()) {
        std::size_t s = 0, e = 0;
        if (!m.find_block(text, pos, ascii, s, e)) break;
        if (s >= text.size() && (text.empty() || text.back() == '\n')) break;
        std::size_t f = idx.line_of(s);
        std::size_t l = idx.line_of(e > s ? e - 1 : s);
        if (open && f <= last) {
            last = std::max(last, l);
        } else {
            if (open && !out.block(first, last)) return false;
            open = true;
            first = f;
            last = l;
        }
        pos = e > s ? e : next_char(text, s);
    }
    return !open || out.block(first, last);
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    constexpr char32_t kReplacement = 0xFFFD;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        utf8_append(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    if (i < bytes.size()) utf8_append(out, kReplacement);  // a stray last byte
    return out;
}

}  // namespace

std::string decode_byte_order(std::string bytes) {
    std::string_view v = bytes;
    if (v.substr(0, 3) == "\xEF\xBB\xBF") return bytes.substr(3);
    if (v.substr(0, 2) == "\xFF\xFE") return utf16_to_utf8(v.substr(2), false);
    if (v.substr(0, 2) == "\xFE\xFF") return utf16_to_utf8(v.substr(2), true);
    return bytes;
}

namespace {

// Whether some line of the region may match; false is certain, true may be wrong.
bool may_match(std::string_view text, const Matcher& m) {
    if (auto judged = m.may_match(text)) return *judged;
    if (m.line_by_line() || (m.unicode_boundary() && !is_ascii(text))) return true;
    return m.block().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// RE2 reads the UTF-8 form of a surrogate (ED A0..BF xx) as a character, which UTF-8 forbids: a
// negated class or "." would match it. Matching runs on a copy where those bytes are 0xFF, which
// nothing matches; offsets and lines stay the same, and the output still shows the bytes as read.
bool has_encoded_surrogate(std::string_view text) {
    for (std::size_t at = 0; at + 1 < text.size();) {
        const void* p = std::memchr(text.data() + at, '\xED', text.size() - 1 - at);
        if (!p) return false;
        at = static_cast<std::size_t>(static_cast<const char*>(p) - text.data()) + 1;
        auto next = static_cast<unsigned char>(text[at]);
        if (next >= 0xA0 && next <= 0xBF) return true;
    }
    return false;
}

std::string without_surrogates(std::string_view text) {
    std::string clean(text);
    for (std::size_t i = 0; i + 1 < clean.size(); ++i) {
        auto next = static_cast<unsigned char>(clean[i + 1]);
        if (clean[i] == '\xED' && next >= 0xA0 && next <= 0xBF) {
            clean[i] = clean[i + 1] = '\xFF';
            if (i + 2 < clean.size() && (static_cast<unsigned char>(clean[i + 2]) & 0xC0) == 0x80) clean[i + 2] = '\xFF';
        }
    }
    return clean;
}

// One region of whole lines (the whole text in multi-line mode); false once the sink stopped.
bool search_region(std::string_view text, const Matcher& m, ContextWriter& out) {
    std::string clean;
    std::string_view match_text = text;
    if (has_encoded_surrogate(text)) {
        clean = without_surrogates(text);
        match_text = clean;
    }
    // Without context the search itself is the first scan: a region with no match costs one pass.
    if (out.plain() && !m.multiline()) {
        auto lines = search_plain_lines(text, match_text, m, out);
        if (!lines) return false;
        out.skip_region(*lines);
        return true;
    }
    // Most text holds no match: one scan answers that before any line is indexed.
    if (!out.needs_lines() && !may_match(match_text, m)) {
        out.skip_region(out.numbered() ? count_lines(text) : 0);
        return true;
    }
    // The writer shows lines of the text as read; the match runs on the same lines of match_text.
    LineIndex idx(text);
    std::optional<LineIndex> clean_idx;
    if (!clean.empty()) clean_idx.emplace(match_text);
    const LineIndex& midx = clean_idx ? *clean_idx : idx;
    out.enter_region(idx);
    bool go_on = m.multiline() ? search_blocks(match_text, midx, m, out) : search_lines(match_text, midx, m, out);
    return go_on && out.leave_region();
}

}  // namespace

bool SearchBuffer::fill(int fd) {
    const std::size_t room = cap_ - len_;
    if (room == 0 || (room < kReadChunk && !reserved_)) grow(std::max(cap_ * 2, len_ + kReadChunk));
    for (;;) {
        ssize_t n = ::read(fd, data_.get() + len_, cap_ - len_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) eof_ = true;
        len_ += static_cast<std::size_t>(n);
        return true;
    }
}

bool SearchBuffer::fill_to_end(int fd) {
    while (!eof_)
        if (!fill(fd)) return false;
    return true;
}

void SearchBuffer::consume(std::size_t n) {
    std::memmove(data_.get(), data_.get() + n, len_ - n);
    len_ -= n;
}

void SearchBuffer::reset() {
    len_ = 0;
    eof_ = false;
    reserved_ = false;
    if (cap_ > kKeptCapacity) {
        data_.reset();
        cap_ = 0;
    }
}

void SearchBuffer::reserve(std::size_t cap) {
    if (cap > cap_) grow(cap);
    reserved_ = true;
}

void SearchBuffer::grow(std::size_t cap) {
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (len_ > 0) std::memcpy(bigger.get(), data_.get(), len_);
    data_ = std::move(bigger);
    cap_ = cap;
}

SearchOutcome search_bytes(std::string_view text, const Matcher& matcher, ContextLines context, LineSink& sink) {
    ContextWriter out(context, sink);
    return search_region(text, matcher, out) ? SearchOutcome::Finished : SearchOutcome::Stopped;
}

SearchOutcome search_file(const std::string& path, const Matcher& matcher, ContextLines context, LineSink& sink,
                          std::uint64_t max_bytes) {
    SearchBuffer buf;
    return search_file(path, matcher, context, sink, buf, max_bytes);
}

SearchOutcome search_file(const std::string& path, const Matcher& matcher, ContextLines context, LineSink& sink,
                          SearchBuffer& buf, std::uint64_t max_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return SearchOutcome::ReadFailed;
    struct stat st {};
    const bool sized = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (max_bytes != kAnySize && sized && static_cast<std::uint64_t>(st.st_size) > max_bytes) return SearchOutcome::TooLarge;
    buf.reset();
    // A file read whole is read into room for all of it, not through a buffer doubled (and
    // copied) a step at a time; one byte more lets the read that finds its end fit too.
    if (matcher.multiline() && sized) buf.reserve(static_cast<std::size_t>(st.st_size) + 1);
    while (buf.view().size() < 3 && !buf.eof())
        if (!buf.fill(fd.get())) return SearchOutcome::ReadFailed;
    // A copy: the buffer may move when it grows below.
    const std::string head(buf.view().substr(0, 3));
    bool utf16 = head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF");
    bool utf8_mark = head == "\xEF\xBB\xBF";
    if (utf16 || matcher.multiline()) {
        // Transcoding and multi-line matches need the whole text at once.
        if (!buf.fill_to_end(fd.get())) return SearchOutcome::ReadFailed;
        if (!utf16 && !utf8_mark) return search_bytes(buf.view(), matcher, context, sink);
        return search_bytes(decode_byte_order(std::string(buf.view())), matcher, context, sink);
    }
    if (utf8_mark) buf.consume(3);
    ContextWriter out(context, sink);
    for (;;) {
        if (!buf.eof() && !buf.fill(fd.get())) return SearchOutcome::ReadFailed;
        // Valid until the next fill: only whole lines are searched, and the buffer grows
        // until it holds the longest line.
        std::string_view pending = buf.view();
        std::size_t cut = pending.size();
        if (!buf.eof()) {
            auto nl = pending.rfind('\n');
            if (nl == std::string_view::npos) continue;
            cut = nl + 1;
        }
        if (cut > 0 && !search_region(pending.substr(0, cut), matcher, out)) return SearchOutcome::Stopped;
        buf.consume(cut);
        if (buf.eof()) return SearchOutcome::Finished;
    }
}

}  // namespace vek::workspace::search
