// Parses a glob into tokens, then picks a literal strategy or translates it to an RE2 expression.
#include "workspace/search/glob.h"

#include <re2/re2.h>

#include <cstdio>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/text.h"

namespace vek::workspace::search {

namespace {

// Turns a glob into a test on paths. The pattern is made valid UTF-8, decoded to code points and
// parsed into tokens, where a group in braces nests token lists of its own. Compiling then looks
// for token shapes that a plain string comparison can answer and writes a regular expression only
// for the others; matching runs whichever test was picked. Both ways must agree, so a change in
// how a token is translated also has to hold for the literal shapes.
enum class TokenKind { Literal, Any, ZeroOrMore, RecursivePrefix, RecursiveSuffix, RecursiveZeroOrMore, Class, Alternates };

struct Token {
    TokenKind kind;
    char32_t ch = 0;                                   // Literal
    bool negated = false;                              // Class
    // A single character is kept as a range with equal ends.
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
    std::vector<std::vector<Token>> alternatives;      // Alternates
};

using Tokens = std::vector<Token>;

// Expects valid UTF-8, since the lead byte alone decides the length. For C3 A9, C3 & 1F is 3, and
// 3 << 6 | 29 gives E9. Working on code points lets "?" and class ranges count characters, not
// bytes.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Serves one parse() only, as that moves the finished tokens out. The stack holds the top-level
// list and, inside braces, the alternative being read above it.
class Parser {
public:
    explicit Parser(std::u32string chars) : chars_(std::move(chars)) {}

    // Answers the reason text on failure.
    Result<Tokens> parse() {
        stack_.emplace_back();  // top-level token list
        while (pos_ < chars_.size()) {
            char32_t c = chars_[pos_++];
            std::optional<std::string> err;
            switch (c) {
                case '?': push({TokenKind::Any}); break;
                case '*': parse_star(); break;
                case '[': err = parse_class(); break;
                case '{': err = open_alternates(); break;
                case '}': err = close_alternates(); break;
                case ',': split_alternative(); break;
                case '\\':
                    if (pos_ >= chars_.size()) err = "dangling '\\'";
                    else push_literal(chars_[pos_++]);
                    break;
                default: push_literal(c); break;
            }
            if (err) return bare_error(*err);
            prev_ = c;
        }
        if (in_alternates()) return bare_error("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
        return std::move(stack_.front());
    }

private:
    bool in_alternates() const { return stack_.size() > 1; }
    Tokens& current() { return stack_.back(); }
    void push(Token t) { current().push_back(std::move(t)); }
    void push_literal(char32_t c) {
        Token t{TokenKind::Literal};
        t.ch = c;
        push(std::move(t));
    }

    void parse_star() {
        bool double_star = pos_ < chars_.size() && chars_[pos_] == '*';
        if (!double_star) return push({TokenKind::ZeroOrMore});
        ++pos_;
        bool at_end = pos_ >= chars_.size();
        char32_t next = at_end ? 0 : chars_[pos_];
        auto two_stars = [&] {
            push({TokenKind::ZeroOrMore});
            push({TokenKind::ZeroOrMore});
        };
        if (current().empty()) {
            // "**" opening the pattern (or an alternative) is a recursive prefix only as a whole component.
            if (!at_end && next != '/') return two_stars();
            if (!at_end) ++pos_;
            return push({TokenKind::RecursivePrefix});
        }
        if (prev_ != '/') return two_stars();
        bool is_suffix;
        if (at_end) {
            is_suffix = true;
        } else if ((next == ',' || next == '}') && in_alternates()) {
            is_suffix = true;
        } else if (next == '/') {
            ++pos_;
            is_suffix = false;
        } else {
            return two_stars();
        }
        // The "/" before "**" is folded into the recursive token.
        Token last = std::move(current().back());
        current().pop_back();
        if (last.kind == TokenKind::RecursivePrefix || last.kind == TokenKind::RecursiveSuffix) return push(std::move(last));
        push({is_suffix ? TokenKind::RecursiveSuffix : TokenKind::RecursiveZeroOrMore});
    }

    // A "]" closes the class only after a first member, so "[]a]" holds "]" and "a", and a parsed
    // class is never empty. A backslash is an ordinary member here.
    std::optional<std::string> parse_class() {
        Token t{TokenKind::Class};
        if (pos_ < chars_.size() && (chars_[pos_] == '!' || chars_[pos_] == '^')) {
            t.negated = true;
            ++pos_;
        }
        bool first = true;
        bool closed = false;
        while (pos_ < chars_.size()) {
            char32_t c = chars_[pos_++];
            if (c == ']' && !first) {
                closed = true;
                break;
            }
            first = false;
            // A "-" makes a range only with a character on both sides: "[a-z]" is one range,
            // "[a-]" holds "a" and "-".
            bool is_range = pos_ + 1 < chars_.size() && chars_[pos_] == '-' && chars_[pos_ + 1] != ']';
            if (!is_range) {
                t.ranges.emplace_back(c, c);
                continue;
            }
            char32_t end = chars_[pos_ + 1];
            pos_ += 2;
            if (c > end) {
                std::string msg = "invalid range; '";
                utf8_append(msg, c);
                msg += "' > '";
                utf8_append(msg, end);
                return msg + "'";
            }
            t.ranges.emplace_back(c, end);
        }
        if (!closed) return std::string("unclosed character class; missing ']'");
        push(std::move(t));
        return std::nullopt;
    }

    // One level only: finished_ collects the alternatives of the single open group.
    std::optional<std::string> open_alternates() {
        if (in_alternates()) return std::string("nested alternate groups are not allowed");
        stack_.emplace_back();
        return std::nullopt;
    }

    void split_alternative() {
        if (!in_alternates()) return push_literal(',');
        finished_.push_back(std::move(current()));
        current().clear();
    }

    // The last alternative has no comma after it, so it is added here. The pop must precede the
    // push, so that the group lands in the top-level list. "{a,,b}" keeps two alternatives; "{}"
    // keeps none and matches empty text.
    std::optional<std::string> close_alternates() {
        if (!in_alternates()) return std::string("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
        finished_.push_back(std::move(current()));
        stack_.pop_back();
        Token t{TokenKind::Alternates};
        for (auto& alt : finished_)
            if (!alt.empty()) t.alternatives.push_back(std::move(alt));  // empty alternatives are dropped
        finished_.clear();
        push(std::move(t));
        return std::nullopt;
    }

    std::u32string chars_;
    std::size_t pos_ = 0;
    char32_t prev_ = 0;
    std::vector<Tokens> stack_;
    std::vector<Tokens> finished_;
};

// The hex form keeps "]", "^" or "-" from being read as class syntax; "a" becomes \x{61}. The
// longest form, \x{10FFFF}, has ten characters and fits the buffer.
void append_class_char(std::string& re, char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    re += buf;
}

void append_regex(std::string& re, const Tokens& tokens, bool sep) {
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        switch (t.kind) {
            case TokenKind::Literal: {
                std::string lit;
                utf8_append(lit, t.ch);
                re += RE2::QuoteMeta(lit);
                break;
            }
            case TokenKind::Any: re += sep ? "[^/]" : "."; break;
            case TokenKind::ZeroOrMore: re += sep ? "[^/]*" : ".*"; break;
            // A lone "**" matches everything.
            case TokenKind::RecursivePrefix: re += k + 1 == tokens.size() ? ".*" : "(?:/?|.*/)"; break;
            case TokenKind::RecursiveSuffix: re += "/.*"; break;
            case TokenKind::RecursiveZeroOrMore: re += "(?:/|/.*/)"; break;
            case TokenKind::Class:
                re += t.negated ? "[^" : "[";
                // Otherwise "[!a]" would match "/" and cross into another directory.
                if (t.negated && sep) re += "/";
                for (auto [lo, hi] : t.ranges) {
                    append_class_char(re, lo);
                    if (hi != lo) {
                        re += "-";
                        append_class_char(re, hi);
                    }
                }
                re += "]";
                break;
            case TokenKind::Alternates:
                re += "(?:";
                for (std::size_t i = 0; i < t.alternatives.size(); ++i) {
                    if (i) re += "|";
                    append_regex(re, t.alternatives[i], sep);
                }
                re += ")";
                break;
        }
    }
}

// The literal text of tokens[from..] when every one is a literal, and not crossing "/" if asked.
std::optional<std::string> literal_tail(const Tokens& tokens, std::size_t from, bool forbid_slash) {
    // With no tokens left the answer is an empty string, not nullopt.
    std::string out;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Literal) return std::nullopt;
        if (forbid_slash && tokens[i].ch == '/') return std::nullopt;
        utf8_append(out, tokens[i].ch);
    }
    return out;
}

std::string_view basename_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Defaulted here, where RE2 is a complete type, because destroying re_ deletes the RE2 it owns.
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
Glob::~Glob() = default;

Result<Glob> Glob::compile(std::string_view pattern, GlobOptions options) {
    std::string text = utf8_lossy(pattern);
    auto tokens = Parser(decode_utf8(text)).parse();
    if (!tokens) return bare_error("error parsing glob '" + text + "': " + tokens.error());
    Glob g;
    g.pattern_ = text;
    const Tokens& t = *tokens;
    const bool sep = options.literal_separator;
    if (auto lit = literal_tail(t, 0, false)) {
        g.strategy_ = Strategy::Exact;
        g.literal_ = *lit;
        return g;
    }
    if (sep && !t.empty() && t[0].kind == TokenKind::RecursivePrefix) {
        if (auto lit = literal_tail(t, 1, true); lit && !lit->empty()) {
            g.strategy_ = Strategy::BasenameExact;
            g.literal_ = *lit;
            return g;
        }
        if (t.size() > 1 && t[1].kind == TokenKind::ZeroOrMore) {
            if (auto lit = literal_tail(t, 2, true)) {
                g.strategy_ = Strategy::BasenameSuffix;
                g.literal_ = *lit;
                return g;
            }
        }
    }
    // When "*" may cross "/", "*.rs" is an ending test on the whole path and accepts "src/a.rs".
    // With the separator option that would be too wide.
    if (!sep && !t.empty() && t[0].kind == TokenKind::ZeroOrMore) {
        if (auto lit = literal_tail(t, 1, false)) {
            g.strategy_ = Strategy::Suffix;
            g.literal_ = *lit;
            return g;
        }
    }
    // Lets "." match a newline, which a file name may contain.
    g.regex_ = "(?s)";
    append_regex(g.regex_, t, sep);
    RE2::Options ro;
    ro.set_log_errors(false);
    ro.set_encoding(RE2::Options::EncodingUTF8);
    g.re_ = std::make_unique<RE2>(g.regex_, ro);
    if (!g.re_->ok()) return bare_error("error parsing glob '" + text + "': " + g.re_->error());
    g.strategy_ = Strategy::Regex;
    return g;
}

bool Glob::matches(std::string_view path) const {
    switch (strategy_) {
        case Strategy::Exact: return path == literal_;
        case Strategy::BasenameExact: return basename_of(path) == literal_;
        case Strategy::BasenameSuffix: {
            auto name = basename_of(path);
            // The size check must come first: the unsigned subtraction would wrap for a short name
            // and substr would throw.
            return name.size() >= literal_.size() && name.substr(name.size() - literal_.size()) == literal_;
        }
        case Strategy::Suffix:
            return path.size() >= literal_.size() && path.substr(path.size() - literal_.size()) == literal_;
        case Strategy::Regex: break;
    }
    // File names need not be UTF-8; the engine reads UTF-8, so stray bytes become U+FFFD first.
    if (is_valid_utf8(path)) return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *re_);
    std::string lossy = utf8_lossy(path);
    return RE2::FullMatch(lossy, *re_);
}

}  // namespace vek::workspace::search
