// Lines are found by where their matches end: the pattern is followed by the rest of its line,
// so every match the scanner reports ends at a line's end, at most one report per line, however
// many places in the line the pattern itself could end at.
#include "workspace/search/regex_prefilter.h"

#include <hs/hs.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "workspace/search/pattern.h"

namespace vek::workspace::search {

namespace {

// Counted repeats beyond this, and longer patterns, make automata that are slow to build.
constexpr unsigned long kMaxRepeat = 64;
constexpr std::size_t kMaxPattern = 1000;

struct DatabaseDeleter {
    void operator()(hs_database_t* d) const { hs_free_database(d); }
};
struct ScratchDeleter {
    void operator()(hs_scratch_t* s) const { hs_free_scratch(s); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a counted repeat ({n}, {n,}, {n,m}) of the pattern counts beyond kMaxRepeat.
bool has_large_repeat(std::string_view p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\') {
            ++i;
            continue;
        }
        if (p[i] != '{') continue;
        unsigned long n = 0;
        for (std::size_t j = i + 1; j < p.size() && (is_digit(p[j]) || p[j] == ','); ++j) {
            if (p[j] == ',') {
                n = 0;
                continue;
            }
            n = n * 10 + static_cast<unsigned long>(p[j] - '0');
            if (n > kMaxRepeat) return true;
        }
    }
    return false;
}

// Under case folding two characters beyond ASCII (KELVIN SIGN, LONG S) match ASCII letters, and
// classes by property or POSIX name may fold differently in the two engines: such patterns are
// left to the regex engine. Neither can be written without these spellings or bytes beyond ASCII.
bool folds_beyond_ascii(std::string_view pattern) {
    if (!is_ascii(pattern)) return true;
    for (std::string_view spelling : {"\\x", "\\p", "\\P", "[:"})
        if (pattern.find(spelling) != std::string_view::npos) return true;
    return false;
}

// Notes the line that ends where a match ends; ends arrive once each, mostly in order.
struct LineEnds {
    std::string_view text;
    std::vector<std::size_t>* starts;
    std::size_t last_end = SIZE_MAX;
};

int note_line(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* ctx) {
    auto& c = *static_cast<LineEnds*>(ctx);
    auto end = static_cast<std::size_t>(to);
    if (end == c.last_end) return 0;
    c.last_end = end;
    const void* before = end > 0 ? ::memrchr(c.text.data(), '\n', end) : nullptr;
    std::size_t start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - c.text.data()) + 1 : 0;
    // An empty match after the final line feed is no line.
    if (start < c.text.size()) c.starts->push_back(start);
    return 0;
}

int stop_at_first(unsigned int, unsigned long long, unsigned long long, unsigned int, void* ctx) {
    *static_cast<bool*>(ctx) = true;
    return 1;
}

}  // namespace

struct RegexPrefilter::Compiled {
    std::unique_ptr<hs_database_t, DatabaseDeleter> database;
    std::unique_ptr<hs_scratch_t, ScratchDeleter> scratch;
};

RegexPrefilter::RegexPrefilter(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}

RegexPrefilter::~RegexPrefilter() = default;

std::unique_ptr<RegexPrefilter> RegexPrefilter::for_pattern(std::string_view pattern, const Translation& translation,
                                                            bool case_insensitive) {
    if (translation.anchors_text || pattern.size() > kMaxPattern || has_large_repeat(pattern)) return nullptr;
    if ((case_insensitive || translation.folds_case) && folds_beyond_ascii(pattern)) return nullptr;
    if (hs_valid_platform() != HS_SUCCESS) return nullptr;
    // "^" and "$" at every line feed, as they are at the ends of each line matched alone. Empty
    // matches are reported too: a line may match only where nothing is (an empty line, or a
    // pattern that ends in an assertion at the line's end).
    const std::string expression = "(?:" + translation.ascii_regex + ")[^\\n]*$";
    unsigned flags = HS_FLAG_PREFILTER | HS_FLAG_MULTILINE | HS_FLAG_UTF8 | HS_FLAG_ALLOWEMPTY;
    if (case_insensitive) flags |= HS_FLAG_CASELESS;
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    // Classes by Unicode property need the scanner's Unicode mode; without them it is not used.
    for (unsigned extra : {0u, unsigned{HS_FLAG_UCP}}) {
        if (hs_compile(expression.c_str(), flags | extra, HS_MODE_BLOCK, nullptr, &db, &error) == HS_SUCCESS) break;
        hs_free_compile_error(error);
        error = nullptr;
        db = nullptr;
    }
    if (!db) return nullptr;  // the literal scan and the regex engine answer alone, alike
    auto compiled = std::make_unique<Compiled>();
    compiled->database.reset(db);
    hs_scratch_t* scratch = nullptr;
    if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS) return nullptr;
    compiled->scratch.reset(scratch);
    return std::make_unique<RegexPrefilter>(std::move(compiled));
}

bool RegexPrefilter::candidate_lines(std::string_view text, std::vector<std::size_t>& starts) const {
    if (text.size() > UINT_MAX || !is_ascii(text)) return false;
    const std::size_t first = starts.size();
    LineEnds ends{text, &starts};
    if (hs_scan(compiled_->database.get(), text.data(), static_cast<unsigned>(text.size()), 0, compiled_->scratch.get(),
                note_line, &ends) != HS_SUCCESS) {
        starts.resize(first);
        return false;
    }
    auto from = starts.begin() + static_cast<std::ptrdiff_t>(first);
    if (!std::is_sorted(from, starts.end())) {
        std::sort(from, starts.end());
        starts.erase(std::unique(from, starts.end()), starts.end());
    }
    return true;
}

std::optional<bool> RegexPrefilter::any(std::string_view text) const {
    if (text.size() > UINT_MAX || !is_ascii(text)) return std::nullopt;
    bool hit = false;
    hs_error_t rc = hs_scan(compiled_->database.get(), text.data(), static_cast<unsigned>(text.size()), 0,
                            compiled_->scratch.get(), stop_at_first, &hit);
    if (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED) return std::nullopt;
    return hit;
}

}  // namespace vek::workspace::search
