#include "shell/risk/command_parse.h"

#include <algorithm>
#include <array>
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

// Bytes that stand for themselves inside a word: neither ending it, nor quoting, expanding,
// globbing or control; '#' and '=' are read one by one (they mean something at a word's start).
constexpr auto kOrdinary = [] {
    std::array<bool, 256> ordinary{};
    for (unsigned u = 0x20; u < 0x100; ++u) ordinary[u] = u != 0x7f;
    for (char c : std::string_view(" ;&|<>()$`{}#=\\'\"*?[")) ordinary[static_cast<unsigned char>(c)] = false;
    return ordinary;
}();

// Bytes that stand for themselves inside double quotes.
constexpr auto kPlainInDoubleQuotes = [] {
    std::array<bool, 256> plain{};
    for (unsigned u = 0x20; u < 0x100; ++u) plain[u] = u != 0x7f;
    plain['\t'] = true;
    plain['\n'] = true;
    for (char c : std::string_view("\"$`\\")) plain[static_cast<unsigned char>(c)] = false;
    return plain;
}();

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
            if (std::size_t run = ordinary_run(); run > 0) {
                // Bytes that stand for themselves are taken together: a long word is not
                // grown one byte at a time.
                w.text.append(t_.substr(i_, run));
                i_ += run;
                continue;
            }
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

    // How many bytes from i_ on stand for themselves inside a word.
    std::size_t ordinary_run() const {
        std::size_t k = i_;
        while (k < t_.size() && kOrdinary[static_cast<unsigned char>(t_[k])]) ++k;
        return k - i_;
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
            std::size_t k = i_;
            while (k < t_.size() && kPlainInDoubleQuotes[static_cast<unsigned char>(t_[k])]) ++k;
            if (k > i_) {
                w.text.append(t_.substr(i_, k - i_));  // a run that stands for itself
                i_ = k;
                continue;
            }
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

namespace {

// One piece of a scanned line read alone: at most one simple command, since nothing inside
// a piece joins commands.
struct PieceParse {
    bool ok = false;
    std::optional<PlainCommand> command;
    std::vector<std::pair<std::size_t, std::size_t>> redirections;  // from the piece's start
};

PieceParse parse_piece(std::string_view piece) {
    PlainParser parser(piece);
    auto commands = parser.run();
    PieceParse out;
    if (!commands || commands->size() > 1) return out;
    out.ok = true;
    if (!commands->empty()) out.command = std::move(commands->front());
    out.redirections = std::move(parser.redirections());
    return out;
}

// Joins the pieces' commands as PlainParser joins commands at the separators that cut them.
class PieceJoiner {
public:
    explicit PieceJoiner(const LineScan& line) : line_(line), parsed_(line.numbers) {}

    std::optional<PlainLine> run() {
        const std::string_view t = line_.text;
        std::size_t consumed = 0;  // bytes before it belong to pieces or separators already read
        for (const LinePiece& p : line_.pieces) {
            if (p.end < consumed) continue;  // the second byte of "&&" or "||"
            std::size_t begin = std::max<std::size_t>(p.begin, consumed);
            const PieceParse* piece = nullptr;
            PieceParse rest;
            bool repeat = false;
            if (begin == p.begin) {
                auto& slot = parsed_[p.number];
                repeat = slot.has_value();
                if (!slot) slot = parse_piece(line_.piece(p));
                piece = &*slot;
            } else {
                rest = parse_piece(t.substr(begin, p.end - begin));  // after "&&" that no cut parts
                piece = &rest;
            }
            if (!piece->ok) return std::nullopt;
            for (auto [from, to] : piece->redirections) out_.null_redirections.emplace_back(begin + from, begin + to);
            bool words = piece->command.has_value();
            auto keep = [&] {
                if (!repeat) keep_command(begin == p.begin ? parsed_[p.number]->command : rest.command);
            };
            if (p.end == t.size()) {
                if (words) {
                    keep();
                } else if (last_ == Joiner::AndOr || last_ == Joiner::Pipe) {
                    return std::nullopt;  // the line ends inside a list or pipeline
                }
                break;
            }
            char c = t[p.end];
            char next = p.end + 1 < t.size() ? t[p.end + 1] : '\0';
            consumed = p.end + 1;
            if (c == '\n') {
                // A newline after '|', '&&' or '||' continues the list; elsewhere it ends a command.
                if (words) {
                    keep();
                    last_ = Joiner::Sequence;
                }
                continue;
            }
            bool twice = (c == '|' || c == '&') && next == c;
            if ((c == '|' && next == '&') || (c == '&' && !twice) || !words) return std::nullopt;
            if (c != ';' && c != '|' && c != '&') return std::nullopt;  // parentheses, braces, back quotes
            keep();
            last_ = c == ';' ? Joiner::Sequence : (c == '|' && !twice ? Joiner::Pipe : Joiner::AndOr);
            if (twice) consumed = p.end + 2;
        }
        return std::move(out_);
    }

private:
    // A command kept only when no earlier one has the same words; the first command's key is
    // made only once a second one needs the comparison (a line of one command makes none).
    void keep_command(std::optional<PlainCommand>& command) {
        if (out_.commands.empty()) {
            out_.commands.push_back(std::move(*command));
            return;
        }
        if (seen_.empty()) seen_.insert(key_of(out_.commands.front()));
        if (!seen_.insert(key_of(*command)).second) return;
        out_.commands.push_back(std::move(*command));
    }

    const std::string& key_of(const PlainCommand& command) {
        key_.clear();
        append_command_key(command, key_);
        return key_;
    }

    const LineScan& line_;
    std::vector<std::optional<PieceParse>> parsed_;  // by piece number
    std::unordered_set<std::string> seen_;
    std::string key_;
    PlainLine out_;
    Joiner last_ = Joiner::None;
};

}  // namespace

std::optional<PlainLine> parse_plain_line(const LineScan& line) {
    // A separator inside quotes or a comment cuts a word the shell keeps whole, and a hidden
    // command leaves no code to cut by: the line is parsed as text then.
    if (line.hidden || line.cut_in_text) return parse_plain_line(line.text);
    return PieceJoiner(line).run();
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
