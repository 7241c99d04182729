/*
 * Replaces an exact piece of text in a file, or creates the file when the old text is empty, and
 * describes the result. The whole file is read once along with its state; matching, replacing and
 * cutting the excerpts then work on bytes in memory, and the write at the end is made conditional
 * on that state. When the old text is not found as given, line endings are converted and tried
 * once more, and failing that a diagnosis says where the closest match breaks off. Excerpts are
 * limited in characters, so helpers translate between bytes and code points.
 */
#include "workspace/edit.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <utf8proc.h>

#include "core/paths.h"
#include "core/text.h"
#include "workspace/file_io.h"

namespace vek::workspace {

namespace {

constexpr std::size_t kContextLines = 3;
constexpr std::uint64_t kMaxBytesPerChar = 4;
// Below this bound, four times a character limit still fits in 64 bits; larger limits skip the
// byte window.
constexpr std::uint64_t kNoByteWindow = std::uint64_t{1} << 62;

struct LookAlikes {
    char32_t c;
    std::array<char32_t, 7> similar;  // zero-terminated when shorter
};

// The first row fills all seven slots and has no terminating zero, so a reader must stop at the
// array's end as well as at a zero.
constexpr LookAlikes kLookAlikes[] = {
    {U'"', {0x201C, 0x201D, 0x300C, 0x300D, 0x300E, 0x300F, 0xFF02}},
    {U'\'', {0x2018, 0x2019, 0xFF07}},
    {U'-', {0x2010, 0x2013, 0x2014, 0xFF0D}},
    {U' ', {0x00A0, 0x3000}},
};

std::string encode(char32_t cp) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// The first code point of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> first_char(std::string_view text) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &cp);
    // Reporting a length of 1 for undecodable or empty input means a loop that steps by it cannot
    // stall.
    if (n <= 0) return {0xFFFD, 1};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

std::string describe(std::optional<char32_t> c) {
    if (!c) return "end of file";
    switch (*c) {
        case U'\t': return "a tab";
        case U'\n': return "a newline";
        case U'\r': return "a carriage return (this file uses CRLF line endings)";
        case U' ': return "a space";
        default: break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(*c));
    return "`" + encode(*c) + "` (U+" + code + ")";
}

// The content's character at byte pos, decoded the lossy way; none at the end.
std::optional<char32_t> file_char_at(std::string_view content, std::size_t pos) {
    if (pos >= content.size()) return std::nullopt;
    // Four bytes hold any one UTF-8 character. A following character cut off by this window does
    // no harm, since only the first one is used.
    std::string decoded = utf8_lossy(content.substr(pos, kMaxBytesPerChar));
    return first_char(decoded).first;
}

// Byte offsets of each character boundary of valid UTF-8 text: b[k] = length of k characters.
std::vector<std::size_t> char_boundaries(std::string_view text) {
    std::vector<std::size_t> b{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so any other byte starts one. A
        // one-byte character followed by a two-byte one gives {0, 1, 3}; empty text gives {0}.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && i > 0) b.push_back(i);
    }
    if (!text.empty()) b.push_back(text.size());
    return b;
}

std::uint64_t count_lf(std::string_view text) {
    std::uint64_t n = 0;
    for (char ch : text) n += ch == '\n';
    return n;
}

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Empty, or valid UTF-8 made only of White_Space characters.
bool is_blank(std::string_view content) {
    if (content.empty()) return true;
    // Checked up front because the loop below relies on whole, valid characters.
    if (!is_valid_utf8(content)) return false;
    while (!content.empty()) {
        auto [c, n] = first_char(content);
        if (!is_unicode_space(c)) return false;
        content.remove_prefix(n);
    }
    return true;
}

// The needle must not be empty, or the search would not advance; edit_text_body deals with an
// empty old_string earlier. Matches do not overlap: "aa" in "aaa" is found once, at 0.
std::vector<std::size_t> find_matches(std::string_view content, std::string_view needle) {
    std::vector<std::size_t> at;
    for (std::size_t p = content.find(needle); p != std::string_view::npos; p = content.find(needle, p + needle.size())) {
        at.push_back(p);
    }
    return at;
}

// The offsets must be ascending and at least old_len apart, as find_matches returns them, because
// each gap is copied from the end of the previous match.
std::string replace_at(std::string_view content, const std::vector<std::size_t>& at, std::size_t old_len,
                       std::string_view replacement) {
    std::string out;
    out.reserve(content.size() + at.size() * replacement.size());
    std::size_t prev = 0;
    for (std::size_t p : at) {
        out.append(content.substr(prev, p - prev));
        out.append(replacement);
        prev = p + old_len;
    }
    out.append(content.substr(prev));
    return out;
}

// Searching from pos - 1 means a newline at pos itself belongs to the line it ends, not to the
// next one.
std::size_t line_start(std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    auto lf = text.rfind('\n', pos - 1);
    return lf == std::string_view::npos ? 0 : lf + 1;
}

// Converts both strings to the file's line-ending style when only that makes old_string match.
bool align_line_endings(std::string_view content, std::string& old_s, std::string& new_s) {
    // Text without a newline has no line endings to convert, and text that already matches is left
    // exactly as the caller sent it.
    if (old_s.find('\n') == std::string::npos || content.find(old_s) != std::string_view::npos) return false;
    // One CRLF anywhere makes the file count as CRLF. Against the content "a\r\nb", an old_string
    // of "a\nb" becomes "a\r\nb", and new_string is converted the same way so the edit does not
    // mix styles.
    bool crlf = content.find("\r\n") != std::string_view::npos;
    std::string conv_old = crlf ? lf_to_crlf(old_s) : crlf_to_lf(old_s);
    if (conv_old == old_s || content.find(conv_old) == std::string_view::npos) return false;
    new_s = crlf ? lf_to_crlf(new_s) : crlf_to_lf(new_s);
    old_s = std::move(conv_old);
    return true;
}

// p must be the first match: the text before it is unchanged, so the same offset is valid in both
// the old and the new content. With several replacements, the hunk is centred on the first.
void fill_hunk(EditOutcome& out, std::string_view content, std::string_view updated, std::size_t p,
               std::size_t old_len, std::size_t new_len, const EditRequest& req) {
    auto [os, oe] = line_context_range(content, p, p + old_len);
    auto [ns, ne] = line_context_range(updated, p, p + new_len);
    // The two sides share keep_chars, so each may use half of it.
    auto [before, cut_before] = clip_chars(content.substr(os, oe - os), req.keep_chars / 2);
    auto [after, cut_after] = clip_chars(updated.substr(ns, ne - ns), req.keep_chars / 2);
    out.before = std::move(before);
    out.after = std::move(after);
    out.truncated = cut_before || cut_after;
    out.line = 1 + count_lf(content.substr(0, os));
}

// The new content replaces the file only if nobody changed it since it was read.
Result<void> write_new_content(const std::string& path, std::string_view bytes, const FileState& as_read) {
    if (auto made = create_parent_dirs(path); !made) return made;
    return replace_file_if_unchanged(path, bytes, as_read);
}

}  // namespace

std::string_view edit_status_name(EditStatus status) {
    switch (status) {
        case EditStatus::Ok: return "ok";
        case EditStatus::Created: return "created";
        case EditStatus::NoOp: return "no_op";
        case EditStatus::WouldOverwrite: return "would_overwrite";
        case EditStatus::NotFound: return "not_found";
        case EditStatus::Ambiguous: return "ambiguous";
    }
    return "ok";
}

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF is dropped; a lone CR is content and stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string lf_to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char ch : text) {
        // An LF that already follows a CR is left alone, so mixed input does not end up with
        // doubled CRs.
        if (ch == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += ch;
    }
    return out;
}

// Offsets past the end are clamped. For "a\nb\nc\nd\ne\n" and the match [8, 9), the start steps
// back from 8 to 6, 4 and 2, and the end runs out of lines and becomes 10, giving {2, 10}.
std::pair<std::size_t, std::size_t> line_context_range(std::string_view text, std::size_t from, std::size_t to) {
    const std::size_t len = text.size();
    std::size_t start = line_start(text, std::min(from, len));
    // start - 1 is the newline that closes the previous line, so each step moves up exactly one
    // line.
    for (std::size_t i = 0; i < kContextLines && start != 0; ++i) start = line_start(text, start - 1);
    std::size_t end = text.find('\n', std::min(to, len));
    if (end == std::string_view::npos) end = len;
    for (std::size_t i = 0; i < kContextLines && end < len; ++i) {
        auto next = text.find('\n', end + 1);
        if (next == std::string_view::npos) {
            end = len;
            break;
        }
        end = next;
    }
    return {start, end};
}

std::pair<std::string, bool> clip_chars(std::string_view bytes, std::uint64_t max) {
    // A character takes at most four bytes, so a window of 4 * max bytes is enough to supply max
    // characters without decoding a large file. For max 2 and ten ASCII bytes, eight are decoded
    // and two returned.
    bool windowed = max < kNoByteWindow && kMaxBytesPerChar * max < bytes.size();
    std::string_view window = windowed ? bytes.substr(0, static_cast<std::size_t>(kMaxBytesPerChar * max)) : bytes;
    std::string decoded = utf8_lossy(window);
    std::size_t chars = 0, cut = 0;
    while (cut < decoded.size() && chars < max) {
        cut += first_char(std::string_view(decoded).substr(cut)).second;
        ++chars;
    }
    if (cut < decoded.size()) return {decoded.substr(0, cut), true};
    // Everything decoded fits, but bytes beyond the window still mean that the text was cut.
    return {std::move(decoded), windowed};
}

// Expects a non-empty old_string that does not occur in content, so the differing character read
// below exists.
std::string diagnose_miss(std::string_view content, std::string_view old_string) {
    auto b = char_boundaries(old_string);
    std::size_t n = b.size() - 1;
    std::size_t lo = 0, hi = n, pos = 0;
    // Binary search for the longest prefix found in the content. It works because every shorter
    // prefix of a found one is found too. For "foo baz" in "foo bar", lengths 4 and 6 are found
    // and 7 is not, so k is 6 and the report sets `r` against `z`.
    while (lo < hi) {
        // Rounding up is needed: with lo and hi adjacent, rounding down would pick lo again and
        // loop forever.
        std::size_t mid = hi - (hi - lo) / 2;
        auto found = content.find(old_string.substr(0, b[mid]));
        if (found != std::string_view::npos) {
            lo = mid;
            // Belongs to the prefix of length lo, as both change together, so the comparison
            // starts from the right place.
            pos = found;
        } else {
            hi = mid - 1;
        }
    }
    const std::size_t k = lo;
    if (k >= 1) {
        auto file_side = describe(file_char_at(content, pos + b[k]));
        auto old_side = describe(first_char(old_string.substr(b[k])).first);
        return "Closest match is at line " + std::to_string(1 + count_lf(content.substr(0, pos))) +
               ", which agrees with the first " + std::to_string(k) +
               " character(s) of old_string and then differs: the file has " + file_side + " where old_string has " +
               old_side + ".";
    }
    char32_t c = first_char(old_string).first;
    std::string text = "old_string was not found, and its character " + describe(c) +
                       " does not appear anywhere in this file.";
    // Reached when not even the first character occurs, which often means a typographic variant of
    // it was used in the file.
    for (const auto& entry : kLookAlikes) {
        if (entry.c != c) continue;
        for (char32_t similar : entry.similar) {
            if (similar == 0) break;
            if (content.find(encode(similar)) != std::string_view::npos) {
                return text + " The file does use " + describe(similar) +
                       ", which looks similar \u2014 copy the file's actual characters.";
            }
        }
    }
    return text;
}

Result<EditOutcome> edit_text_body(const EditRequest& req) {
    if (auto bad = check_no_parent(req.path); !bad) return std::move(bad).take_error();
    int open_errno = 0;
    FileState as_read;
    auto read = read_file_bytes(req.path, UINT64_MAX, &open_errno, &as_read);
    std::string content;
    if (read) {
        content = std::move(*read);
    } else if (open_errno != ENOENT) {
        return std::move(read).take_error();
    }

    EditOutcome out;
    out.bytes = content.size();
    // Tested before the empty old_string case, so two empty strings are a no-op and create
    // nothing.
    if (req.old_string == req.new_string) {
        out.status = EditStatus::NoOp;
        return out;
    }
    if (req.old_string.empty()) {
        // An existing file holding only whitespace may be replaced, but one with real content is
        // not overwritten by an empty old_string.
        if (!is_blank(content)) {
            out.status = EditStatus::WouldOverwrite;
            return out;
        }
        out.status = EditStatus::Created;
        out.line = 1;
        out.preview = clip_chars(req.new_string, req.preview_chars).first;
        out.bytes = req.new_string.size();
        if (!req.dry_run) {
            if (auto wrote = write_new_content(req.path, req.new_string, as_read); !wrote) return std::move(wrote).take_error();
        }
        return out;
    }

    std::string old_s = req.old_string, new_s = req.new_string;
    out.eol_aligned = align_line_endings(content, old_s, new_s);
    auto matches = find_matches(content, old_s);
    if (matches.empty()) {
        out.status = EditStatus::NotFound;
        out.eol_aligned = false;
        // Uses the caller's own text, so the character count in the message refers to what was
        // sent.
        out.diagnosis = diagnose_miss(content, req.old_string);
        return out;
    }
    // Several matches without replace_all change nothing, because there is no telling which one
    // was meant; the count is returned so the caller can narrow old_string.
    if (matches.size() > 1 && !req.replace_all) {
        out.status = EditStatus::Ambiguous;
        out.occurrences = matches.size();
        // No text was changed, so a conversion made only for matching is not reported.
        out.eol_aligned = false;
        return out;
    }
    std::string updated = replace_at(content, matches, old_s.size(), new_s);
    out.status = EditStatus::Ok;
    out.occurrences = out.replaced = matches.size();
    fill_hunk(out, content, updated, matches.front(), old_s.size(), new_s.size(), req);
    out.preview = clip_chars(updated, req.preview_chars).first;
    out.bytes = updated.size();
    // A dry run returns the same outcome as a real edit, since everything is computed before this
    // point.
    if (!req.dry_run) {
        // The state taken at reading goes along, so the write is refused if the file has changed
        // since and the matches no longer apply.
        if (auto wrote = write_new_content(req.path, updated, as_read); !wrote) return std::move(wrote).take_error();
    }
    return out;
}

OrderedJson edit_outcome_json(const EditOutcome& o) {
    OrderedJson j;
    j["status"] = edit_status_name(o.status);
    j["occurrences"] = o.occurrences;
    j["replaced"] = o.replaced;
    j["line"] = o.line;
    j["before"] = o.before;
    j["after"] = o.after;
    j["truncated"] = o.truncated;
    j["preview"] = o.preview;
    j["bytes"] = o.bytes;
    j["eolAligned"] = o.eol_aligned;
    j["diagnosis"] = o.diagnosis ? OrderedJson(*o.diagnosis) : OrderedJson(nullptr);
    return j;
}

}  // namespace vek::workspace
