/*
 * Cuts a command line into pieces by plain text scanning: segments, then words separated by white
 * space, then the word that names the program once assignments and wrappers are passed over. The
 * functions that return views do the scanning and hand back slices of the caller's text, so that
 * text must stay alive; the std::string variants copy those slices. Wrapper and downloader tests
 * ignore ASCII case by comparing lower-cased bytes with lists written in lower case. A second
 * group treats paths as lists of components, using their text alone. TextNumbers stands apart: an
 * open-addressing hash table whose add() relies on an earlier find() having come back empty.
 */
#include "shell/risk/command_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace vek::shell {
namespace {

// Entries must be lower case: names_wrapper lower-cases the candidate and then looks for an exact
// match.
constexpr std::array<std::string_view, 12> kWrappers = {"env",  "nohup",   "nice", "ionice", "time",  "timeout",
                                                        "stdbuf", "command", "builtin", "exec", "setsid", "caffeinate"};
// Entries must be lower case and begin with two letters, because mentions_downloader derives the
// upper-case forms of those two bytes by arithmetic. It also keeps one bit per entry in a byte, so
// the list can hold eight at the most.
constexpr std::array<std::string_view, 6> kDownloaders = {"curl", "wget", "fetch", "iwr", "invoke-webrequest", "httpie"};
// The longest encoding of a Unicode white-space character.
constexpr std::size_t kLongestSpace = 3;

constexpr std::size_t longest(const auto& names) {
    std::size_t n = 0;
    for (std::string_view s : names) n = s.size() > n ? s.size() : n;
    return n;
}
constexpr std::size_t kLongestDownloader = longest(kDownloaders);
constexpr std::array<std::string_view, 6> kDeviceSinks = {"/dev/null",   "/dev/zero",   "/dev/tty",
                                                          "/dev/fd", "/dev/stdout", "/dev/stderr"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_assignment(std::string_view w) {
    // The first-byte tests keep an option such as "--file=x" and an absolute path containing '='
    // from passing as NAME=value.
    return !w.empty() && w[0] != '-' && w[0] != '/' && w.find('=') != std::string_view::npos;
}

// Digits count because a wrapper's operand is often a number: in "timeout 5 ls" the 5 has to be
// skipped to reach ls, and "30s" passes too since the first byte decides.
bool flag_like(std::string_view w) { return !w.empty() && (w[0] == '-' || (w[0] >= '0' && w[0] <= '9')); }

}  // namespace

std::size_t unicode_space_at(std::string_view t, std::size_t i) {
    // Reading past the end yields 0, which matches no byte tested below, so a character cut off by
    // the end of the text is reported as no space instead of being read out of bounds.
    auto b = [&](std::size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u; };
    unsigned c0 = b(0);
    if ((c0 >= 9 && c0 <= 13) || c0 == ' ') return 1;
    // U+0085 (next line) and U+00A0 (no-break space).
    if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c0 == 0xE2 && b(1) == 0x80) {
        unsigned c2 = b(2);
        // U+2000 to U+200A, then U+2028, U+2029 and U+202F. Neighbours such as U+200B (E2 80 8B)
        // are not white space and fall through to 0.
        if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
    }
    if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

namespace {

bool is_ascii_space(unsigned char u) { return u == ' ' || (u >= 9 && u <= 13); }

// Printable ASCII, never part of a white-space character.
bool plainly_not_space(char c) {
    // A false answer does not mean white space: control bytes and bytes from 0x80 up give false as
    // well, which merely sends the caller on to the full test.
    auto u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x80;
}

}  // namespace

std::string_view trim_unicode(std::string_view t) {
    // Text with a plain ASCII character at both ends has nothing to trim, so the common case costs
    // two byte tests.
    if (t.empty() || (plainly_not_space(t.front()) && plainly_not_space(t.back()))) return t;
    std::size_t b = 0;
    while (b < t.size()) {
        auto u = static_cast<unsigned char>(t[b]);
        std::size_t n = u < 0x80 ? (is_ascii_space(u) ? 1 : 0) : unicode_space_at(t, b);
        if (n == 0) break;
        b += n;
    }
    t.remove_prefix(b);
    // Text made of white space alone is empty by now; the test for that has to come before back(),
    // which needs at least one byte.
    if (t.empty() || plainly_not_space(t.back())) return t;
    // Trailing, from the end: no byte of a space character can start another one, so a
    // space that ends the text is the same one a forward scan would find.
    std::size_t end = t.size();
    while (end > 0) {
        // An ASCII byte ends no longer character: it answers by itself.
        auto last = static_cast<unsigned char>(t[end - 1]);
        if (last < 0x80) {
            if (!is_ascii_space(last)) break;
            --end;
            continue;
        }
        std::size_t n = 0;
        // Tries the last one, two and three bytes as one complete space. For "ls" followed by C2
        // A0, length 1 sees a lone A0 and fails, length 2 matches, and end drops from 4 to 2.
        // Cutting the text at `end` keeps bytes already trimmed out of the test.
        for (std::size_t len = 1; len <= kLongestSpace && len <= end && n == 0; ++len) {
            if (unicode_space_at(t.substr(0, end), end - len) == len) n = len;
        }
        if (n == 0) break;
        end -= n;
    }
    return t.substr(0, end);
}

std::string lower_ascii(std::string_view text) {
    // Eight bytes at a time: a byte from 'A' to 'Z' gains 0x20; every other byte, those of
    // longer characters included, stays. Lines can hold words of many kilobytes.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    std::string out(text);
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, out.data() + i, 8);
        // With the high bit cleared, a byte is at most 0x7F and the larger addend below is 0x3F,
        // so a sum stays within 0xBE and no carry spills into the neighbouring byte.
        const std::uint64_t low7 = x & ~kHigh;
        // The addend is 0x3F: 'A' (0x41) gives 0x80 and sets the high bit, while '@' (0x40) gives
        // 0x7F and does not.
        const std::uint64_t from_a = (low7 + kOnes * (0x80 - 'A')) & kHigh;   // low seven bits >= 'A'
        // The addend is 0x25: 'Z' (0x5A) gives 0x7F and stays clear, '[' (0x5B) gives 0x80 and is
        // marked as past the range.
        const std::uint64_t past_z = (low7 + kOnes * (0x80 - 'Z' - 1)) & kHigh;  // low seven bits > 'Z'
        // The ~x term drops bytes whose own high bit was set. Without it, 0xC1 would look like 'A'
        // after masking, and a multi-byte character would be damaged.
        const std::uint64_t upper = from_a & ~past_z & ~x & kHigh;
        // Each marker 0x80 shifted right by two is 0x20, the distance between the cases.
        // Upper-case letters have that bit clear, so OR does the work of an addition.
        x |= upper >> 2;
        std::memcpy(out.data() + i, &x, 8);
    }
    // Handles the last zero to seven bytes that do not fill a whole word.
    for (; i < out.size(); ++i) {
        char& c = out[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

// A hash that reads eight bytes at a time: the texts are mostly a few bytes long.
std::uint64_t text_hash(std::string_view s) {
    constexpr std::uint64_t kMix = 0xff51afd7ed558ccdULL;
    // The length is part of the seed because the tail is packed without a marker: "a" and a zero
    // byte followed by "a" pack to the same tail word and differ just by size.
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w = 0;
        // memcpy reads the word without requiring the text to be aligned.
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * kMix;
        h ^= h >> 32;
    }
    std::uint64_t w = 0;
    for (std::size_t k = i; k < s.size(); ++k) w = (w << 8) | static_cast<unsigned char>(s[k]);  // no call for the tail
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 29);
}

}  // namespace

std::uint32_t TextNumbers::number(std::string_view text) {
    if (auto n = find(text)) return *n;
    return add(text);
}

std::optional<std::uint32_t> TextNumbers::find(std::string_view text) const {
    // An empty table has no valid mask: size() - 1 would wrap around and the first probe would
    // read out of bounds.
    if (slots_.empty()) return std::nullopt;
    std::uint64_t h = text_hash(text);
    std::size_t mask = slots_.size() - 1;
    // Linear probing, wrapping at the end of the table. The loop has no bound of its own; it ends
    // because add() leaves at least half of the slots free, so a 0 is eventually met.
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        std::uint32_t slot = slots_[at];
        if (slot == 0) return std::nullopt;
        // The stored hash is compared first, so the text comparison runs just for entries whose
        // full 64-bit hash agrees. Slots hold number + 1, hence the subtraction.
        if (hashes_[slot - 1] == h && texts_[slot - 1] == text) return slot - 1;
    }
}

// Does not look for an existing entry: adding a text already present would give it a second number
// that find() cannot reach. Only the view is stored, so its bytes must outlive the table.
std::uint32_t TextNumbers::add(std::string_view text) {
    // Grows before the insertion would fill more than half of the slots: the first add allocates
    // 16, and the ninth (8 * 2 >= 16) doubles them to 32. This must come before the mask is
    // computed, since growing changes it.
    if (texts_.size() * 2 >= slots_.size()) grow();
    std::uint64_t h = text_hash(text);
    std::size_t mask = slots_.size() - 1;
    std::size_t at = h & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    auto n = static_cast<std::uint32_t>(texts_.size());
    slots_[at] = n + 1;
    texts_.push_back(text);
    hashes_.push_back(h);
    return n;
}

void TextNumbers::grow() {
    // The size starts at 16 and doubles, so it stays a power of two, as masking with size - 1
    // requires. Old slots are wiped and refilled below from the saved hashes; numbers already
    // handed out do not change.
    slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
    std::size_t mask = slots_.size() - 1;
    for (std::uint32_t n = 0; n < texts_.size(); ++n) {
        std::size_t at = hashes_[n] & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = n + 1;
    }
}

std::vector<std::string> split_command_segments(std::string_view text) {
    std::vector<std::string_view> views = split_command_segment_views(text);
    return {views.begin(), views.end()};
}

std::vector<std::string_view> split_command_segment_views(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Second stage: cuts a piece at "&&", trims the parts and keeps those that are not empty. A
    // piece ending in "&&" leaves `from` at its very end, where substr gives an empty part that is
    // dropped.
    auto piece_done = [&](std::string_view piece) {
        std::size_t from = 0;
        while (true) {
            std::size_t at = piece.find("&&", from);
            std::string_view part = piece.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
            part = trim_unicode(part);
            if (!part.empty()) out.push_back(part);
            if (at == std::string_view::npos) break;
            from = at + 2;
        }
    };
    // Runs one step past the last byte so that the end of the text closes the final piece. "a ||
    // b" yields "a ", "" and " b"; the empty middle is dropped, so "||" separates just as '|'
    // does.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == ';' || text[i] == '|') {
            piece_done(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<std::string_view> split_word_views(std::string_view text) {
    // Per byte: 0 for a byte that starts no white space, 1 for ASCII white space, 2 for the
    // first byte of a longer character that may be white space.
    static constexpr auto kSpaceStart = [] {
        std::array<std::uint8_t, 256> kinds{};
        for (unsigned u = 9; u <= 13; ++u) kinds[u] = 1;
        kinds[' '] = 1;
        for (unsigned u : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) kinds[u] = 2;
        return kinds;
    }();
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        // For kinds 0 and 1 the value doubles as the number of bytes to skip. UTF-8 continuation
        // bytes have kind 0, so stepping byte by byte through a longer character cannot split it.
        const std::uint8_t kind = kSpaceStart[static_cast<unsigned char>(text[i])];
        // ASCII answers by itself; only a possible first byte of a space needs the full test.
        std::size_t n = kind < 2 ? kind : unicode_space_at(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        // Holds back empty words when spaces follow one another or open the text.
        if (i > start) out.push_back(text.substr(start, i - start));
        i += n;
        start = i;
    }
    if (i > start) out.push_back(text.substr(start, i - start));
    return out;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string_view> views = split_word_views(text);
    return {views.begin(), views.end()};
}

LexicalPath path_components(std::string_view path) {
    LexicalPath p;
    p.absolute = !path.empty() && path[0] == '/';
    std::size_t i = 0;
    // `<=` lets the pass after a trailing '/' run with an empty part; i then becomes size + 1 and
    // the loop ends. "/a//./b/" gives absolute with parts "a" and "b", while ".." is kept as a
    // part.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") p.parts.emplace_back(part);
        i = j + 1;
    }
    return p;
}

std::string LexicalPath::str() const {
    // An absolute path without parts prints as "/", a relative one as an empty string.
    std::string s = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) s += '/';
        s += parts[i];
    }
    return s;
}

std::optional<std::string> file_name_of(std::string_view word) {
    // Most words are plain names: their file name is themselves.
    if (word.find('/') == std::string_view::npos) {
        if (word.empty() || word == "." || word == ".." || !is_valid_utf8(word)) return std::nullopt;
        return std::string(word);
    }
    LexicalPath p = path_components(word);
    // "/" has no parts and "a/.." ends in a parent step, so neither has a file name; "bin/." still
    // gives "bin", since "." was dropped.
    if (p.parts.empty() || p.parts.back() == "..") return std::nullopt;
    if (!is_valid_utf8(p.parts.back())) return std::nullopt;
    return p.parts.back();
}

std::string file_name_or_word(std::string_view word) { return std::string(file_name_or_word_view(word)); }

std::string_view file_name_or_word_view(std::string_view word) {
    // A word without '/' is its own file name, whatever file_name_of answers for it.
    if (word.find('/') == std::string_view::npos) return word;
    // Walks the components as path_components does but keeps just the last one as a view, avoiding
    // a vector and string copies. When no usable name is found the whole word is returned, so
    // callers always get a view into `word`.
    std::string_view last;
    std::size_t i = 0;
    while (i <= word.size()) {
        std::size_t j = word.find('/', i);
        if (j == std::string_view::npos) j = word.size();
        std::string_view part = word.substr(i, j - i);
        if (!part.empty() && part != ".") last = part;
        i = j + 1;
    }
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return word;
    return last;
}

std::string lower_program_name(std::string_view word) { return lower_ascii(file_name_or_word_view(word)); }

namespace {

// Whether the word names a wrapper program, without lower-casing words too long to be one.
bool names_wrapper(std::string_view word) {
    std::string_view name = file_name_or_word_view(word);
    // The length test comes before lower_ascii, which copies its input.
    if (name.size() > longest(kWrappers)) return false;
    return one_of(lower_ascii(name), kWrappers);
}

}  // namespace

std::vector<std::string_view> strip_command_wrapper_views(std::string_view segment) {
    return without_command_wrappers(split_word_views(segment));
}

std::vector<std::string_view> without_command_wrappers(std::vector<std::string_view> words) {
    std::size_t i = 0;
    // Wrappers and assignments may alternate, so each skip returns to the top. In "env A=1 nice -n
    // 5 make all", env, A=1, nice, -n and 5 are skipped in turn and "make all" remains. The result
    // is empty when nothing else follows.
    while (i < words.size()) {
        if (is_assignment(words[i])) {
            ++i;
            continue;
        }
        if (names_wrapper(words[i])) {
            ++i;
            while (i < words.size() && flag_like(words[i])) ++i;
            continue;
        }
        break;
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
    return words;
}

std::vector<std::string> strip_command_wrappers(std::string_view segment) {
    std::vector<std::string_view> words = strip_command_wrapper_views(segment);
    return {words.begin(), words.end()};
}

std::optional<std::string> segment_program_name(std::string_view segment) {
    auto words = strip_command_wrapper_views(segment);
    // Covers blank segments and those made of wrappers or assignments alone, such as "env A=1";
    // words[0] needs this test.
    if (words.empty()) return std::nullopt;
    return lower_ascii(file_name_or_word_view(words[0]));
}

bool mentions_downloader(std::string_view text) {
    // Per byte, which names start with it (either case): one bit per name.
    static const auto kFirstLetters = [] {
        std::array<std::uint8_t, 256> first{};
        for (std::size_t n = 0; n < kDownloaders.size(); ++n) {
            char c = kDownloaders[n][0];
            first[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(1u << n);
            first[static_cast<unsigned char>(c - 'a' + 'A')] |= static_cast<std::uint8_t>(1u << n);
        }
        return first;
    }();
    // And which names have that byte second: most bytes that start a name are not followed
    // by its second letter, and are passed over without comparing.
    static const auto kSecondLetters = [] {
        std::array<std::uint8_t, 256> second{};
        for (std::size_t n = 0; n < kDownloaders.size(); ++n) {
            char c = kDownloaders[n][1];
            second[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(1u << n);
            second[static_cast<unsigned char>(c - 'a' + 'A')] |= static_cast<std::uint8_t>(1u << n);
        }
        return second;
    }();
    static_assert(kDownloaders.size() <= 8);
    static_assert(std::all_of(kDownloaders.begin(), kDownloaders.end(), [](std::string_view n) { return n.size() >= 2; }));
    // Stops before the last byte because the second-letter table reads text[i + 1].
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        std::uint8_t names = kFirstLetters[static_cast<unsigned char>(text[i])];
        if (names == 0) continue;
        // Each bit still set is a name matching in both letters. An 'i' selects the bits of "iwr"
        // and "invoke-webrequest"; a following 'w' leaves just the first of them.
        names &= kSecondLetters[static_cast<unsigned char>(text[i + 1])];
        if (names == 0) continue;
        for (std::size_t n = 0; n < kDownloaders.size(); ++n) {
            if ((names & (1u << n)) == 0) continue;
            std::string_view name = kDownloaders[n];
            // Guards the comparison below, which reads name.size() bytes from i.
            if (text.size() - i < name.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < name.size() && same; ++k) {
                char d = text[i + k];
                if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
                same = d == name[k];
            }
            if (same) return true;
        }
    }
    return false;
}

bool is_download_command(std::string_view text) {
    constexpr std::string_view kTrim = "'\"()$";
    // A cheap filter before any word is split. It matches inside words as well, so "curly" passes
    // here and is turned down by the whole-name comparison below.
    if (!mentions_downloader(text)) return false;
    for (std::string_view word : split_word_views(text)) {
        std::string_view w = word;
        while (!w.empty() && kTrim.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
        while (!w.empty() && kTrim.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
        // A name is never longer than the word it comes from.
        if (w.size() > kLongestDownloader && word.size() > kLongestDownloader) continue;
        std::optional<std::string> name = w.empty() ? std::nullopt : file_name_of(w);
        if (one_of(lower_ascii(name ? *name : word), kDownloaders)) return true;
    }
    return false;
}

LexicalPath normalize_lexically(std::string_view path) {
    LexicalPath in = path_components(path);
    LexicalPath out;
    out.absolute = in.absolute;
    for (auto& part : in.parts) {
        if (part == "..") {
            // Each ".." takes back the last name kept: "/a/b/../c" becomes "/a/c". At the root
            // there is nothing to take back, so "/../a" becomes "/a".
            if (!out.parts.empty()) out.parts.pop_back();
        } else {
            out.parts.push_back(std::move(part));
        }
    }
    return out;
}

bool path_is_within(std::string_view path, std::string_view root) {
    LexicalPath p = normalize_lexically(path), r = normalize_lexically(root);
    // The length test must come first: the std::equal call below reads as many parts of `p` as `r`
    // has.
    if (p.absolute != r.absolute || p.parts.size() < r.parts.size()) return false;
    // Comparing whole components keeps "/srv/app2" out of "/srv/app", which a test on the text's
    // prefix would accept. A path equal to the root counts as within it.
    return std::equal(r.parts.begin(), r.parts.end(), p.parts.begin());
}

bool path_names_root(std::string_view root, const std::optional<std::string>& text) {
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Text that is empty or consists of slashes alone ends here, so "/" names no root even if
    // `root` is "/".
    if (rest.empty()) return false;
    if (rest == root || path_components(rest) == path_components(root)) return true;
    auto name = file_name_of(root);
    if (!name) return false;
    // The root's own folder name also counts, bare or after "./". For root "/srv/app", both "app"
    // and "./app/" match, whereas "src/app" does not.
    return rest == *name || rest == "./" + *name;
}

bool is_device_sink(std::string_view path) { return one_of(path, kDeviceSinks); }

}  // namespace vek::shell
