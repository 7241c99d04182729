/*
 * Works out which parts of a command's words are fixed before the shell runs, and collects what
 * the command does into a CommandJudgement. The word helpers separate text known now from text
 * that may still change; OptionReader uses them to sort arguments into options and operands, and
 * clears ok when a word cannot be read for certain. judge_reading_options turns such a reading
 * into paths, or into Unknown when it failed. The judgement's helpers only add to it or worsen it.
 * add_inner_command sends a nested command back through judge_command and merges the result, with
 * a per-thread counter bounding the recursion.
 */
#include "shell/risk/program_rules_support.h"

#include <algorithm>

namespace vek::shell::rules {

bool in(Names names, std::string_view s) { return std::find(names.begin(), names.end(), s) != names.end(); }

// ---- words -----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kGlobChars = "*?[";

// A part with the glob or brace flag is not plain even though its kind is Literal, because the
// shell may still replace it. This decides where literal_prefix stops and whether word_suffix
// calls its result literal.
bool plain_literal(const WordPart& part) { return part.kind == WordPart::Kind::Literal && !part.glob && !part.brace; }

// Where in a literal part the shell starts to expand it (a glob or brace character).
std::size_t expansion_start(const WordPart& part) {
    if (part.kind != WordPart::Kind::Literal) return 0;
    std::size_t at = part.text.size();
    // A missing character gives npos, and min then keeps the part's full length. With both flags
    // set the earlier character wins: in "a{b,*}" the brace at 1 beats the star at 4, so only "a"
    // is certain.
    if (part.glob) at = std::min(at, part.text.find_first_of(kGlobChars));
    if (part.brace) at = std::min(at, part.text.find('{'));
    return at;
}

bool has_glob_or_brace(const ShellWord& w) {
    return std::any_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) { return p.glob || p.brace; });
}

}  // namespace

std::string literal_prefix(const ShellWord& word) {
    if (word.literal) return word.text;
    std::string prefix;
    for (const auto& part : word.parts) {
        if (plain_literal(part)) {
            prefix += part.text;
            continue;
        }
        if (part.kind == WordPart::Kind::Literal) prefix.append(part.text, 0, expansion_start(part));
        break;
    }
    return prefix;
}

std::optional<std::string> literal_text(const ShellWord& word) {
    if (!word.literal) return std::nullopt;
    return word.text;
}

bool is_word(const ShellWord& word, std::string_view text) { return word.literal && word.text == text; }

bool could_be_option(const ShellWord& word) {
    if (word.literal || word.parts.empty()) return false;
    const WordPart& first = word.parts.front();
    if (first.kind == WordPart::Kind::Tilde) return false;  // a home folder path
    return literal_prefix(word).empty();
}

// Cuts the parts and the text by the same count. The two agree in length only inside the literal
// prefix (dynamic_word's text has a '$' that its part lacks), so the count must not go beyond that
// prefix.
ShellWord word_suffix(const ShellWord& word, std::size_t literal_chars) {
    ShellWord out;
    std::size_t drop = literal_chars;
    for (const auto& part : word.parts) {
        if (drop == 0) {
            out.parts.push_back(part);
            continue;
        }
        // A part used up exactly is dropped whole: for "-o$X" and a count of 2, "-o" goes and the
        // Param part stays untouched.
        if (drop >= part.text.size()) {
            drop -= part.text.size();
            continue;
        }
        // Starting from a copy keeps the part's flags, so "--file=*.c" cut by 7 leaves "*.c" still
        // marked as a glob.
        WordPart rest = part;
        rest.text = part.text.substr(drop);
        drop = 0;
        out.parts.push_back(std::move(rest));
    }
    out.text = literal_chars <= word.text.size() ? word.text.substr(literal_chars) : std::string();
    // all_of is true when no parts are left, so "--file=" cut by 7 gives an empty literal value,
    // not an unknown one.
    out.literal = std::all_of(out.parts.begin(), out.parts.end(), plain_literal);
    out.quoted = std::any_of(out.parts.begin(), out.parts.end(), [](const WordPart& p) { return p.quoted; });
    // With quotes a count of text characters need not match the source, so a quoted word keeps its
    // old start. Otherwise the start moves on, but never past the word's end.
    out.begin = word.quoted ? word.begin : std::min<std::uint32_t>(word.end, word.begin + static_cast<std::uint32_t>(literal_chars));
    out.end = word.end;
    return out;
}

ShellWord literal_word(std::string text) {
    ShellWord w;
    WordPart part;
    part.text = text;
    w.parts.push_back(std::move(part));
    w.text = std::move(text);
    return w;
}

// The Param part keeps literal_prefix empty, so could_be_option is true for this word.
ShellWord dynamic_word(std::string shown) {
    ShellWord w;
    WordPart part;
    part.kind = WordPart::Kind::Param;
    part.text = shown;
    w.parts.push_back(std::move(part));
    w.text = "$" + shown;
    w.literal = false;
    return w;
}

// No words give an empty string, not nullopt.
std::optional<std::string> joined_text(Words words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!words[i].literal) return std::nullopt;
        if (i > 0) out += ' ';
        out += words[i].text;
    }
    return out;
}

std::vector<std::string> texts(Words words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

// ---- options ---------------------------------------------------------------------------------

bool ParsedArgs::has(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [&](const ParsedOption& o) { return o.name == name; });
}

bool ParsedArgs::has_any(Names names) const {
    return std::any_of(options.begin(), options.end(), [&](const ParsedOption& o) { return in(names, o.name); });
}

// The pointers lead into this object's options and last only while those stay unchanged. An option
// recorded without a value is skipped, so has can be true where this is empty.
std::vector<const ShellWord*> ParsedArgs::values(std::string_view name) const {
    std::vector<const ShellWord*> out;
    for (const auto& o : options) {
        if (o.name == name && o.value) out.push_back(&*o.value);
    }
    return out;
}

namespace {

// Walks the words once, with k_ as the shared position: next_value moves it on when an option
// takes the following word, so read does not meet that word as an operand. read moves the result
// out, so an instance serves one call.
class OptionReader {
public:
    OptionReader(const OptionSpec& spec, Words args) : spec_(spec), args_(args) {}

    ParsedArgs read() {
        out_.first_operand = args_.size();
        bool options_done = false;
        for (k_ = 0; k_ < args_.size() && out_.ok; ++k_) {
            const ShellWord& w = args_[k_];
            // Only the first "--" ends the options; a later one is an ordinary operand.
            if (!options_done && is_word(w, "--")) {
                options_done = true;
                continue;
            }
            std::string prefix = literal_prefix(w);
            // A lone "-" is too short to be an option and becomes an operand, by custom standard
            // input. The next test catches a dash that more text may follow.
            bool option = !options_done && prefix.size() > 1 && prefix[0] == '-';
            if (!options_done && prefix == "-" && !w.literal) {
                out_.ok = false;  // "-$X": options only known at run time
                break;
            }
            if (!option) {
                if (!options_done && could_be_option(w)) out_.uncertain_operand = true;
                if (out_.operands.empty()) out_.first_operand = k_;
                // Operands point into the caller's words, which must outlive the result.
                out_.operands.push_back(&w);
                if (spec_.stop_at_operand) break;
                if (!spec_.permute) options_done = true;
                continue;
            }
            if (has_glob_or_brace(w) && !glob_in_long_value(prefix)) {
                out_.ok = false;  // one word could become several options
                break;
            }
            // False means that no long name matched, and the word is then read as short options.
            // When a value is missing the call returns true but clears ok, which ends the loop at
            // its next test.
            if (spec_.single_dash_long && prefix[1] != '-' && single_dash_long(w, prefix)) continue;
            // What was found before a failure stays in the result, so callers must test ok before
            // they use the lists.
            out_.ok = prefix.starts_with("--") ? long_option(w, prefix) : short_options(w, prefix);
        }
        return std::move(out_);
    }

private:
    // "--include=*.cpp": the glob can only expand to words holding the same option.
    static bool glob_in_long_value(const std::string& prefix) {
        return prefix.starts_with("--") && prefix.find('=') != std::string::npos;
    }

    // The next word as an option's value; a glob could expand to several words.
    std::optional<ShellWord> next_value() {
        if (k_ + 1 >= args_.size() || has_glob_or_brace(args_[k_ + 1])) return std::nullopt;
        return args_[++k_];
    }

    bool single_dash_long(const ShellWord& w, const std::string& prefix) {
        if (!w.literal) return false;
        if (in(spec_.long_flags, prefix)) {
            out_.options.push_back({prefix, std::nullopt});
            return true;
        }
        if (in(spec_.long_valued, prefix)) {
            auto v = next_value();
            if (!v) out_.ok = false;
            out_.options.push_back({prefix, std::move(v)});
            return true;
        }
        return false;
    }

    bool long_option(const ShellWord& w, const std::string& prefix) {
        // Splits at the first '=': "--define=a=b" has the value "a=b", and "--file=$X" still has a
        // known name.
        std::size_t eq = prefix.find('=');
        if (eq == std::string::npos && !w.literal) return false;  // the name itself is only known at run time
        std::string name = prefix.substr(0, eq);
        std::optional<ShellWord> value;
        if (eq != std::string::npos) value = word_suffix(w, eq + 1);
        if (in(spec_.long_flags, name)) {
            if (value) return false;
        } else if (in(spec_.long_optional, name)) {
        } else if (in(spec_.long_valued, name)) {
            // next_value consumes a word, so it must not run when the value already came after
            // '='.
            if (!value && !(value = next_value())) return false;
        } else if (in(spec_.long_pair, name)) {
            // Both following words must exist and are stepped over; the first becomes the option's
            // value.
            if (value || !(value = next_value()) || !next_value()) return false;
        } else {
            return false;
        }
        out_.options.push_back({std::move(name), std::move(value)});
        return true;
    }

    // Reads the cluster from left to right. A letter that takes a value ends it, since the rest is
    // that value: with 'l' a flag and 'o' valued, "-lofile" gives "-l", then "-o" with "file".
    bool short_options(const ShellWord& w, const std::string& prefix) {
        for (std::size_t j = 1; j < prefix.size(); ++j) {
            char c = prefix[j];
            std::string name = std::string("-") + c;
            if (spec_.numeric && c >= '0' && c <= '9') {
                // A count must be digits to its end: "-12" becomes "-N" with the value "12", while
                // "-1a" and "-1$X" fail.
                bool digits = w.literal && std::all_of(prefix.begin() + static_cast<std::ptrdiff_t>(j), prefix.end(),
                                                       [](char d) { return d >= '0' && d <= '9'; });
                if (!digits) return false;
                out_.options.push_back({"-N", literal_word(prefix.substr(j))});
                return true;
            }
            if (spec_.flags.find(c) != std::string_view::npos) {
                out_.options.push_back({std::move(name), std::nullopt});
            } else if (spec_.attached.find(c) != std::string_view::npos) {
                // The letter alone gets an empty value here; the next word is not taken for it.
                out_.options.push_back({std::move(name), word_suffix(w, j + 1)});
                return true;
            } else if (spec_.valued.find(c) != std::string_view::npos) {
                std::optional<ShellWord> value;
                // Tests the word's whole text, not the prefix: in "-o$X" the prefix ends after the
                // 'o' but the text goes on, so "$X" is the value and the next word is left alone.
                if (j + 1 < w.text.size()) {
                    value = word_suffix(w, j + 1);
                } else if (!(value = next_value())) {
                    return false;
                }
                out_.options.push_back({std::move(name), std::move(value)});
                return true;
            } else {
                return false;
            }
        }
        return w.literal;  // the cluster goes on past what is known: letters only known at run time
    }

    const OptionSpec& spec_;
    Words args_;
    std::size_t k_ = 0;
    ParsedArgs out_;
};

}  // namespace

ParsedArgs parse_options(const OptionSpec& spec, Words args) { return OptionReader(spec, args).read(); }

// Filled by position, so the order must follow OptionSpec's fields. Those after numeric keep their
// defaults.
OptionSpec option_spec(const ReadingRule& rule) {
    return OptionSpec{rule.flags,         rule.valued,        rule.attached,  rule.long_flags, rule.long_valued,
                      rule.long_optional, rule.long_pair,     rule.numeric};
}

// ---- the judgement ---------------------------------------------------------------------------

void raise(CommandJudgement& j, Conduct conduct) {
    // The enumerators' numeric order is the ranking, so a new Conduct must be declared at its
    // proper rank.
    if (static_cast<int>(conduct) > static_cast<int>(j.conduct)) j.conduct = conduct;
}

void add_path(CommandJudgement& j, Access access, const ShellWord& word) {
    j.paths.push_back(PathUse{access, word});
    if (access == Access::Write || access == Access::DeleteTree) raise(j, Conduct::Writes);
    if (access == Access::Execute) raise(j, Conduct::RunsCode);
}

namespace {

// Findings are unique by code and the first message stays, so a judge may report the same thing
// for several words.
void add_finding(std::vector<RiskFinding>& list, std::string_view code, std::string message) {
    bool known = std::any_of(list.begin(), list.end(), [&](const RiskFinding& f) { return f.code == code; });
    if (!known) list.push_back(risk_finding(code, std::move(message)));
}

}  // namespace

void escalate(CommandJudgement& j, std::string_view code, std::string message) {
    add_finding(j.escalated, code, std::move(message));
}

void make_critical(CommandJudgement& j, std::string_view code, std::string message) {
    add_finding(j.critical, code, std::move(message));
}

namespace {

// Four nested levels are judged; a fifth meets inner_depth at 4 and is Unknown.
constexpr int kMaxInnerDepth = 4;
thread_local int inner_depth = 0;

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void add_inner_command(CommandJudgement& j, std::span<const ShellWord> words) {
    if (words.empty() || inner_depth >= kMaxInnerDepth) return raise(j, Conduct::Unknown);
    ++inner_depth;
    CommandJudgement inner = judge_command(words);
    --inner_depth;
    raise(j, inner.conduct);
    append(j.paths, inner.paths);
    append(j.runs, inner.runs);
    // Findings go through these calls and not through append, so a code that j already holds is
    // not listed twice.
    for (auto& f : inner.critical) make_critical(j, f.code, std::move(f.message));
    for (auto& f : inner.escalated) escalate(j, f.code, std::move(f.message));
    append(j.scripts, inner.scripts);
    append(j.set_variables, inner.set_variables);
    j.git = j.git || inner.git;
    append(j.git_dirs, inner.git_dirs);
    j.reads_stdin_as_data = j.reads_stdin_as_data || inner.reads_stdin_as_data;
}

void judge_reading_options(const OptionSpec& spec, Words args, CommandJudgement& j, bool operands_are_files) {
    ParsedArgs parsed = parse_options(spec, args);
    // A failed reading leaves the lists incomplete, so no path is taken from them.
    if (!parsed.ok) return raise(j, Conduct::Unknown);
    for (const auto& o : parsed.options) {
        if (o.value && in(spec.read_values, o.name)) add_path(j, Access::Read, *o.value);
    }
    if (!operands_are_files) return;
    for (const ShellWord* w : parsed.operands) {
        if (!is_word(*w, "-")) add_path(j, Access::Read, *w);
    }
}

}  // namespace vek::shell::rules
