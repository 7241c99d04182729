// The second prefilter of the content search: the whole pattern, in its ASCII form, compiled by
// Hyperscan in prefilter mode (which may answer more than the pattern, never less), finds the
// lines of all-ASCII text that may match, with the exact case of its literals and the classes
// around them; the regex engine then judges those lines alone. Text beyond ASCII is left to the
// literal scan and the regex engine, since the ASCII form means the pattern only there.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::workspace::search {

struct Translation;

class RegexPrefilter {
public:
    // Null when the pattern is not one the prefilter can stand for: anchored at the text's ends,
    // folding case where case reaches beyond ASCII, large counted repeats, or refused by Hyperscan.
    static std::unique_ptr<RegexPrefilter> for_pattern(std::string_view pattern, const Translation& translation,
                                                       bool case_insensitive);

    RegexPrefilter(const RegexPrefilter&) = delete;
    RegexPrefilter& operator=(const RegexPrefilter&) = delete;
    ~RegexPrefilter();

    // Appends the start offset of every line of text that may match, in order, each once, and
    // answers true; answers false with nothing appended when text is not all ASCII.
    bool candidate_lines(std::string_view text, std::vector<std::size_t>& starts) const;
    // Whether some line of text may match; null when text is not all ASCII.
    std::optional<bool> any(std::string_view text) const;

    // Made by for_pattern only: the compiled form is private to it. Scans use match space of
    // their own: one thread at a time.
    struct Compiled;
    explicit RegexPrefilter(std::unique_ptr<Compiled> compiled);

private:
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace vek::workspace::search
