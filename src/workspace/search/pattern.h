// The content search's pattern syntax on top of RE2: Unicode \d \w \s, inline flags including
// (?x) and (?u), (?<name>…) groups, a nesting limit of 250, and a clear refusal of
// backreferences and look-around (which RE2 cannot run in linear time).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace re2 {
class RE2;
}

namespace vek::workspace::search {

inline constexpr int kPatternNestLimit = 250;
inline constexpr std::int64_t kPatternSizeLimit = 104857600;

struct Translation {
    std::string regex;  // RE2 syntax
    // True when the pattern anchors at the text's ends (\A, \z, or "m" turned off), so it
    // must be matched one line at a time rather than over a block of lines.
    bool anchors_text = false;
};

// Answers the RE2 form of a pattern, or the reason it is refused.
Result<Translation> translate_pattern(std::string_view pattern);

struct MatcherOptions {
    bool case_insensitive = false;
    bool multiline = false;
};

// The compiled pattern: one expression for a single line, one for a block of lines.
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

private:
    Matcher() = default;
    bool multiline_ = false;
    bool anchors_text_ = false;
    std::unique_ptr<re2::RE2> line_;
    std::unique_ptr<re2::RE2> block_;
};

}  // namespace vek::workspace::search
