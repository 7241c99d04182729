#include "shell/risk/command_parse.h"

#include <unordered_set>

namespace vek::shell {
namespace {

constexpr std::string_view kNullDevice = "/dev/null";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes that end a word outside quotes.
bool ends_word(char c) { return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')'; }
// Control characters other than tab and newline: the shell's reading of them is not ours.
bool is_control(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n') || u == 0x7f;
}

enum class Joiner { None, Sequence, AndOr, Pipe };

class PlainParser {
public:
    // `distinct`: a command equal to an earlier one is not kept again.
    explicit PlainParser(std::string_view t, bool distinct = false) : t_(t), distinct_(distinct) {}

    std::vector<std::pair<std::size_t, std::size_t>>& redirections() { return redirections_; }

    std::optional<std::vector<PlainCommand>> run() {
        while (i_ < t_.size()) {
            if (!step()) return std::nullopt;
        }
        if (!current_.words.empty()) {
            keep_command();
        } else if (last_ == Joiner::AndOr || last_ == Joiner::Pipe) {
            return std::nullopt;  // the line ends inside a list or pipeline
        }
        return std::move(out_);
    }

private:
    char at(std::size_t k) const { return k < t_.size() ? t_[k] : '\0'; }

    bool step() {
        char c = t_[i_];
        if (is_blank(c)) {
            ++i_;
            return true;
        }
        if (c == '\n') {
            ++i_;
            // A newline after '|', '&&' or '||' continues the list; elsewhere it ends a command.
            return current_.words.empty() || end_command(Joiner::Sequence);
        }
        if (c == ';') {
            ++i_;
            return !current_.words.empty() && end_command(Joiner::Sequence);
        }
        if (c == '|') {
            bool twice = at(i_ + 1) == '|';
            if (at(i_ + 1) == '&') return false;
            i_ += twice ? 2 : 1;
            return !current_.words.empty() && end_command(twice ? Joiner::AndOr : Joiner::Pipe);
        }
        std::size_t start = i_;
        if (c == '&') {
            if (at(i_ + 1) == '&') {
                i_ += 2;
                return !current_.words.empty() && end_command(Joiner::AndOr);
            }
            if (at(i_ + 1) == '>') {
                i_ += 2;
                return redirect_to_null() && spanned(start);
            }
            return false;  // a background job
        }
        if (c == '>') {
            ++i_;
            return output_redirect("") && spanned(start);
        }
        if (is_digit(c)) {
            std::size_t k = i_;
            while (is_digit(at(k))) ++k;
            if (at(k) == '>') {
                std::string_view fd = t_.substr(i_, k - i_);
                i_ = k + 1;
                return output_redirect(fd) && spanned(start);
            }
        }
        if (c == '<' || c == '(' || c == ')') return false;
        return word();
    }

    bool spanned(std::size_t start) {
        redirections_.emplace_back(start, i_);
        return true;
    }

    bool end_command(Joiner j) {
        keep_command();
        last_ = j;
        return true;
    }

    void keep_command() {
        if (distinct_) {
            key_.clear();
            append_command_key(current_, key_);
            if (!seen_.insert(key_).second) {
                current_.words.clear();  // a repeat: its word list is used again
                return;
            }
        }
        out_.push_back(std::move(current_));
        current_ = PlainCommand{};
    }

    // After '>' (with an optional descriptor before it): "/dev/null", or "&1" for "2>&1".
    bool output_redirect(std::string_view fd) {
        if (fd != "" && fd != "1" && fd != "2") return false;
        if (at(i_) == '&') {
            bool ok = fd == "2" && at(i_ + 1) == '1' && (i_ + 2 >= t_.size() || ends_word(t_[i_ + 2]));
            i_ += 2;
            return ok;
        }
        return redirect_to_null();
    }

    bool redirect_to_null() {
        if (at(i_) == '>' || at(i_) == '|' || at(i_) == '&') return false;  // >> >| >&
        while (i_ < t_.size() && is_blank(t_[i_])) ++i_;
        PlainWord target;
        if (!read_word(target)) return false;
        return !target.quoted && !target.glob && target.text == kNullDevice;
    }

    bool word() {
        PlainWord w;
        if (!read_word(w)) return false;
        current_.words.push_back(std::move(w));
        return true;
    }

    bool read_word(PlainWord& w) {
        std::size_t start = i_;
        while (i_ < t_.size() && !ends_word(t_[i_])) {
            char c = t_[i_];
            if (is_control(c)) return false;
            switch (c) {
                case '$': case '`': case '{': case '}': return false;
                case '#':
                    if (i_ == start) return false;  // a comment
                    w.text.push_back(c);
                    ++i_;
                    break;
                case '=':
                    if (i_ == start) return false;  // zsh expands =name to a path
                    w.text.push_back(c);
                    ++i_;
                    break;
                case '\\':
                    if (i_ + 1 >= t_.size() || t_[i_ + 1] == '\n' || is_control(t_[i_ + 1])) return false;
                    w.text.push_back(t_[i_ + 1]);
                    w.quoted = true;
                    i_ += 2;
                    break;
                case '\'':
                    if (!single_quoted(w)) return false;
                    break;
                case '"':
                    if (!double_quoted(w)) return false;
                    break;
                case '*': case '?': case '[':
                    w.glob = true;
                    if (i_ == start) w.glob_first = true;
                    w.text.push_back(c);
                    ++i_;
                    break;
                default:
                    w.text.push_back(c);
                    ++i_;
            }
        }
        return i_ > start;
    }

    bool single_quoted(PlainWord& w) {
        std::size_t end = t_.find('\'', i_ + 1);
        if (end == std::string_view::npos) return false;
        w.text.append(t_.substr(i_ + 1, end - i_ - 1));
        w.quoted = true;
        i_ = end + 1;
        return true;
    }

    bool double_quoted(PlainWord& w) {
        ++i_;
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_];
            if (c == '$' || c == '`' || is_control(c)) return false;
            if (c == '\\') {
                char e = at(i_ + 1);
                if (e == '\n' || i_ + 1 >= t_.size()) return false;
                if (e != '"' && e != '\\' && e != '$' && e != '`') w.text.push_back('\\');
                w.text.push_back(e);
                i_ += 2;
                continue;
            }
            w.text.push_back(c);
            ++i_;
        }
        if (i_ >= t_.size()) return false;
        ++i_;
        w.quoted = true;
        return true;
    }

    std::string_view t_;
    bool distinct_;
    std::unordered_set<std::string> seen_;  // keys of the commands kept
    std::string key_;
    std::size_t i_ = 0;
    std::vector<PlainCommand> out_;
    PlainCommand current_;
    Joiner last_ = Joiner::None;
    std::vector<std::pair<std::size_t, std::size_t>> redirections_;
};

}  // namespace

std::optional<std::vector<PlainCommand>> parse_plain_commands(std::string_view line) { return PlainParser(line).run(); }

std::optional<PlainLine> parse_plain_line(std::string_view line) {
    PlainParser parser(line, /*distinct=*/true);
    auto commands = parser.run();
    if (!commands) return std::nullopt;
    return PlainLine{std::move(*commands), std::move(parser.redirections())};
}

void append_command_key(const PlainCommand& command, std::string& key) {
    // Each text prefixed by its length, so that no two word lists share a key.
    for (const auto& w : command.words) {
        std::size_t n = w.text.size();
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        key.append(w.text);
        key.push_back(static_cast<char>((w.quoted ? 1 : 0) | (w.glob ? 2 : 0) | (w.glob_first ? 4 : 0)));
    }
}

std::string without_null_redirections(std::string_view line, const PlainLine& parsed) {
    std::string out(line);
    for (auto [from, to] : parsed.null_redirections) {
        for (std::size_t k = from; k < to; ++k) out[k] = ' ';
    }
    return out;
}

std::string without_null_redirections(std::string_view line) {
    auto parsed = parse_plain_line(line);
    return parsed ? without_null_redirections(line, *parsed) : std::string(line);
}

}  // namespace vek::shell
