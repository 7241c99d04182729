// Glob patterns compiled to matchers: `*`, `?`, `**` components, classes, {a,b} alternatives
// and backslash escapes. With `literal_separator` (ignore files, file types) `*` and `?` stop
// at "/"; without it (the name searches) they cross it. Errors read "error parsing glob '<p>': <why>".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace re2 {
class RE2;
}

namespace vek::workspace::search {

struct GlobOptions {
    bool literal_separator = false;
};

class Glob {
public:
    // Compiles one pattern (the whole text; no splitting at commas or blanks).
    static Result<Glob> compile(std::string_view pattern, GlobOptions options = {});

    bool matches(std::string_view path) const;
    const std::string& pattern() const { return pattern_; }
    // The regular expression the pattern became (empty when a literal strategy serves it).
    const std::string& regex_text() const { return regex_; }

    Glob(Glob&&) noexcept;
    Glob& operator=(Glob&&) noexcept;
    ~Glob();

private:
    Glob() = default;
    // Simple shapes are matched without the regex engine.
    enum class Strategy { Exact, BasenameExact, BasenameSuffix, Suffix, Regex };
    std::string pattern_;
    std::string regex_;
    Strategy strategy_ = Strategy::Regex;
    std::string literal_;
    std::unique_ptr<re2::RE2> re_;
};

}  // namespace vek::workspace::search
