// The prefilter of the content search: the literals every match of a pattern must contain,
// found with a vectorised multi-literal scan, so the regex engine runs only on lines that hold
// one of them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vek::workspace::search {

class LiteralScan {
public:
    // The scan for `regex`, or null when the pattern needs no literal that is worth scanning for
    // (then the regex engine scans by itself). `may_fold_case` tells that some part of the
    // pattern matches case-insensitively; `beyond_ascii` that it names characters beyond ASCII,
    // by themselves or by escapes.
    static std::unique_ptr<LiteralScan> for_regex(const re2::RE2& regex, bool may_fold_case, bool beyond_ascii);
    // Scans use match space of their own: one thread at a time.

    LiteralScan(const LiteralScan&) = delete;
    LiteralScan& operator=(const LiteralScan&) = delete;
    ~LiteralScan();

    // Whether text holds one of the literals.
    bool any(std::string_view text) const;
    // Appends the start offset of every line of text that holds one of the literals, in order,
    // each once. One literal never holds a line feed, so it lies within one line.
    void lines_with_literals(std::string_view text, std::vector<std::size_t>& starts) const;

    // The literals scanned for, compared without regard to ASCII case; for tests.
    const std::vector<std::string>& literals() const { return literals_; }

    // Made by for_regex only: the compiled form is private to it.
    struct Compiled;
    LiteralScan(std::vector<std::string> literals, std::unique_ptr<Compiled> compiled);

private:

    std::vector<std::string> literals_;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace vek::workspace::search
