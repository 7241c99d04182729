#include "shell/risk/shell_syntax.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>

#include "shell/risk/command_text.h"

namespace vek::shell {
namespace {

constexpr std::size_t kMaxNesting = 4;

bool is_blank(char c) { return c == ' ' || c == '\t'; }


// ---- hidden execution scan -----------------------------------------------------------------

struct HereDoc {
    std::string delimiter;
    bool quoted = false;
    bool strip_tabs = false;
};

// Expansions that run a command inside double quotes or an unquoted here-document body.
bool expands_to_command(std::string_view t, std::size_t i) {
    char c = t[i];
    if (c == '`') return true;
    if (c != '$' && c != '@') return false;
    char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (c == '$' && next != '(' && next != '{') return false;
    if (c == '@' && next != 'P') return false;
    auto at = [&](std::string_view s) { return t.compare(i, s.size(), s) == 0; };
    return at("$(") || at("${(") || at("@P}");
}

class HiddenExecutionScan {
public:
    // Without `mask`, only whether hidden commands are found.
    explicit HiddenExecutionScan(std::string_view t, bool mask = true) : t_(t), mask_(mask) {
        if (mask_) code_.assign(t.size(), 0);
    }

    // Which bytes are shell code: outside quotes, comments and here-document bodies.
    const CodeMask& code_mask() const { return code_; }
    // Whether found() saw only plain bytes and those that end a word alone (every byte code).
    bool simple() const { return simple_; }
    CodeMask take_code_mask() { return std::move(code_); }

    bool found() {
        if (i_ == 0 && all_simple()) {
            // Words, blanks and the separators that only end a word: all of it is code and
            // nothing is hidden.
            if (mask_) std::fill(code_.begin(), code_.end(), 1);
            i_ = t_.size();
            simple_ = true;
            return false;
        }
        while (i_ < t_.size()) {
            if (step()) return true;
        }
        return state_ != Quote::None || !pending_.empty();
    }

private:
    enum class Quote { None, Single, AnsiC, Double };

    char at(std::size_t k) const { return k < t_.size() ? t_[k] : '\0'; }

    bool step() {
        char c = t_[i_];
        switch (state_) {
            case Quote::Single: {
                std::size_t close = t_.find('\'', i_);  // nothing inside has a meaning
                if (close == std::string_view::npos) {
                    i_ = t_.size();
                } else {
                    state_ = Quote::None;
                    i_ = close + 1;
                }
                return false;
            }
            case Quote::AnsiC:
                if (c == '\\') {
                    i_ += 2;
                } else {
                    if (c == '\'') state_ = Quote::None;
                    ++i_;
                }
                return false;
            case Quote::Double:
                if (!in_double_quotes_special(c)) {
                    double_quoted_run();
                    return false;
                }
                if (c == '\\') {
                    i_ += 2;
                    return false;
                }
                if (c == '"') state_ = Quote::None;
                if (c != '"' && expands_to_command(t_, i_)) return true;
                ++i_;
                return false;
            case Quote::None:
                if (is_plain(c) || ends_word_alone(c) || (c == '\n' && pending_.empty()) || (c == '(' && word_start_)) {
                    simple_run();
                    return false;
                }
                return unquoted(c);
        }
        return false;
    }

    // Bytes with no meaning of their own outside quotes: code, inside a word.
    static bool is_plain(char c) {
        static constexpr auto kPlain = [] {
            std::array<bool, 256> plain{};
            plain.fill(true);
            for (char m : std::string_view("\\'\"$#(&\n<`@ \t;|)")) plain[static_cast<unsigned char>(m)] = false;
            return plain;
        }();
        return kPlain[static_cast<unsigned char>(c)];
    }

    // Whether every byte is plain or only ends a word, as most command texts are: the scan
    // would find them all code and nothing hidden. A newline is such a byte where no '<' can
    // have opened a here-document, and "&&" such a pair.
    bool all_simple() const {
        static constexpr auto kSimple = [] {
            std::array<bool, 256> simple{};
            simple.fill(true);
            // What is_plain refuses, less what ends_word_alone takes and the newline.
            for (char m : std::string_view("\\'\"$#(&<`@")) simple[static_cast<unsigned char>(m)] = false;
            return simple;
        }();
        for (std::size_t i = 0; i < t_.size(); ++i) {
            if (kSimple[static_cast<unsigned char>(t_[i])]) continue;
            if (t_[i] == '&' && at(i + 1) == '&') {
                ++i;
                continue;
            }
            return false;
        }
        return true;
    }

    // Bytes with a meaning inside double quotes: the escape, the closing quote and those that
    // can start a command.
    static bool in_double_quotes_special(char c) {
        static constexpr auto kSpecial = [] {
            std::array<bool, 256> special{};
            for (char m : std::string_view("\\\"$`@")) special[static_cast<unsigned char>(m)] = true;
            return special;
        }();
        return kSpecial[static_cast<unsigned char>(c)];
    }

    void double_quoted_run() {
        while (i_ < t_.size() && !in_double_quotes_special(t_[i_])) ++i_;
    }

    // Blanks, ';', '|' and ')': code that only ends a word (a '|' or ';' after it is read on
    // its own as well).
    static bool ends_word_alone(char c) { return c == ' ' || c == '\t' || c == ';' || c == '|' || c == ')'; }

    // Takes a run of bytes that are plain or only end a word at once, with the newlines in it
    // when no here-document waits for its body: all of it is code.
    void simple_run() {
        enum : std::uint8_t { kOther, kPlain, kEnds, kNewline };
        static constexpr auto kKinds = [] {
            std::array<std::uint8_t, 256> kinds{};
            kinds.fill(kPlain);  // as is_plain and ends_word_alone answer
            for (char m : std::string_view("\\'\"$#(&<`@")) kinds[static_cast<unsigned char>(m)] = kOther;
            for (char m : std::string_view(" \t;|)")) kinds[static_cast<unsigned char>(m)] = kEnds;
            kinds['\n'] = kNewline;
            return kinds;
        }();
        const bool newline_ends = pending_.empty();
        bool start = word_start_;
        for (; i_ < t_.size(); ++i_) {
            std::uint8_t kind = kKinds[static_cast<unsigned char>(t_[i_])];
            if (kind == kPlain) {
                start = false;
            } else if (kind == kEnds || (kind == kNewline && newline_ends)) {
                start = true;
            } else if (t_[i_] == '(' && start) {
                // A subshell or group opens: code, and a word may start after it.
            } else {
                break;
            }
            if (mask_) code_[i_] = 1;  // runs are mostly short: no call per run
        }
        word_start_ = start;
    }

    bool unquoted(char c) {
        if (mask_) code_[i_] = 1;
        if ((c == '$' || c == '`' || c == '@') && expands_to_command(t_, i_)) return true;
        if (c == '\\') {
            i_ += 2;
            word_start_ = false;
            return false;
        }
        if (c == '\'') {
            state_ = Quote::Single;
        } else if (c == '$' && at(i_ + 1) == '\'') {
            state_ = Quote::AnsiC;
            ++i_;
        } else if (c == '"') {
            state_ = Quote::Double;
        } else if (c == '#' && word_start_) {
            while (i_ < t_.size() && t_[i_] != '\n') ++i_;
            return false;
        } else if (c == '(') {
            if (!word_start_) return true;  // <( >( =( $( and zsh glob qualifiers, f(), a=( )
            word_start_ = true;
            ++i_;
            return false;
        } else if (c == '&') {
            return ampersand();
        } else if (c == '\n') {
            ++i_;
            word_start_ = true;
            return here_doc_bodies();
        } else if (c == '<' && at(i_ + 1) == '<' && at(i_ + 2) != '<') {
            return here_doc_start();
        } else if (c == '<' && at(i_ + 1) == '<') {
            i_ += 3;  // here-string
            word_start_ = false;
            return false;
        }
        word_start_ = is_blank(c) || c == ';' || c == '|' || c == ')';
        ++i_;
        return false;
    }

    bool ampersand() {
        char prev = i_ > 0 ? t_[i_ - 1] : '\0';
        if (at(i_ + 1) == '&') {
            if (mask_) code_[i_ + 1] = 1;
            i_ += 2;
            word_start_ = true;
            return false;
        }
        if (prev == '>' || prev == '<' || at(i_ + 1) == '>') {  // >&2, <&0, &>file
            ++i_;
            word_start_ = false;
            return false;
        }
        return true;  // a lone '&' starts a background job and a further command
    }

    bool here_doc_start() {
        i_ += 2;
        HereDoc doc;
        if (at(i_) == '-') {
            doc.strip_tabs = true;
            ++i_;
        }
        while (i_ < t_.size() && is_blank(t_[i_])) ++i_;
        while (i_ < t_.size() && !is_blank(t_[i_]) && std::string_view(";|&<>()\n").find(t_[i_]) == std::string_view::npos) {
            char c = t_[i_++];
            if (c == '\'' || c == '"' || c == '\\') {
                doc.quoted = true;
                continue;
            }
            doc.delimiter.push_back(c);
        }
        if (doc.delimiter.empty()) return true;  // nothing the scanner can follow
        pending_.push_back(std::move(doc));
        word_start_ = false;
        return false;
    }

    // Called just after a newline: the bodies of the here-documents opened on that line.
    bool here_doc_bodies() {
        for (const auto& doc : pending_) {
            bool closed = false;
            while (i_ < t_.size() && !closed) {
                std::size_t end = t_.find('\n', i_);
                if (end == std::string_view::npos) end = t_.size();
                std::string_view line = t_.substr(i_, end - i_);
                if (doc.strip_tabs) {
                    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
                }
                if (line == doc.delimiter) {
                    closed = true;
                } else if (!doc.quoted) {
                    for (std::size_t k = i_; k < end; ++k) {
                        if (t_[k] == '\\') {
                            ++k;
                        } else if (expands_to_command(t_, k)) {
                            return true;
                        }
                    }
                }
                i_ = end + 1;
            }
            if (!closed) return true;
        }
        pending_.clear();
        return false;
    }

    std::string_view t_;
    bool mask_;
    bool simple_ = false;
    CodeMask code_;
    std::size_t i_ = 0;
    Quote state_ = Quote::None;
    bool word_start_ = true;
    std::vector<HereDoc> pending_;
};

// ---- command starts ------------------------------------------------------------------------

constexpr std::array<std::string_view, 9> kKeywords = {"if", "then", "else", "elif", "do", "while", "until", "!",
                                                       "coproc"};
constexpr std::array<std::string_view, 6> kShells = {"sh", "bash", "zsh", "dash", "ksh", "fish"};

struct Wrapper {
    std::string_view name;
    // Options whose value is the next word ("-u NAME", "-s KILL").
    std::initializer_list<std::string_view> value_options;
};

const std::array<Wrapper, 12>& wrappers() {
    static const std::array<Wrapper, 12> table = {{
        {"env", {"-u", "--unset", "-C", "--chdir"}},
        {"nohup", {}},
        {"nice", {"-n", "--adjustment"}},
        {"ionice", {"-c", "--class", "-n", "--classdata", "-p", "--pid", "-P", "--pgid", "-u", "--uid"}},
        {"time", {"-f", "--format", "-o", "--output"}},
        {"timeout", {"-s", "--signal", "-k", "--kill-after"}},
        {"stdbuf", {"-i", "--input", "-o", "--output", "-e", "--error"}},
        {"command", {}},
        {"builtin", {}},
        {"exec", {"-a"}},
        {"setsid", {}},
        {"caffeinate", {"-t", "-w"}},
    }};
    return table;
}

const Wrapper* wrapper_named(std::string_view name) {
    for (const auto& w : wrappers()) {
        if (w.name == name) return &w;
    }
    return nullptr;
}

bool is_assignment(std::string_view w) {
    return !w.empty() && w[0] != '-' && w[0] != '/' && w.find('=') != std::string_view::npos;
}

using WordViews = std::vector<std::string_view>;

std::string join(std::span<const std::string_view> words, std::size_t from, std::size_t to) {
    to = std::min(to, words.size());
    std::size_t size = 0;
    for (std::size_t i = from; i < to; ++i) size += words[i].size() + 1;
    std::string s;
    s.reserve(size);
    for (std::size_t i = from; i < to; ++i) {
        if (!s.empty()) s += ' ';
        s += words[i];
    }
    return s;
}

// The words from `from` to `to` parted by single spaces. When they stand so in `piece`
// already, that stretch of the piece is the answer and nothing is copied (a nested text
// costs no copy per level); otherwise they are joined into `storage`. `tiled`: the words
// are known to part the piece by single spaces, so the stretch is found without a look.
std::string_view join_view(std::string_view piece, std::span<const std::string_view> words, std::size_t from,
                           std::size_t to, std::string& storage, bool tiled = false) {
    to = std::min(to, words.size());
    if (from >= to) return {};
    if (tiled) {
        const std::size_t begin = static_cast<std::size_t>(words[from].data() - piece.data());
        const std::size_t end = static_cast<std::size_t>(words[to - 1].data() - piece.data()) + words[to - 1].size();
        return piece.substr(begin, end - begin);
    }
    auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t begin = address(piece.data()), end = begin + piece.size();
    auto offset_in_piece = [&](std::string_view w) -> std::optional<std::size_t> {
        std::uintptr_t at = address(w.data());
        if (at < begin || at + w.size() > end) return std::nullopt;  // a word brace expansion built
        return at - begin;
    };
    auto first = offset_in_piece(words[from]);
    bool contiguous = first.has_value();
    std::size_t next = contiguous ? *first + words[from].size() : 0;
    for (std::size_t i = from + 1; i < to && contiguous; ++i) {
        auto at = offset_in_piece(words[i]);
        contiguous = at && *at == next + 1 && piece[next] == ' ';
        if (contiguous) next = *at + words[i].size();
    }
    if (contiguous) return piece.substr(*first, next - *first);
    storage = join(words, from, to);
    return storage;
}

// Whether `inner` is a stretch of `outer`'s bytes (not merely the same text).
bool stands_in(std::string_view inner, std::string_view outer) {
    auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    return address(inner.data()) >= address(outer.data()) &&
           address(inner.data()) + inner.size() <= address(outer.data()) + outer.size();
}

// Whether a stretch of a piece of code alone (every byte code, nothing cutting it), read on
// its own, is still one piece of code alone: it must start past the piece's first word, and
// a brace at either end must stand by a blank as it does in the piece, for its ends to part
// group braces as the piece's bytes around it did.
bool simple_stretch(std::string_view piece, std::string_view stretch) {
    const std::size_t begin = static_cast<std::size_t>(stretch.data() - piece.data());
    const std::size_t end = begin + stretch.size();
    if (begin == 0 || stretch.empty() || !is_blank(piece[begin - 1])) return false;
    const char last = stretch.back();
    return (last != '{' && last != '}') || (end < piece.size() && is_blank(piece[end]));
}

// Text handed to another command interpreter, without its outer quotes.
std::string_view unquoted_script(std::string_view text) {
    std::size_t from = text.starts_with("$'") ? 1 : 0;
    while (from < text.size() && (text[from] == '\'' || text[from] == '"')) ++from;
    std::size_t to = text.size();
    while (to > from && (text[to - 1] == '\'' || text[to - 1] == '"')) --to;
    return text.substr(from, to - from);
}

// Which bytes part a group brace from what stands before it (kBefore) and after '{' or '}'.
enum : std::uint8_t { kBefore = 1, kAfterOpen = 2, kAfterClose = 4 };
constexpr auto kBraceSeparators = [] {
    std::array<std::uint8_t, 256> t{};
    for (char c : std::string_view(" \t\n")) t[static_cast<unsigned char>(c)] = kBefore | kAfterOpen | kAfterClose;
    for (char c : std::string_view(";&|()")) t[static_cast<unsigned char>(c)] |= kBefore;
    for (char c : std::string_view(";&|)")) t[static_cast<unsigned char>(c)] |= kAfterClose;
    return t;
}();

bool separates(std::string_view t, std::size_t i, std::uint8_t which) {
    return i >= t.size() || (kBraceSeparators[static_cast<unsigned char>(t[i])] & which) != 0;
}

// '{' and '}' open and close a group only as words of their own ("{}" and "{a,b}" are text).
bool is_group_brace(std::string_view t, std::size_t i) {
    if (t[i] != '{' && t[i] != '}') return false;
    if (!separates(t, i + 1, t[i] == '{' ? kAfterOpen : kAfterClose)) return false;
    return i == 0 || separates(t, i - 1, kBefore);
}

// Quotes, backslashes, '$' or '`': the word is not brace-expanded as written.
bool holds_quoting_or_expansion(std::string_view word) {
    static constexpr auto kMarks = [] {
        std::array<bool, 256> marks{};
        for (char c : std::string_view("'\"\\$`")) marks[static_cast<unsigned char>(c)] = true;
        return marks;
    }();
    return std::any_of(word.begin(), word.end(), [](char c) { return kMarks[static_cast<unsigned char>(c)]; });
}

constexpr std::size_t kMaxBraceWords = 64;
constexpr std::size_t kMaxBraceDepth = 64;

// Brace expansion of an unquoted word: "{sudo,ls}" gives sudo and ls, "s{u,}do" gives sudo
// and sdo; empty results vanish as in the shell. Every word built is paid for from the
// budget; false when it runs out, or the words or nesting pass their caps, before the end.
bool expand_braces(const std::string& word, std::vector<std::string>& out, std::size_t& budget, std::size_t depth = 0) {
    if (out.size() >= kMaxBraceWords) return false;
    if (word.size() > budget || depth > kMaxBraceDepth) return false;
    budget -= word.size();
    std::size_t open = word.find('{');
    if (open == std::string::npos || holds_quoting_or_expansion(word)) {
        if (!word.empty()) out.push_back(word);
        return true;
    }
    int depth_in_word = 0;
    std::vector<std::size_t> commas;
    std::size_t close = std::string::npos;
    for (std::size_t i = open; i < word.size() && close == std::string::npos; ++i) {
        if (word[i] == '{') ++depth_in_word;
        if (word[i] == '}' && --depth_in_word == 0) close = i;
        if (word[i] == ',' && depth_in_word == 1) commas.push_back(i);
    }
    if (close == std::string::npos || commas.empty()) {
        if (!word.empty()) out.push_back(word);
        return true;
    }
    std::string_view whole = word, prefix = whole.substr(0, open), suffix = whole.substr(close + 1);
    std::size_t from = open + 1;
    commas.push_back(close);
    for (std::size_t c : commas) {
        // Each alternative is built once, in place.
        std::string next;
        next.reserve(prefix.size() + (c - from) + suffix.size());
        next.append(prefix).append(whole.substr(from, c - from)).append(suffix);
        if (!expand_braces(next, out, budget, depth + 1)) return false;
        from = c + 1;
    }
    return true;
}

// True when dequote_word surely hands the word back as written: it has no quotes,
// backslashes or blanks, or a lone quote and no backslash leaves the quote open.
bool stays_as_written(std::string_view word) {
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> special{};
        for (char c : std::string_view("\\'\" \t\n")) special[static_cast<unsigned char>(c)] = true;
        return special;
    }();
    bool quote = false;
    for (char c : word) {
        if (!kSpecial[static_cast<unsigned char>(c)]) continue;
        if ((c != '\'' && c != '"') || quote) return false;  // a backslash, a blank or a second quote
        quote = true;
    }
    return true;
}

// A word complete on its own without its quotes and backslashes; other words as written.
std::string dequote_word(std::string_view word) {
    if (stays_as_written(word)) return std::string(word);
    auto parsed = shell_words(word);
    if (!parsed || parsed->size() != 1) return std::string(word);
    return std::move((*parsed)[0].text);
}

// The lower-cased program name a word names, when it is short enough to be one of the
// names the views look for (wrappers, keywords, shells, eval, xargs, find); else empty.
std::string short_program_name(std::string_view word) {
    constexpr std::size_t kLongestName = 16;
    std::string_view name = file_name_or_word_view(word);
    if (name.size() > kLongestName) return {};
    return lower_ascii(name);
}

// The bytes a piece can end at.
bool may_cut(char c) {
    static constexpr auto kCuts = [] {
        std::array<bool, 256> cuts{};
        for (char m : std::string_view("\n;|()`{}&")) cuts[static_cast<unsigned char>(m)] = true;
        return cuts;
    }();
    return kCuts[static_cast<unsigned char>(c)];
}

// Whether a piece ends at byte `i` of `t` (a byte may_cut takes): newlines, ';' and '|'
// wherever they stand; parentheses, back quotes, group braces and a '&' that is no
// redirection where `is_code` holds for the byte.
template <class IsCode>
bool cuts_at(std::string_view t, std::size_t i, IsCode is_code) {
    char c = t[i];
    if (c == '\n' || c == ';' || c == '|') return true;
    if (!is_code(i)) return false;
    if (c == '&') {
        bool redirect = (i > 0 && (t[i - 1] == '>' || t[i - 1] == '<')) || (i + 1 < t.size() && t[i + 1] == '>');
        return !redirect;
    }
    return c == '(' || c == ')' || c == '`' || is_group_brace(t, i);
}

// Calls `piece(begin, end)` for every piece of `t`, cut where a command can start.
template <class IsCode, class Piece>
void cut_pieces(std::string_view t, IsCode is_code, Piece piece) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && (!may_cut(t[i]) || !cuts_at(t, i, is_code))) continue;
        piece(start, i);
        start = i + 1;
    }
}

// Work allowed per byte of the line (each nested or substituted text is read again) and a
// floor for short lines; past it the views stop and are marked incomplete.
constexpr std::size_t kBudgetPerByte = 8;
constexpr std::size_t kBudgetFloor = 1 << 16;
// Texts longer than this are read afresh rather than kept for replays.
constexpr std::size_t kLongestKept = 1024;

class StartCollector {
public:
    explicit StartCollector(std::size_t size) : budget_(kBudgetPerByte * size + kBudgetFloor) {}

    std::deque<std::string> texts;     // distinct starts (a deque never moves what it holds)
    std::vector<StartWords> words;     // their words, by number
    std::vector<std::uint32_t> order;  // the number of every start, in order
    bool complete = true;
    CodeMask line_code;  // code_positions of the first text collected

private:
    TextNumbers numbers_;  // views into `texts`

    // A start repeated on the line keeps the number it was first given; only a new one is
    // copied, with the sizes of its words unless brace expansion `built` some that splitting
    // the start could cut differently.
    void add_start(std::string_view start, std::span<const std::string_view> start_words, bool built) {
        std::optional<std::uint32_t> number = numbers_.find(start);
        if (!number) {
            number = numbers_.add(texts.emplace_back(start));
            StartWords& w = words.emplace_back();
            w.known = !built;
            if (w.known) {
                w.sizes.reserve(start_words.size());
                for (std::string_view word : start_words) w.sizes.push_back(static_cast<std::uint32_t>(word.size()));
            }
        }
        order.push_back(*number);
    }

    std::map<std::string, std::string> vars_, aliases_;
    std::size_t budget_;

    // The budget ran out at a payment: every later reading pays for some byte before it adds
    // a start, so nothing more can be added.
    bool spent() const { return !complete && budget_ == 0; }

    bool pay(std::size_t cost) {
        if (cost > budget_) {
            complete = false;
            budget_ = 0;
            return false;
        }
        budget_ -= cost;
        return true;
    }

public:

    // `words`, when not empty, are the words of `text` as split_word_views gives them, parting
    // it by single spaces. `simple`: read alone, every byte of the text is code and nothing
    // cuts it (see simple_stretch).
    void collect(std::string_view text, std::size_t depth, std::span<const std::string_view> words = {},
                 bool simple = false) {
        if (depth > kMaxNesting || !complete) return;
        // Variables and aliases often stand for the same text many times over; what one
        // text gave is given again while the definitions and the budget allow it.
        replayed(collected_, text, depth, [&] { collect_now(text, depth, words, simple); });
    }

    // The scanned line itself: its pieces as the scan cut them, a repeated piece known by its
    // number.
    void collect_line(const LineScan& line) {
        if (!complete || !pay(line.text.size())) return;
        line_read_ = true;
        line_code = line.code;
        numbered_.assign(line.numbers, std::nullopt);
        std::uint32_t previous = 0;
        bool previous_kept = false;
        for (const LinePiece& p : line.pieces) {
            if (spent()) return;
            // A piece that repeats the one before it gives again what that one gave.
            if (previous_kept && p.number == previous && replay_last()) continue;
            std::string_view piece = line.piece(p);
            replayed_numbered(p.number, [&] { add_piece(piece, 0, {}, line.simple); });
            previous = p.number;
            previous_kept = last_kept_ != nullptr;
        }
    }

private:
    // What one text or piece added to `order` and what it paid, under the definitions known
    // when it was read.
    struct Outcome {
        std::size_t definitions = 0;
        std::size_t cost = 0;
        std::size_t first = 0;
        std::size_t count = 0;
    };
    // By depth, then by text.
    using Outcomes = std::unordered_map<std::string, Outcome, TextHash, std::equal_to<>>;
    std::array<Outcomes, kMaxNesting + 1> collected_, pieces_;
    std::size_t definitions_ = 0;  // counts every change to vars_ and aliases_
    bool line_read_ = false;

    // Runs `work` for (text, depth), or adds what it added before when nothing it reads has
    // changed: the same definitions, and enough budget that every payment succeeds again.
    // A long text is read afresh each time (a replay pays the same, so the answers are the
    // same): a line holds few of them, and keeping one would hash and copy it at every level.
    template <class Work>
    void replayed(std::array<Outcomes, kMaxNesting + 1>& memos, std::string_view text, std::size_t depth, Work work) {
        if (text.size() > kLongestKept) {
            work();
            last_kept_ = nullptr;
            return;
        }
        Outcomes& memo = memos[depth];
        replayed_with(
            [&]() -> Outcome* {
                auto it = memo.find(text);
                return it == memo.end() ? nullptr : &it->second;
            },
            [&](const Outcome& o) { return &memo.insert_or_assign(std::string(text), o).first->second; }, work);
    }

    // The same for a piece of the scanned line, kept by its number.
    template <class Work>
    void replayed_numbered(std::uint32_t number, Work work) {
        replayed_with([&]() -> Outcome* { return numbered_[number] ? &*numbered_[number] : nullptr; },
                      [&](const Outcome& o) { return &numbered_[number].emplace(o); }, work);
    }

    // `find` gives the outcome kept, if any; `keep` keeps a new one where it stays put.
    template <class Find, class Keep, class Work>
    void replayed_with(Find find, Keep keep, Work work) {
        if (!complete) {
            work();
            last_kept_ = nullptr;
            return;
        }
        if (Outcome* kept = find(); kept && replay(*kept)) {
            last_kept_ = kept;
            return;
        }
        Outcome o{definitions_, budget_, order.size(), 0};
        work();
        last_kept_ = nullptr;  // whatever the nested texts kept
        if (!complete || definitions_ != o.definitions) return;
        o.cost -= budget_;
        o.count = order.size() - o.first;
        last_kept_ = keep(o);
    }

    // Outcomes of the scanned line's pieces, by number (sized once: they never move).
    std::vector<std::optional<Outcome>> numbered_;

    // Adds what an outcome added before, when nothing it reads has changed.
    bool replay(const Outcome& o) {
        if (o.definitions != definitions_ || o.cost > budget_) return false;
        budget_ -= o.cost;
        for (std::size_t k = 0; k < o.count; ++k) {
            std::uint32_t again = order[o.first + k];  // a copy: push_back may move `order`
            order.push_back(again);
        }
        return true;
    }

    // The outcome the last call of `replayed` used or kept, if any (elements of an unordered
    // map stay where they are).
    const Outcome* last_kept_ = nullptr;

    // Replays the outcome of the piece just read.
    bool replay_last() {
        if (!complete || !last_kept_) return false;
        return replay(*last_kept_);
    }

    void collect_now(std::string_view text, std::size_t depth, std::span<const std::string_view> words, bool simple) {
        if (!pay(text.size())) return;
        if (simple && line_read_ && !words.empty()) {
            // The scan below would find every byte code and make the text one piece: a
            // nested text is not scanned again at each level.
            replayed(pieces_, text, depth, [&] { add_piece(text, depth, words, true); });
            return;
        }
        // Where the scanner can follow the quoting and finds no hidden command, quoted
        // parentheses and braces stay text; otherwise every one of them counts.
        HiddenExecutionScan scan(text);
        bool hidden = scan.found();
        const bool all_code = !hidden && scan.simple();
        CodeMask code = hidden ? CodeMask(text.size(), 1) : scan.take_code_mask();
        if (!line_read_) {
            line_read_ = true;
            if (!hidden) line_code = code;
        }
        std::vector<std::string_view> pieces;
        cut_pieces(text, [&](std::size_t i) { return code[i] != 0; },
                   [&](std::size_t begin, std::size_t end) { pieces.push_back(text.substr(begin, end - begin)); });
        if (!words.empty() && pieces.size() == 1 && pieces[0].size() == text.size()) {
            // The text is one piece whose words are known already (a nested text that is a
            // stretch of the piece around it): it is not split again.
            replayed(pieces_, text, depth, [&] { add_piece(text, depth, words, all_code); });
            return;
        }
        std::string_view previous;
        bool previous_kept = false;
        for (auto piece : pieces) {
            if (spent()) return;
            // A piece that repeats the one before it gives again what that one gave, once
            // what it gave is kept (the same test the memo makes, without hashing it again).
            if (previous_kept && same_text(piece, previous) && replay_last()) continue;
            replayed(pieces_, piece, depth, [&] { add_piece(piece, depth, {}, all_code); });
            previous = piece;
            previous_kept = last_kept_ != nullptr;
        }
    }

    // `known`, when not empty, are the words of the piece as split_word_views gives them,
    // parting it by single spaces. `simple`: every byte of the piece is code (see collect).
    void add_piece(std::string_view piece, std::size_t depth, std::span<const std::string_view> known = {},
                   bool simple = false) {
        remember_definitions(piece);
        bool tiled = !known.empty();
        WordViews split;
        const bool braces = piece.find('{') != std::string_view::npos;
        std::size_t word_bytes = tiled ? piece.size() + 1 - known.size() : 0;
        if (known.empty()) {
            split = split_word_views(piece);
            known = split;
            if (!braces) {
                // Whether the words part the piece by single spaces, and what they hold.
                tiled = !split.empty();
                for (std::size_t k = 0; k < split.size(); ++k) {
                    word_bytes += split[k].size();
                    if (k > 0) {
                        const char* gap = split[k - 1].data() + split[k - 1].size();
                        tiled = tiled && gap + 1 == split[k].data() && *gap == ' ';
                    }
                }
            }
        }
        // Words are views into the piece, or into the expansions kept for words with braces.
        WordViews expanded_words;
        std::span<const std::string_view> words;
        bool built = false;  // some word comes from brace expansion and is not plain ASCII
        bool words_tile = false;
        if (!braces && word_bytes <= budget_) {
            // Nothing to expand: the words as they are, each paid for as the loop below would.
            budget_ -= word_bytes;
            words = known;
            words_tile = tiled;
        }
        const bool taken = !braces && !words.empty();
        for (std::string_view w : taken ? std::span<const std::string_view>() : known) {
            if (w.find('{') == std::string_view::npos) {  // nothing to expand: the word as it is
                if (w.size() > budget_) {
                    complete = false;
                    return;
                }
                budget_ -= w.size();
                expanded_words.push_back(w);
                continue;
            }
            const Expansion* expansion = expanded(w);
            if (!expansion) {
                complete = false;
                return;
            }
            expanded_words.insert(expanded_words.end(), expansion->words.begin(), expansion->words.end());
            built = built || !expansion->ascii;
        }
        if (!taken) words = expanded_words;
        std::size_t i = 0;
        std::string word, name;
        while (i < words.size()) {
            word = dequote_word(words[i]);
            name = short_program_name(word);
            if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end() || is_assignment(word)) {
                ++i;
            } else if (const Wrapper* w = wrapper_named(name)) {
                i = skip_options(words, i + 1, w->value_options);
            } else {
                break;
            }
        }
        if (i >= words.size()) return;
        std::string storage;
        std::string_view start = join_view(piece, words, i, words.size(), storage, words_tile);
        if (!pay(start.size())) return;
        add_start(start, words.subspan(i), built);
        if (auto replaced = substituted_program(word)) {
            // The program comes from a variable or alias set earlier in the line: judge the
            // command it stands for too ("X=sudo; $X ls", "alias x=sudo" then "x ls").
            collect(*replaced + " " + join(words, i + 1, words.size()), depth + 1);
        }
        nested(piece, words, i, name, depth, words_tile, simple && !built);
    }

    // What brace expansion made of a word and what it paid; a word repeated on the line
    // expands the same way whenever the budget covers that payment again.
    struct Expansion {
        std::vector<std::string> words;
        std::size_t cost = 0;
        // ASCII only: no word can hold a blank, so split_word_views of the words joined by
        // spaces gives them back (a byte of a longer character might be joined into a
        // Unicode space by the expansion).
        bool ascii = false;
    };
    std::unordered_map<std::string, Expansion, TextHash, std::equal_to<>> expansions_;  // never moved
    std::deque<Expansion> unkept_;  // expansions of long words, where the words handed out stay

    // Null when the budget or the caps run out (as a fresh expansion would).
    const Expansion* expanded(std::string_view word) {
        // A long word is expanded afresh each time (a replay pays the same): hashing and
        // copying it as a key would cost as much again.
        const bool keep = word.size() <= kLongestKept;
        auto it = keep ? expansions_.find(word) : expansions_.end();
        if (it != expansions_.end() && it->second.cost <= budget_) {
            budget_ -= it->second.cost;
            return &it->second;
        }
        Expansion e;
        std::size_t before = budget_;
        if (!expand_braces(std::string(word), e.words, budget_)) return nullptr;
        e.cost = before - budget_;
        e.ascii = std::all_of(e.words.begin(), e.words.end(), [](const std::string& w) {
            return std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        });
        // Words already handed out view the kept expansion: it is never replaced.
        if (!keep) return &unkept_.emplace_back(std::move(e));
        return &expansions_.try_emplace(std::string(word), std::move(e)).first->second;
    }

    // Literal variable and alias definitions the rest of the line can use as a program.
    void remember_definitions(std::string_view piece) {
        if (piece.find('=') == std::string_view::npos) return;  // every definition has one
        auto tokens = shell_words(piece);
        if (!tokens) return;
        std::size_t k = 0;
        while (k < tokens->size() && remember(vars_, (*tokens)[k])) ++k;
        if (k >= tokens->size()) return;
        const std::string& program = (*tokens)[k].text;
        bool declares = program == "export" || program == "declare" || program == "typeset" || program == "local" ||
                        program == "readonly";
        if (!declares && program != "alias") return;
        for (++k; k < tokens->size(); ++k) remember(program == "alias" ? aliases_ : vars_, (*tokens)[k]);
    }

    // True when the word is a literal NAME=value definition.
    bool remember(std::map<std::string, std::string>& into, const ShellWord& word) {
        std::size_t eq = word.text.find('=');
        if (eq == std::string::npos || eq == 0 || word.text[0] == '-' || word.text[0] == '/') return false;
        if (!word.dynamic) {
            into[word.text.substr(0, eq)] = word.text.substr(eq + 1);
            ++definitions_;
        }
        return true;
    }

    // `plain` is the program word without its quotes.
    std::optional<std::string> substituted_program(const std::string& plain) const {
        if (aliases_.empty() && vars_.empty()) return std::nullopt;
        auto alias = aliases_.find(plain);
        if (alias != aliases_.end()) return alias->second;
        if (!plain.starts_with('$')) return std::nullopt;
        std::string name = plain.substr(1);
        if (name.starts_with('{') && name.ends_with('}')) name = name.substr(1, name.size() - 2);
        auto var = vars_.find(name);
        if (var == vars_.end()) return std::nullopt;
        return var->second;
    }

    static std::size_t skip_options(std::span<const std::string_view> words, std::size_t i,
                                    std::initializer_list<std::string_view> value_options) {
        while (i < words.size() && !words[i].empty() && (words[i][0] == '-' || (words[i][0] >= '0' && words[i][0] <= '9'))) {
            bool takes_value =
                std::find(value_options.begin(), value_options.end(), words[i]) != value_options.end();
            i += takes_value ? 2 : 1;
        }
        return i;
    }

    // Commands given as text to eval, xargs, a shell's -c and find's -exec family.
    // `program` is the short_program_name of the word at `at`.
    // `piece` holds the words that are not built by brace expansion; `tiled`: they part it by
    // single spaces; `simple`: every byte of the piece is code.
    void nested(std::string_view piece, std::span<const std::string_view> words, std::size_t at,
                const std::string& program, std::size_t depth, bool tiled, bool simple) {
        std::string storage;
        // Collects the words from `from` to `to` as one text, without its outer quotes when
        // it is a `script`; a stretch of the piece left whole keeps its words.
        auto collect_words = [&](std::size_t from, std::size_t to, bool script) {
            to = std::min(to, words.size());
            std::string_view joined = join_view(piece, words, from, to, storage, tiled);
            std::string_view text = script ? unquoted_script(joined) : joined;
            bool same_words = from < to && text.size() == joined.size() && stands_in(joined, piece);
            collect(text, depth + 1, same_words ? words.subspan(from, to - from) : std::span<const std::string_view>(),
                    same_words && simple && simple_stretch(piece, text));
        };
        if (program == "eval" || program == "busybox") {
            collect_words(at + 1, words.size(), true);
        } else if (program == "xargs") {
            std::size_t i = skip_options(words, at + 1, {"-I", "-n", "-P", "-d", "-E", "-L", "-s", "-a"});
            collect_words(i, words.size(), false);
        } else if (std::find(kShells.begin(), kShells.end(), program) != kShells.end()) {
            for (std::size_t i = at + 1; i < words.size(); ++i) {
                std::string_view w = words[i];
                if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('c') != std::string::npos) {
                    collect_words(i + 1, words.size(), true);
                    break;
                }
            }
        } else if (program == "find") {
            for (std::size_t i = at + 1; i < words.size(); ++i) {
                std::string_view w = words[i];
                if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
                std::size_t end = i + 1;
                while (end < words.size() && words[end] != "\\;" && words[end] != "+" && words[end] != "';'") ++end;
                collect_words(i + 1, end, false);
                i = end;
            }
        }
    }
};

}  // namespace

std::optional<std::vector<ShellWord>> shell_words(std::string_view t) {
    std::vector<ShellWord> out;
    ShellWord cur;
    bool in_word = false;
    std::size_t i = 0, n = t.size();
    auto flush = [&] {
        if (in_word) out.push_back(std::move(cur));
        cur = ShellWord{};
        in_word = false;
    };
    while (i < n) {
        char c = t[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            flush();
            ++i;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (i + 1 >= n) return std::nullopt;
            cur.text.push_back(t[i + 1]);
            i += 2;
        } else if (c == '\'') {
            std::size_t j = t.find('\'', i + 1);
            if (j == std::string_view::npos) return std::nullopt;
            cur.text.append(t.substr(i + 1, j - i - 1));
            i = j + 1;
        } else if (c == '$' && i + 1 < n && t[i + 1] == '\'') {
            cur.dynamic = true;  // escapes can spell any character
            i += 2;
            while (i < n && t[i] != '\'') {
                if (t[i] == '\\' && i + 1 < n) {
                    cur.text.push_back(t[i + 1]);
                    i += 2;
                } else {
                    cur.text.push_back(t[i++]);
                }
            }
            if (i >= n) return std::nullopt;
            ++i;
        } else if (c == '"') {
            ++i;
            while (i < n && t[i] != '"') {
                if (t[i] == '\\' && i + 1 < n) {
                    char e = t[i + 1];
                    if (std::string_view("$`\"\\\n").find(e) == std::string_view::npos) cur.text.push_back('\\');
                    cur.text.push_back(e);
                    i += 2;
                    continue;
                }
                if (t[i] == '$' || t[i] == '`') cur.dynamic = true;
                cur.text.push_back(t[i++]);
            }
            if (i >= n) return std::nullopt;
            ++i;
        } else {
            if (c == '$' || c == '`') cur.dynamic = true;
            cur.text.push_back(c);
            ++i;
        }
    }
    flush();
    return out;
}

CodeMask code_positions(std::string_view text) {
    HiddenExecutionScan scan(text);
    if (scan.found()) return {};
    return scan.code_mask();
}

namespace {

// One word from `i` on, quotes removed, up to an unquoted blank or operator.
std::string read_target_word(std::string_view t, std::size_t& i) {
    std::string word;
    while (i < t.size()) {
        char c = t[i];
        if (is_blank(c) || std::string_view("\n;&|<>()").find(c) != std::string_view::npos) break;
        if (c == '\\' && i + 1 < t.size()) {
            word.push_back(t[i + 1]);
            i += 2;
        } else if (c == '\'' || c == '"') {
            std::size_t end = t.find(c, i + 1);
            if (end == std::string_view::npos) end = t.size();
            word.append(t.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            word.push_back(c);
            ++i;
        }
    }
    return word;
}

}  // namespace

std::vector<std::string> redirect_targets_in(std::string_view t) { return redirect_targets_in(t, code_positions(t)); }

std::vector<std::string> redirect_targets_in(std::string_view t, const CodeMask& code) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '>' || (!code.empty() && !code[i])) continue;
        std::size_t j = i + 1;
        while (j < t.size() && (t[j] == '>' || t[j] == '|')) ++j;
        bool duplicate = j < t.size() && t[j] == '&';
        if (duplicate) ++j;
        if (j < t.size() && t[j] == '(') continue;  // process substitution, judged elsewhere
        while (j < t.size() && is_blank(t[j])) ++j;
        std::string word = read_target_word(t, j);
        i = j > 0 ? j - 1 : 0;
        if (word.empty()) continue;
        // ">&2" and ">&-" duplicate or close a descriptor; ">&name" writes the file.
        if (duplicate && (word == "-" || std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
            continue;
        }
        out.push_back(std::move(word));
    }
    return out;
}

std::string dequote_words(std::string_view piece) {
    std::string out;
    for (std::string_view w : split_word_views(piece)) {
        if (!out.empty()) out += ' ';
        if (stays_as_written(w)) {
            out += w;  // no copy of its own
        } else {
            out += dequote_word(w);
        }
    }
    return out;
}

std::optional<std::string> dequoted_if_changed(std::span<const std::string_view> words) {
    std::optional<std::string> out;  // made at the first word that changes
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (!out) {
            if (stays_as_written(w)) continue;
            std::string d = dequote_word(w);
            if (d == w) continue;
            out.emplace();
            for (std::size_t k = 0; k < i; ++k) out->append(words[k]).push_back(' ');
            out->append(d);
            continue;
        }
        out->push_back(' ');
        if (stays_as_written(w)) {
            out->append(w);
        } else {
            out->append(dequote_word(w));
        }
    }
    return out;
}

bool has_hidden_execution(std::string_view command) { return HiddenExecutionScan(command, false).found(); }

// How many of the pieces before it a new piece is compared with before it is looked up.
constexpr std::size_t kRecentPieces = 3;

LineScan scan_line(std::string_view text) {
    LineScan line;
    line.text = text;
    HiddenExecutionScan scan(text);
    line.hidden = scan.found();
    line.simple = !line.hidden && scan.simple();
    if (!line.hidden) line.code = scan.take_code_mask();
    TextNumbers numbers;
    auto is_code = [&](std::size_t i) { return line.cuts_as_code(i); };
    // Room for every piece and segment at once: a line of many short commands would
    // otherwise copy them over as they grow.
    std::size_t cut_bytes = 1 + static_cast<std::size_t>(std::count_if(text.begin(), text.end(), may_cut));
    line.pieces.reserve(cut_bytes);
    line.segments.reserve(cut_bytes);
    std::size_t piece_start = 0, segment_start = 0;
    std::size_t pair_end = 0;  // where the last "&&" the plain split takes ends
    const char* const bytes = text.data();
    // Read once: the loop below adds to the line, which the compiler cannot tell from these.
    const bool code_may_lack = !line.simple && !line.hidden;
    const std::uint8_t* const code = line.code.data();
    // Whether the piece from `begin` to `end` holds the same bytes as piece `q`: pieces are
    // mostly a few bytes long, compared here without a call.
    auto same_as = [&](std::size_t begin, std::size_t end, const LinePiece& q) {
        const std::size_t size = end - begin;
        if (q.end - q.begin != size) return false;
        if (size > 16) return std::memcmp(bytes + begin, bytes + q.begin, size) == 0;
        for (std::size_t k = 0; k < size; ++k) {
            if (bytes[begin + k] != bytes[q.begin + k]) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i <= text.size(); ++i) {
        while (i < text.size() && !may_cut(bytes[i])) ++i;
        bool end = i == text.size();
        if (end || cuts_at(text, i, is_code)) {
            LinePiece p{static_cast<std::uint32_t>(piece_start), static_cast<std::uint32_t>(i), 0};
            // A piece that repeats one of the last few (a run of one command, or a few taking
            // turns) is not looked up again.
            const std::size_t count = line.pieces.size();
            if (count > 0 && same_as(piece_start, i, line.pieces[count - 1])) {
                p.number = line.pieces[count - 1].number;
            } else {
                std::string_view piece = text.substr(piece_start, i - piece_start);
                std::size_t back = 2;
                while (back <= count && back <= kRecentPieces && !same_text(piece, line.piece(line.pieces[count - back]))) ++back;
                p.number = back <= count && back <= kRecentPieces ? line.pieces[count - back].number : numbers.number(piece);
            }
            line.pieces.push_back(p);
            if (!end && code_may_lack && !code[i]) line.cut_in_text = true;  // only a newline, ';' or '|' cuts there
            piece_start = i + 1;
        }
        // The plain segments: at every newline, ';' and '|', and at each "&&" found from the
        // left, wherever they stand.
        std::size_t separator = 0;
        const char c = end ? '\n' : bytes[i];
        if (c != '\n' && c != ';' && c != '|' && c != '&') continue;
        if (c != '&') {
            separator = 1;
        } else if (i >= pair_end && i + 1 < text.size() && bytes[i + 1] == '&') {
            separator = 2;
            pair_end = i + 2;
        }
        if (separator == 0) continue;
        LinePiece s{static_cast<std::uint32_t>(segment_start), static_cast<std::uint32_t>(i), 0};
        // No piece may be cut yet: an "&&" in quotes parts segments only.
        if (!line.pieces.empty() && line.pieces.back().begin == s.begin && line.pieces.back().end == s.end) {
            s.number = line.pieces.back().number;  // the segment is the piece just cut
        } else {
            s.number = numbers.number(text.substr(s.begin, s.end - s.begin));
        }
        line.segments.push_back(s);
        segment_start = i + separator;
    }
    line.numbers = numbers.size();
    return line;
}

CommandStarts command_starts(const LineScan& line) {
    StartCollector c(line.text.size());
    c.collect_line(line);
    std::vector<std::string> texts(std::make_move_iterator(c.texts.begin()), std::make_move_iterator(c.texts.end()));
    return CommandStarts{std::move(texts), std::move(c.words), std::move(c.order), c.complete, std::move(c.line_code)};
}

CommandStarts command_starts(std::string_view command) {
    StartCollector c(command.size());
    c.collect(command, 0);
    std::vector<std::string> texts(std::make_move_iterator(c.texts.begin()), std::make_move_iterator(c.texts.end()));
    return CommandStarts{std::move(texts), std::move(c.words), std::move(c.order), c.complete, std::move(c.line_code)};
}

std::vector<std::string_view> StartWords::in(std::string_view text) const {
    std::vector<std::string_view> out;
    out.reserve(sizes.size());
    std::size_t at = 0;
    for (std::uint32_t size : sizes) {
        out.push_back(text.substr(at, size));
        at += size + 1;
    }
    return out;
}

std::vector<std::string> CommandStarts::segments() const {
    std::vector<std::string> out;
    out.reserve(order.size());
    for (std::uint32_t n : order) out.push_back(texts[n]);
    return out;
}

std::vector<std::string> command_start_segments(std::string_view command) { return command_starts(command).segments(); }

}  // namespace vek::shell
