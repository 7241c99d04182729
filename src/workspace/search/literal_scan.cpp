// Literals come from RE2's own prefilter analysis (FilteredRE2), which answers them in lower
// case and as an and/or tree; a literal required by every match is scanned for alone, otherwise
// all of them are. The scan compares ASCII letters without regard to case, which covers both the
// lower-cased literals of a case-sensitive pattern and the folded ones of a case-insensitive one,
// except where case reaches outside ASCII: bytes above 0x7F, "k" and "s" under folding (KELVIN
// SIGN and LONG S fold to them), and "i" and "k" when the pattern names characters beyond ASCII
// (CAPITAL I WITH DOT ABOVE and KELVIN SIGN lower-case to them) are cut out of a literal, and the
// longest piece is kept.
#include "workspace/search/literal_scan.h"

#include <hs/hs.h>
#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek::workspace::search {

namespace {

// Shorter literals hit so often that the regex engine's own scan is as quick.
constexpr std::size_t kMinLiteral = 2;

struct DatabaseDeleter {
    void operator()(hs_database_t* d) const { hs_free_database(d); }
};
struct ScratchDeleter {
    void operator()(hs_scratch_t* s) const { hs_free_scratch(s); }
};

// The longest run of `atom` that an ASCII case-blind scan finds in every text the atom stands for.
std::string scannable_piece(const std::string& atom, bool may_fold_case, bool beyond_ascii) {
    std::string best, run;
    auto close_run = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    for (char ch : atom) {
        auto c = static_cast<unsigned char>(ch);
        bool cut = c >= 0x80 || c == '\n' || (may_fold_case && (c == 'k' || c == 's')) || (beyond_ascii && (c == 'i' || c == 'k'));
        if (cut) close_run();
        else run += ch;
    }
    close_run();
    return best;
}

int stop_at_first(unsigned int, unsigned long long, unsigned long long, unsigned int, void* ctx) {
    *static_cast<bool*>(ctx) = true;
    return 1;
}

// Hits come by end offset, though the scanner does not promise their order; the line of each is
// noted once, and a hit on the line noted last is passed over cheaply.
struct LineCollector {
    std::string_view text;
    std::vector<std::size_t>* starts;
    std::size_t line_start = 0;
    std::size_t line_end = 0;  // empty until the first hit
};

int collect_line(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* ctx) {
    auto& c = *static_cast<LineCollector*>(ctx);
    auto last = static_cast<std::size_t>(to) - 1;  // the literal's last byte
    if (last >= c.line_start && last < c.line_end) return 0;
    const char* data = c.text.data();
    const void* before = last > 0 ? ::memrchr(data, '\n', last) : nullptr;
    c.line_start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1 : 0;
    const void* after = std::memchr(data + last, '\n', c.text.size() - last);
    c.line_end = after ? static_cast<std::size_t>(static_cast<const char*>(after) - data) : c.text.size();
    c.starts->push_back(c.line_start);
    return 0;
}

bool is_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Bytes equal without regard to ASCII case: `lit` is in lower case.
bool same_caseless(const char* text, std::string_view lit) {
    for (std::size_t i = 0; i < lit.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((is_letter(c) ? (c | 0x20) : c) != static_cast<unsigned char>(lit[i])) return false;
    }
    return true;
}

}  // namespace

// One literal needs no multi-literal automaton: its first and last bytes are looked for sixteen
// places at a time, and after a hit the scan goes on at the next line, so a line full of hits
// costs one look-up. Letters are compared with their case bit set.
class SingleLiteral {
public:
    explicit SingleLiteral(std::string lit) : lit_(std::move(lit)) {
        for (char& c : lit_)
            if (is_letter(static_cast<unsigned char>(c))) c = static_cast<char>(c | 0x20);
    }

    // The first place at or after `from` where the literal starts, or npos.
    std::size_t find(std::string_view text, std::size_t from) const {
        const std::size_t n = lit_.size();
        if (text.size() < n) return std::string_view::npos;
        const std::size_t last_start = text.size() - n;
        std::size_t at = from;
#if defined(__SSE2__)
        const auto head = static_cast<unsigned char>(lit_.front()), tail = static_cast<unsigned char>(lit_.back());
        const __m128i head_v = _mm_set1_epi8(static_cast<char>(head)), tail_v = _mm_set1_epi8(static_cast<char>(tail));
        const __m128i head_fold = _mm_set1_epi8(is_letter(head) ? 0x20 : 0), tail_fold = _mm_set1_epi8(is_letter(tail) ? 0x20 : 0);
        for (; at + 16 <= last_start + 1; at += 16) {
            const char* p = text.data() + at;
            __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), head_fold);
            __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1)), tail_fold);
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head_v), _mm_cmpeq_epi8(b, tail_v))));
            if (mask == 0) continue;
            // Two bytes long, first and last byte are the whole literal.
            if (n == 2) return at + static_cast<std::size_t>(__builtin_ctz(mask));
            do {
                std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(mask));
                if (same_caseless(text.data() + i, lit_)) return i;
                mask &= mask - 1;
            } while (mask);
        }
#endif
        for (; at <= last_start; ++at)
            if (same_caseless(text.data() + at, lit_)) return at;
        return std::string_view::npos;
    }

private:
    std::string lit_;
};

struct LiteralScan::Compiled {
    std::unique_ptr<hs_database_t, DatabaseDeleter> database;
    std::unique_ptr<hs_scratch_t, ScratchDeleter> scratch;
    std::unique_ptr<SingleLiteral> single;  // set when one literal is scanned for
};

LiteralScan::LiteralScan(std::vector<std::string> literals, std::unique_ptr<Compiled> compiled)
    : literals_(std::move(literals)), compiled_(std::move(compiled)) {}

LiteralScan::~LiteralScan() = default;

std::unique_ptr<LiteralScan> LiteralScan::for_regex(const re2::RE2& regex, bool may_fold_case, bool beyond_ascii) {
    if (hs_valid_platform() != HS_SUCCESS) return nullptr;
    re2::FilteredRE2 filter(static_cast<int>(kMinLiteral));
    int id = 0;
    if (filter.Add(regex.pattern(), regex.options(), &id) != re2::RE2::NoError) return nullptr;
    std::vector<std::string> atoms;
    filter.Compile(&atoms);
    std::vector<int> passing;
    filter.AllPotentials({}, &passing);
    if (!passing.empty() || atoms.empty()) return nullptr;  // no literal is needed

    std::vector<std::string> pieces;
    for (const auto& a : atoms) pieces.push_back(scannable_piece(a, may_fold_case, beyond_ascii));
    // A literal that every match needs: the pattern fails once it alone is missing.
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (pieces[i].size() < kMinLiteral) continue;
        std::vector<int> others;
        for (std::size_t j = 0; j < atoms.size(); ++j)
            if (j != i) others.push_back(static_cast<int>(j));
        passing.clear();
        filter.AllPotentials(others, &passing);
        if (passing.empty() && (chosen.empty() || pieces[i].size() > chosen[0].size())) chosen = {pieces[i]};
    }
    if (chosen.empty()) {
        // Every match holds one of the literals at least; each must be scannable.
        for (const auto& p : pieces) {
            if (p.size() < kMinLiteral) return nullptr;
            if (std::find(chosen.begin(), chosen.end(), p) == chosen.end()) chosen.push_back(p);
        }
    }

    if (chosen.size() == 1) {
        auto compiled = std::make_unique<Compiled>();
        compiled->single = std::make_unique<SingleLiteral>(chosen[0]);
        return std::make_unique<LiteralScan>(std::move(chosen), std::move(compiled));
    }

    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> flags, ids;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        texts.push_back(chosen[i].data());
        lengths.push_back(chosen[i].size());
        flags.push_back(HS_FLAG_CASELESS);
        ids.push_back(static_cast<unsigned>(i));
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(), static_cast<unsigned>(chosen.size()),
                             HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        return nullptr;  // the regex engine then scans alone, with the same results
    }
    auto compiled = std::make_unique<Compiled>();
    compiled->database.reset(db);
    hs_scratch_t* scratch = nullptr;
    if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS) return nullptr;
    compiled->scratch.reset(scratch);
    return std::make_unique<LiteralScan>(std::move(chosen), std::move(compiled));
}

bool LiteralScan::any(std::string_view text) const {
    if (compiled_->single) return compiled_->single->find(text, 0) != std::string_view::npos;
    // Texts are at most a searched file (5 MiB); anything longer than one scan takes counts as a hit.
    if (text.size() > UINT_MAX) return true;
    bool hit = false;
    hs_error_t rc = hs_scan(compiled_->database.get(), text.data(), static_cast<unsigned>(text.size()), 0, compiled_->scratch.get(),
                            stop_at_first, &hit);
    return hit || (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED);  // a failed scan hides nothing
}

void LiteralScan::lines_with_literals(std::string_view text, std::vector<std::size_t>& starts) const {
    if (compiled_->single) {
        // `line` always starts a line: the line of a hit starts after the last line feed before it.
        for (std::size_t line = 0, hit; line < text.size() && (hit = compiled_->single->find(text, line)) != std::string_view::npos;) {
            const void* before = hit > line ? ::memrchr(text.data() + line, '\n', hit - line) : nullptr;
            starts.push_back(before ? static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1 : line);
            const void* after = std::memchr(text.data() + hit, '\n', text.size() - hit);
            line = after ? static_cast<std::size_t>(static_cast<const char*>(after) - text.data()) + 1 : text.size();
        }
        return;
    }
    std::size_t first = starts.size();
    LineCollector c{text, &starts};
    hs_error_t rc = text.size() > UINT_MAX ? HS_INVALID
                                           : hs_scan(compiled_->database.get(), text.data(), static_cast<unsigned>(text.size()), 0,
                                                     compiled_->scratch.get(), collect_line, &c);
    if (rc != HS_SUCCESS) {
        // A failed scan hides nothing: every line is a candidate.
        starts.resize(first);
        for (std::size_t at = 0; at < text.size();) {
            starts.push_back(at);
            const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
            at = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
        }
        return;
    }
    auto from = starts.begin() + static_cast<std::ptrdiff_t>(first);
    if (!std::is_sorted(from, starts.end())) {
        std::sort(from, starts.end());
        starts.erase(std::unique(from, starts.end()), starts.end());
    }
}

}  // namespace vek::workspace::search
