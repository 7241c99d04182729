// The content search's pattern syntax on top of RE2: Unicode \d \w \s, inline flags including
// (?x) and (?u), (?<name>…) groups, a nesting limit of 250, and a clear refusal of
// backreferences and look-around (which RE2 cannot run in linear time).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace re2 {
class RE2;
}

namespace vek::workspace::search {

class LiteralScan;
class RegexPrefilter;

inline constexpr int kPatternNestLimit = 250;
inline constexpr std::int64_t kPatternSizeLimit = 104857600;

struct Translation {
    std::string regex;  // RE2 syntax
    // True when the pattern anchors at the text's ends (\A, \z, or "m" turned off), so it
    // must be matched one line at a time rather than over a block of lines.
    bool anchors_text = false;
    // The same pattern for PCRE2, which can spell out Unicode word boundaries.
    std::string pcre_regex;
    // \b or \B under Unicode: RE2 reads them by ASCII word characters only.
    bool unicode_boundary = false;
    // Some part of the pattern turns case-insensitive matching on.
    bool folds_case = false;
    // The RE2 form with \d \w \s and their negations in their ASCII forms and \v spelled out:
    // in text that is all ASCII it matches what the RE2 form does, with smaller classes.
    std::string ascii_regex;
};

// Answers the RE2 form of a pattern, or the reason it is refused.
Result<Translation> translate_pattern(std::string_view pattern);

struct MatcherOptions {
    bool case_insensitive = false;
    bool multiline = false;
};

// The compiled pattern: one expression for a single line, one for a block of lines, the
// literals every match needs, and for Unicode word boundaries in text beyond ASCII a PCRE2 form
// of both expressions. Holds match space of its own: one search thread at a time.
class Matcher {
public:
    // Failure text is the reason only; the caller adds its "invalid regex: " prefix.
    static Result<Matcher> build(std::string_view pattern, MatcherOptions options);

    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;
    ~Matcher();

    bool multiline() const { return multiline_; }
    bool line_by_line() const { return anchors_text_; }
    const re2::RE2& line() const { return *line_; }
    // Multi-line mode: the (?ms) form; otherwise the (?m) form used to find candidate lines.
    const re2::RE2& block() const { return *block_; }
    // The literal prefilter, or null when the pattern needs no literal worth scanning for.
    const LiteralScan* literal_scan() const { return scan_.get(); }
    // The whole-pattern prefilter of all-ASCII text (single-line mode), or null.
    const RegexPrefilter* regex_prefilter() const { return regex_filter_.get(); }
    // Appends the start of every line of text that may match, in order, each once, and answers
    // true; false, with nothing appended, when no prefilter can judge the text (the regex engine
    // then scans it).
    bool candidate_lines(std::string_view text, std::vector<std::size_t>& starts) const;
    // Whether some line of text may match (false is certain), or null when no prefilter can judge.
    std::optional<bool> may_match(std::string_view text) const;
    // RE2's answers are exact only for text that is all ASCII.
    bool unicode_boundary() const { return pcre_line_ != nullptr; }

    // Whether one line (without its line feed) matches.
    bool line_matches(std::string_view line) const;
    // The first match in text[pos..] of the block form, as [start, end); `ascii` tells that the
    // text is all ASCII. False when there is none.
    bool find_block(std::string_view text, std::size_t pos, bool ascii, std::size_t& start, std::size_t& end) const;

    // The PCRE2 form of one expression, with its match space.
    struct Pcre;

private:
    Matcher();
    bool multiline_ = false;
    bool anchors_text_ = false;
    std::unique_ptr<re2::RE2> line_;
    std::unique_ptr<re2::RE2> block_;
    std::unique_ptr<LiteralScan> scan_;
    std::unique_ptr<RegexPrefilter> regex_filter_;
    std::unique_ptr<Pcre> pcre_line_;
    std::unique_ptr<Pcre> pcre_block_;
};

// True when every byte of text is below 0x80.
bool is_ascii(std::string_view text);

}  // namespace vek::workspace::search
