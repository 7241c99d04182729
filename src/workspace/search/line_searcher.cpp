// Finds match blocks over the whole text, then interleaves before/after context without repeats.
// Outside multi-line mode a candidate found over the text is confirmed on its line alone, so the
// result is exactly "each line matched on its own", at the speed of one pass over the text.
#include "workspace/search/line_searcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <re2/re2.h>

#include "core/files.h"
#include "workspace/search/utf8.h"

namespace vek::workspace::search {

namespace {

constexpr std::size_t kReadChunk = 65536;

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
class ContextWriter {
public:
    ContextWriter(const LineIndex& index, ContextLines context, LineSink& sink) : idx_(index), ctx_(context), sink_(sink) {}

    bool block(std::size_t first, std::size_t last) {
        if (!flush_after(first)) return false;
        std::size_t from = first > ctx_.before ? first - ctx_.before : 0;
        from = std::max(from, next_unwritten_);
        for (std::size_t i = from; i < first; ++i)
            if (!sink_.on_context(i + 1, idx_.lines(i, i))) return false;
        if (!sink_.on_match(first + 1, idx_.lines(first, last))) return false;
        next_unwritten_ = last + 1;
        after_until_ = last + 1 + std::min<std::uint64_t>(ctx_.after, idx_.count());
        return true;
    }
    bool finish() { return flush_after(idx_.count()); }

private:
    bool flush_after(std::size_t limit) {
        std::size_t stop = std::min({limit, after_until_, idx_.count()});
        for (; next_unwritten_ < stop; ++next_unwritten_)
            if (!sink_.on_context(next_unwritten_ + 1, idx_.lines(next_unwritten_, next_unwritten_))) return false;
        return true;
    }

    const LineIndex& idx_;
    ContextLines ctx_;
    LineSink& sink_;
    std::size_t next_unwritten_ = 0;
    std::size_t after_until_ = 0;
};

bool line_matches(const Matcher& m, std::string_view line) {
    return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), m.line());
}

std::size_t next_char(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

bool search_lines(std::string_view text, const LineIndex& idx, const Matcher& m, ContextWriter& out) {
    if (m.line_by_line()) {
        for (std::size_t i = 0; i < idx.count(); ++i)
            if (line_matches(m, idx.bare(i)) && !out.block(i, i)) return false;
        return true;
    }
    const re2::StringPiece all(text.data(), text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        re2::StringPiece hit;
        if (!m.block().Match(all, pos, text.size(), RE2::UNANCHORED, &hit, 1)) break;
        auto s = static_cast<std::size_t>(hit.data() - text.data());
        if (s >= text.size()) break;  // an empty match after the final line feed is no line
        std::size_t line = idx.line_of(s);
        if (line_matches(m, idx.bare(line)) && !out.block(line, line)) return false;
        pos = idx.end(line);
    }
    return true;
}

bool search_blocks(std::string_view text, const LineIndex& idx, const Matcher& m, ContextWriter& out) {
    const re2::StringPiece all(text.data(), text.size());
    std::size_t pos = 0;
    bool open = false;
    std::size_t first = 0, last = 0;
    while (pos <= text.size()) {
        re2::StringPiece hit;
        if (!m.block().Match(all, pos, text.size(), RE2::UNANCHORED, &hit, 1)) break;
        auto s = static_cast<std::size_t>(hit.data() - text.data());
        auto e = s + hit.size();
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
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    if (i < bytes.size()) append_utf8(out, kReplacement);  // a stray last byte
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

SearchOutcome search_bytes(std::string_view text, const Matcher& matcher, ContextLines context, LineSink& sink) {
    // Most files hold no match: one scan answers that before any line is indexed.
    if (!matcher.line_by_line() && !matcher.block().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                                          RE2::UNANCHORED, nullptr, 0))
        return SearchOutcome::Finished;
    LineIndex idx(text);
    ContextWriter out(idx, context, sink);
    bool go_on = matcher.multiline() ? search_blocks(text, idx, matcher, out) : search_lines(text, idx, matcher, out);
    if (go_on) go_on = out.finish();
    return go_on ? SearchOutcome::Finished : SearchOutcome::Stopped;
}

SearchOutcome search_file(const std::string& path, const Matcher& matcher, ContextLines context, LineSink& sink) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return SearchOutcome::ReadFailed;
    std::string bytes;
    std::size_t used = 0;
    // Sized to the file (plus one byte to see the end) so small files cost no large buffer.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (used == bytes.size()) bytes.resize(used + std::max(kReadChunk, used));
        ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SearchOutcome::ReadFailed;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    std::string text = decode_byte_order(std::move(bytes));
    return search_bytes(text, matcher, context, sink);
}

}  // namespace vek::workspace::search
