// A single left-to-right pass over the pattern that tracks groups (for flag scopes and the
// nesting limit) and character classes, rewriting only what RE2 reads differently.
#include "workspace/search/pattern.h"

#include "workspace/search/literal_scan.h"
#include "workspace/search/regex_prefilter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <optional>
#include <string>
#include <vector>

namespace vek::workspace::search {

namespace {

// A required literal at least this long is scanned for alone.
constexpr std::size_t kLongLiteral = 4;

constexpr std::string_view kBackrefs = "backreferences are not supported";
constexpr std::string_view kLookAround = "look-around, including look-ahead and look-behind, is not supported";

// Unicode classes as RE2 class items (usable inside and outside brackets).
constexpr std::string_view kDigitU = "\\p{Nd}";
constexpr std::string_view kNotDigitU = "\\P{Nd}";
// Letters, marks, decimal and letter numbers, connectors and the two joiners.
constexpr std::string_view kWordU = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";
// Everything a word character is not, as the remaining general categories; the format
// characters (Cf) are spelled out because the two joiners among them are word characters.
constexpr std::string_view kNotWordU =
    "\\p{No}\\p{Pd}\\p{Ps}\\p{Pe}\\p{Pi}\\p{Pf}\\p{Po}\\p{S}\\p{Z}\\p{Cc}\\p{Co}\\p{Cs}"
    "\\x{AD}\\x{600}-\\x{605}\\x{61C}\\x{6DD}\\x{70F}\\x{890}-\\x{891}\\x{8E2}\\x{180E}\\x{200B}\\x{200E}\\x{200F}"
    "\\x{202A}-\\x{202E}\\x{2060}-\\x{2064}\\x{2066}-\\x{206F}\\x{FEFF}\\x{FFF9}-\\x{FFFB}\\x{110BD}\\x{110CD}"
    "\\x{13430}-\\x{1343F}\\x{1BCA0}-\\x{1BCA3}\\x{1D173}-\\x{1D17A}\\x{E0001}\\x{E0020}-\\x{E007F}";
constexpr std::string_view kSpaceU = "\\t-\\r\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
constexpr std::string_view kNotSpaceU =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}\\x{200B}-\\x{2027}"
    "\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";
// Unicode word boundaries as look-around over the word class above, for PCRE2.
constexpr std::string_view kBoundaryU =
    "(?:(?<=[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}])(?![\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}])|(?<![\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}])(?=[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}]))";
constexpr std::string_view kNotBoundaryU =
    "(?:(?<=[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}])(?=[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}])|(?<![\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}])(?![\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}]))";
constexpr std::string_view kDigitA = "0-9";
constexpr std::string_view kWordA = "0-9A-Za-z_";
constexpr std::string_view kSpaceA = "\\t-\\r\\x{20}";
// The last character of a negated class spelled as ranges: all of Unicode, or ASCII only.
constexpr std::string_view kTopU = "\\x{10FFFF}";
constexpr std::string_view kTopA = "\\x{7F}";

struct Flags {
    bool extended = false;
    bool unicode = true;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Translator {
public:
    explicit Translator(std::string_view p) : p_(p) { flags_.push_back({}); }

    Result<Translation> run() {
        while (i_ < p_.size()) {
            std::optional<std::string> err = in_class_ ? class_char() : outer_char();
            if (err) return bare_error(*err);
        }
        return Translation{std::move(out_), anchors_text_, std::move(pcre_), unicode_boundary_, folds_case_, std::move(ascii_)};
    }

private:
    Flags& flags() { return flags_.back(); }

    // Every form gets the same text, except where the engines read it differently and where the
    // ASCII form spells a class smaller.
    void emit(std::string_view text) {
        if (to_full_) {
            out_ += text;
            pcre_ += text;
        }
        if (to_ascii_) ascii_ += text;
    }

    // A class escape: `full` writes the RE2 and PCRE2 forms' text, `ascii` the ASCII form's.
    template <class Full, class Ascii>
    void class_forms(Full full, Ascii ascii) {
        to_ascii_ = false;
        full();
        to_ascii_ = true;
        to_full_ = false;
        ascii();
        to_full_ = true;
    }
    void emit(char c) { emit(std::string_view(&c, 1)); }

    std::optional<std::string> enter() {
        if (++depth_ > kPatternNestLimit)
            return "pattern nests more than " + std::to_string(kPatternNestLimit) + " levels deep";
        return std::nullopt;
    }

    std::optional<std::string> outer_char() {
        char c = p_[i_];
        if (flags().extended) {
            if (is_space(c)) {
                ++i_;
                return std::nullopt;
            }
            if (c == '#') {
                while (i_ < p_.size() && p_[i_] != '\n') ++i_;
                return std::nullopt;
            }
        }
        switch (c) {
            case '\\': return escape(false);
            case '(': return open_group();
            case ')':
                ++i_;
                emit(')');
                if (flags_.size() > 1) flags_.pop_back();
                if (depth_ > 0) --depth_;
                return std::nullopt;
            case '[': {
                ++i_;
                emit('[');
                in_class_ = true;
                class_start_ = true;
                if (i_ < p_.size() && p_[i_] == '^') {
                    emit('^');
                    ++i_;
                }
                return enter();
            }
            default:
                emit(c);
                ++i_;
                return std::nullopt;
        }
    }

    std::optional<std::string> class_char() {
        char c = p_[i_];
        bool first = class_start_;
        class_start_ = false;
        if (flags().extended && is_space(c)) {
            ++i_;
            return std::nullopt;
        }
        if (c == '\\') return escape(true);
        if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
            auto close = p_.find(":]", i_ + 2);
            if (close != std::string_view::npos) {
                emit(p_.substr(i_, close + 2 - i_));
                i_ = close + 2;
                return std::nullopt;
            }
        }
        if (c == ']' && !first) {
            in_class_ = false;
            if (depth_ > 0) --depth_;
        }
        emit(c);
        ++i_;
        return std::nullopt;
    }

    void put_class(std::string_view items, bool negated, bool in_class) {
        if (in_class) {
            emit(items);
            return;
        }
        emit(negated ? "[^" : "[");
        emit(items);
        emit(']');
    }

    // The negated classes. Inside brackets the ASCII form stops at 0x7F: with a top beyond ASCII
    // the set would hold letters beyond ASCII, which case folding would bring back into ASCII.
    void not_digit(bool u, bool in_class, std::string_view top) {
        if (u) put_class(kNotDigitU, false, in_class);
        else if (in_class) emit("\\x{0}-/:-" + std::string(top));
        else put_class(kDigitA, true, false);
    }
    void not_word(bool u, bool in_class, std::string_view top) {
        if (u) put_class(kNotWordU, false, in_class);
        else if (in_class) emit("\\x{0}-/:-@\\[-\\^`\\{-" + std::string(top));
        else put_class(kWordA, true, false);
    }
    void not_space(bool u, bool in_class, std::string_view top) {
        if (u) put_class(kNotSpaceU, false, in_class);
        else if (in_class) emit("\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-" + std::string(top));
        else put_class(kSpaceA, true, false);
    }

    std::optional<std::string> escape(bool in_class) {
        if (i_ + 1 >= p_.size()) {
            emit('\\');  // RE2 reports the trailing backslash
            ++i_;
            return std::nullopt;
        }
        char n = p_[i_ + 1];
        i_ += 2;
        bool u = flags().unicode;
        switch (n) {
            case 'd':
                class_forms([&] { put_class(u ? kDigitU : kDigitA, false, in_class); },
                            [&] { put_class(kDigitA, false, in_class); });
                return std::nullopt;
            case 'D':
                class_forms([&] { not_digit(u, in_class, kTopU); }, [&] { not_digit(false, in_class, kTopA); });
                return std::nullopt;
            case 'w':
                class_forms([&] { put_class(u ? kWordU : kWordA, false, in_class); },
                            [&] { put_class(kWordA, false, in_class); });
                return std::nullopt;
            case 'W':
                class_forms([&] { not_word(u, in_class, kTopU); }, [&] { not_word(false, in_class, kTopA); });
                return std::nullopt;
            case 's':
                class_forms([&] { put_class(u ? kSpaceU : kSpaceA, false, in_class); },
                            [&] { put_class(kSpaceA, false, in_class); });
                return std::nullopt;
            case 'S':
                class_forms([&] { not_space(u, in_class, kTopU); }, [&] { not_space(false, in_class, kTopA); });
                return std::nullopt;
            case 'k':
                if (i_ < p_.size() && (p_[i_] == '<' || p_[i_] == '{' || p_[i_] == '\'')) return std::string(kBackrefs);
                break;
            case 'A':
            case 'z':
                if (!in_class) anchors_text_ = true;
                break;
            case 'Q': {
                // Quoted text is copied verbatim, blanks included even under (?x).
                auto end = p_.find("\\E", i_);
                std::string_view lit = p_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_);
                emit(RE2::QuoteMeta(re2::StringPiece(lit.data(), lit.size())));
                i_ = end == std::string_view::npos ? p_.size() : end + 2;
                return std::nullopt;
            }
            case ' ': emit("\\x{20}"); return std::nullopt;
            case 'v':
                out_ += "\\v";
                pcre_ += "\\x{0B}";  // PCRE2's \v is a class of vertical space
                ascii_ += "\\x{0B}";
                return std::nullopt;
            case 'b':
            case 'B':
                if (in_class || !u) break;  // ASCII boundaries are the same in both engines
                // RE2 knows only the ASCII boundary; the other form spells the Unicode one out.
                out_ += '\\';
                out_ += n;
                pcre_ += n == 'b' ? kBoundaryU : kNotBoundaryU;
                ascii_ += '\\';
                ascii_ += n;
                unicode_boundary_ = true;
                return std::nullopt;
            default: break;
        }
        if (n >= '1' && n <= '9' && !in_class) return std::string(kBackrefs);
        emit('\\');
        emit(n);
        return std::nullopt;
    }

    std::optional<std::string> open_group() {
        if (auto err = enter()) return err;
        ++i_;
        if (i_ >= p_.size() || p_[i_] != '?') {
            emit('(');
            flags_.push_back(flags());
            return std::nullopt;
        }
        std::string_view rest = p_.substr(i_ + 1);
        if (rest.substr(0, 1) == "=" || rest.substr(0, 1) == "!" || rest.substr(0, 2) == "<=" || rest.substr(0, 2) == "<!")
            return std::string(kLookAround);
        if (rest.substr(0, 2) == "P=" || rest.substr(0, 2) == "P>") return std::string(kBackrefs);
        if (rest.substr(0, 2) == "P<" || rest.substr(0, 1) == "<") {
            // Named group: RE2 of this vintage spells it (?P<name>…).
            i_ += rest[0] == 'P' ? 3 : 2;
            emit("(?P<");
            flags_.push_back(flags());
            return std::nullopt;
        }
        return flag_group();
    }

    // (?flags) or (?flags:…); x and u are applied here and not passed to RE2.
    std::optional<std::string> flag_group() {
        std::size_t j = i_ + 1;
        Flags f = flags();
        std::string on, off;
        bool negate = false;
        for (; j < p_.size() && p_[j] != ')' && p_[j] != ':'; ++j) {
            char c = p_[j];
            if (c == '-') {
                negate = true;
                continue;
            }
            if (c == 'x') f.extended = !negate;
            else if (c == 'u') f.unicode = !negate;
            else if (c == 'i' || c == 'm' || c == 's' || c == 'U') {
                (negate ? off : on) += c;
                if (c == 'i' && !negate) folds_case_ = true;
                if (c == 'm' && negate) anchors_text_ = true;
            } else {
                return std::string("unrecognized flag '") + c + "'";
            }
        }
        if (j >= p_.size()) return std::string("missing closing ) for flag group");
        std::string flag_text = on;
        if (!off.empty()) flag_text += "-" + off;
        bool scoped = p_[j] == ':';
        i_ = j + 1;
        if (scoped) {
            emit(flag_text.empty() ? "(?:" : "(?" + flag_text + ":");
            flags_.push_back(f);
        } else {
            if (!flag_text.empty()) emit("(?" + flag_text + ")");
            flags() = f;  // a bare flag group changes the rest of the enclosing group
            if (depth_ > 0) --depth_;
        }
        return std::nullopt;
    }

    std::string_view p_;
    std::size_t i_ = 0;
    std::string out_;
    std::string pcre_;
    std::string ascii_;
    bool to_full_ = true;
    bool to_ascii_ = true;
    std::vector<Flags> flags_;
    int depth_ = 0;
    bool in_class_ = false;
    bool class_start_ = false;
    bool anchors_text_ = false;
    bool unicode_boundary_ = false;
    bool folds_case_ = false;
};

std::unique_ptr<RE2> compile(const std::string& regex, const MatcherOptions& options) {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingUTF8);
    o.set_log_errors(false);
    o.set_case_sensitive(!options.case_insensitive);
    // RE2 gives a program about a quarter of max_mem; this lets the program itself reach the limit.
    o.set_max_mem(4 * kPatternSizeLimit);
    return std::make_unique<RE2>(regex, o);
}

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct ContextFree {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};

}  // namespace

struct Matcher::Pcre {
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data;

    // 1 for a match at ovector()[0..1], 0 for none, -1 when PCRE2 gave up (a resource limit).
    int match(std::string_view text, std::size_t pos) const {
        int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, 0, data.get(), nullptr);
        if (rc >= 0) return 1;
        return rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
    }
    const PCRE2_SIZE* ovector() const { return pcre2_get_ovector_pointer(data.get()); }
};

namespace {

// PCRE2 reads the translated pattern as RE2 does (UTF-8, leftmost-first, "$" only at the end),
// and never matches bytes of invalid UTF-8, as RE2 never does. Null when PCRE2 refuses it.
std::unique_ptr<Matcher::Pcre> compile_pcre(const std::string& regex, const MatcherOptions& options) {
    std::unique_ptr<pcre2_compile_context, ContextFree> ctx(pcre2_compile_context_create(nullptr));
    if (!ctx) return nullptr;
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
    // The translation adds groups of its own around the pattern's 250 levels.
    pcre2_set_parens_nest_limit(ctx.get(), 4 * kPatternNestLimit);
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto pcre = std::make_unique<Matcher::Pcre>();
    pcre->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(), flags, &error, &offset, ctx.get()));
    if (!pcre->code) return nullptr;
    pcre2_jit_compile(pcre->code.get(), PCRE2_JIT_COMPLETE);  // without the JIT the interpreter answers alike
    pcre->data.reset(pcre2_match_data_create_from_pattern(pcre->code.get(), nullptr));
    if (!pcre->data) return nullptr;
    return pcre;
}

}  // namespace

bool is_ascii(std::string_view text) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixty-four bytes a round; the first round with a high bit ends the scan.
    for (; i + 64 <= text.size(); i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
        __m128i v = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                 _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(v) != 0) return false;
    }
#endif
    std::uint64_t any = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        any |= w;
    }
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

Result<Translation> translate_pattern(std::string_view pattern) { return Translator(pattern).run(); }

Matcher::Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

Result<Matcher> Matcher::build(std::string_view pattern, MatcherOptions options) {
    auto t = translate_pattern(pattern);
    if (!t) return std::move(t).take_error();
    Matcher m;
    m.multiline_ = options.multiline;
    m.anchors_text_ = t->anchors_text;
    // The pattern is wrapped in a group so that a top-level alternation stays inside the flags.
    m.line_ = compile(options.multiline ? "(?ms)(?:" + t->regex + ")" : t->regex, options);
    if (!m.line_->ok()) return bare_error(m.line_->error());
    m.block_ = compile((options.multiline ? "(?ms)(?:" : "(?m)(?:") + t->regex + ")", options);
    if (!m.block_->ok()) return bare_error(m.block_->error());
    if (t->unicode_boundary) {
        // Without a PCRE2 form (it refused the pattern) RE2's ASCII boundaries are used as before.
        m.pcre_line_ = compile_pcre(options.multiline ? "(?ms)(?:" + t->pcre_regex + ")" : t->pcre_regex, options);
        m.pcre_block_ = compile_pcre((options.multiline ? "(?ms)(?:" : "(?m)(?:") + t->pcre_regex + ")", options);
        if (!m.pcre_line_ || !m.pcre_block_) {
            m.pcre_line_.reset();
            m.pcre_block_.reset();
        }
    }
    bool beyond_ascii = !is_ascii(pattern) || pattern.find("\\x") != std::string_view::npos;
    m.scan_ = LiteralScan::for_regex(*m.line_, options.case_insensitive || t->folds_case, beyond_ascii);
    // One long literal is rare enough that its own scan finds the lines sooner than the whole
    // pattern does; shorter or several literals, or none, are left to the whole pattern.
    bool long_literal = m.scan_ && m.scan_->literals().size() == 1 && m.scan_->literals()[0].size() >= kLongLiteral;
    if (!options.multiline && !long_literal)
        m.regex_filter_ = RegexPrefilter::for_pattern(pattern, *t, options.case_insensitive);
    return m;
}

bool Matcher::candidate_lines(std::string_view text, std::vector<std::size_t>& starts) const {
    if (regex_filter_ && regex_filter_->candidate_lines(text, starts)) return true;
    if (!scan_) return false;
    scan_->lines_with_literals(text, starts);
    return true;
}

std::optional<bool> Matcher::may_match(std::string_view text) const {
    if (regex_filter_) {
        if (auto hit = regex_filter_->any(text)) return hit;
    }
    if (scan_) return scan_->any(text);
    return std::nullopt;
}

bool Matcher::line_matches(std::string_view line) const {
    if (pcre_line_ && !is_ascii(line)) {
        int rc = pcre_line_->match(line, 0);
        if (rc >= 0) return rc == 1;
    }
    return line_->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, nullptr, 0);
}

bool Matcher::find_block(std::string_view text, std::size_t pos, bool ascii, std::size_t& start, std::size_t& end) const {
    if (pcre_block_ && !ascii) {
        int rc = pcre_block_->match(text, pos);
        if (rc == 0) return false;
        if (rc == 1) {
            start = pcre_block_->ovector()[0];
            end = pcre_block_->ovector()[1];
            return true;
        }
    }
    re2::StringPiece hit;
    if (!block_->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, &hit, 1)) return false;
    start = static_cast<std::size_t>(hit.data() - text.data());
    end = start + hit.size();
    return true;
}

}  // namespace vek::workspace::search
