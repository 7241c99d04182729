/*
 * Reads shell text by recursive descent into a flat list of commands with their words,
 * redirections and marks for scope, pipe, background and function, and refuses what it cannot
 * follow. Control goes from a list through and-or lists, pipelines and commands down to words, and
 * a substitution inside a word starts a list again. The output, scope numbers, nesting count and
 * stop flag are shared by the parsers of the text and its back quotes. A failure sets the stop
 * flag, so callers test ok() before using a result. Here-document bodies wait for the next
 * newline.
 */
#include "shell/risk/shell_parse.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/text.h"

namespace vek::shell {
inline namespace parsed {
namespace {

// What peek() gives past the end of the text; NUL bytes never reach the reader.
constexpr char kNoChar = '\0';
// A descriptor number with more digits than this is refused rather than read.
constexpr std::size_t kMaxFdDigits = 9;

// These tests compare plain ASCII ranges, so the locale has no say and a byte above 0x7F fails
// them, even where char is signed.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
// The bytes that end an unquoted word.
bool is_meta(char c) {
    // kNoChar is not in this set, so a caller that wants "the word ends here" has to test at_end()
    // as well.
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
           c == '>';
}
// A digit counts as one parameter by itself: read_dollar takes $12 as $1 followed by the text 2,
// while ${12} is one number and is matched digit by digit in is_known_param_form.
bool is_special_param(char c) {
    return c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' || c == '!' || is_digit(c);
}
// Characters of a user name after ~ (and the + and - of ~+ and ~-).
bool is_user_char(char c) { return is_name_char(c) || c == '.' || c == '-' || c == '+'; }

// A byte for a problem text.
std::string shown(char c) { return c == '\n' ? std::string("a line break") : "'" + std::string(1, c) + "'"; }

// The empty string is no name, x2 is one and 2x is not.
bool is_name(std::string_view s) {
    if (s.empty() || !is_name_start(s[0])) return false;
    return std::all_of(s.begin(), s.end(), is_name_char);
}

// A function name bash takes: a plain word that is no operator and holds no expansion characters.
bool is_function_name(std::string_view s) {
    // The braces, '!' and '[' matter only as the first byte, the expansion characters anywhere.
    // Callers also require an unquoted literal word, since this sees the text after the quotes are
    // gone.
    if (s.empty() || s[0] == '{' || s[0] == '}' || s[0] == '!' || s[0] == '[') return false;
    return s.find_first_of("$`'\"\\=") == std::string_view::npos;
}

// Gives -1 for a byte that is no hex digit, which is how the digit reader in decode_escape knows
// where a number ends.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ${…} as bash knows it: an optional # or !, a name, number or special parameter, an optional
// [subscript], then nothing or an operator.
bool is_known_param_form(std::string_view s) {
    std::size_t i = 0;
    // A '#' or '!' is a prefix only when something follows it. In ${#x} it is skipped and x is the
    // name, while in ${#} it stays at index 0 and is matched below as the special parameter
    // itself.
    if (s.size() > 1 && (s[0] == '#' || s[0] == '!')) i = 1;
    if (i < s.size() && is_name_start(s[i])) {
        while (i < s.size() && is_name_char(s[i])) ++i;
    } else if (i < s.size() && is_digit(s[i])) {
        while (i < s.size() && is_digit(s[i])) ++i;
    } else if (i < s.size() && is_special_param(s[i])) {
        ++i;
    } else {
        // Also the way out for forms such as ${ cmd; }, whose first byte is a blank.
        return false;
    }
    if (i < s.size() && s[i] == '[') {
        // Counts brackets so that a subscript may hold another: in a[b[1]] the depth goes 1, 2, 1,
        // 0 and the loop stops at the last ']'. Reaching the end of the text with the depth above
        // zero means the subscript is open, and the form is refused.
        int depth = 0;
        for (; i < s.size(); ++i) {
            if (s[i] == '[') ++depth;
            if (s[i] == ']' && --depth == 0) break;
        }
        if (i == s.size()) return false;
        ++i;
    }
    // Only the first byte of the operator is checked; what follows it is accepted as it stands,
    // because read_braced_param has by then parsed the substitutions in it.
    return i == s.size() || std::string_view(":-=?+#%/^,@*").find(s[i]) != std::string_view::npos;
}

// Whether a here-document line ends in a backslash that joins it to the next line.
bool ends_in_continuation(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
    // Backslashes pair up from the left, so only an odd run leaves one over to join the lines: a
    // line ending in two backslashes ends there, one ending in three goes on.
    return n % 2 == 1;
}

// Puts a value back when a construct ends, however it ends.
template <class T>
class Restore {
public:
    // The new value is in place as soon as the guard exists and the old one is kept in saved_. The
    // many early returns after a failure therefore need no clean-up of their own. The guarded
    // variable must outlive the guard.
    Restore(T& ref, T value) : ref_(ref), saved_(std::exchange(ref, std::move(value))) {}
    ~Restore() { ref_ = std::move(saved_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& ref_;
    T saved_;
};

// Builds one word part by part, keeping its text and flags in step.
class WordBuilder {
public:
    // `begin` is an offset in the whole text, as Parser::offset() gives it, not an index into the
    // parser's own piece.
    explicit WordBuilder(std::uint32_t begin) { word_.begin = begin; }

    void literal(std::string_view s, bool quoted) {
        // Neighbouring text of the same quoting is merged into one part, and a change of quoting
        // opens a new one: a'b'c becomes the parts a, b (quoted) and c with the text abc. A quoted
        // empty string still opens a part, so the word '' is not empty().
        if (word_.parts.empty() || word_.parts.back().kind != WordPart::Kind::Literal ||
            word_.parts.back().quoted != quoted) {
            WordPart p;
            p.quoted = quoted;
            word_.parts.push_back(std::move(p));
        }
        word_.parts.back().text += s;
        word_.text += s;
        // The word's flag records that some part was quoted. Callers use it to tell a plain name
        // or operator from one written in quotes.
        word_.quoted = word_.quoted || quoted;
    }
    void literal(char c, bool quoted) { literal(std::string_view(&c, 1), quoted); }

    // `written` is the source text of the expansion with its '$' or back quotes, so the word's
    // text shows $HOME as typed and not a value. Expansions are kept as separate parts even when
    // they touch.
    void expansion(WordPart p, std::string_view written) {
        word_.quoted = word_.quoted || p.quoted;
        word_.text += written;
        word_.parts.push_back(std::move(p));
    }

    // The byte just appended lies in the part numbered part_count() - 1, which is how
    // note_path_expansion finds the part to mark.
    std::size_t part_count() const { return word_.parts.size(); }
    bool empty() const { return word_.parts.empty(); }
    // Marks the part at `index` (a Literal) as pathname or brace expansion.
    void mark_glob(std::size_t index) { word_.parts[index].glob = true; }
    // The flag covers the whole merged part, not the single brace.
    void mark_brace(std::size_t index) { word_.parts[index].brace = true; }
    // Appends every part of another word (array elements into their assignment).
    void append(const ShellWord& other) {
        // The parts are copied one by one without merging, so the flags on the other word's parts
        // survive.
        for (const auto& p : other.parts) word_.parts.push_back(p);
        word_.text += other.text;
        word_.quoted = word_.quoted || other.quoted;
    }

    ShellWord finish(std::uint32_t end) {
        word_.end = end;
        // One glob, one brace expansion or one expansion part is enough to make the word not
        // literal. A word without parts counts as literal, since the test over nothing holds.
        word_.literal = std::all_of(word_.parts.begin(), word_.parts.end(), [](const WordPart& p) {
            return p.kind == WordPart::Kind::Literal && !p.glob && !p.brace;
        });
        // The word is moved out, so the builder is spent after this call.
        return std::move(word_);
    }

private:
    ShellWord word_;
};

// For words the parser makes up itself, such as the name of a compound command's head. They have
// no place in the text, so both offsets are 0.
ShellWord literal_word(std::string_view text) {
    WordBuilder b(0);
    b.literal(text, false);
    return b.finish(0);
}

// How a word is read: as a command's word, as an assignment (no globbing or brace expansion,
// ~ also after = and :), or as the regular expression after =~ in [[ ]].
enum class WordMode : std::uint8_t { Normal, Assignment, Condition, Regex };

// Where a list of commands stopped.
enum class Stop : std::uint8_t {
    End,         // end of the text (or of a back-quoted text)
    CloseParen,  // ')'
    CaseBreak,   // ';;', ';&' or ';;&'
    Then,
    Elif,
    Else,
    Fi,
    Do,
    Done,
    Esac,
    CloseBrace,  // '}' as a reserved word
};

// A reserved word that ends a list, with the Stop value that reports it.
struct Closer {
    std::string_view word;
    Stop stop;
};
// The order of the entries does not matter, not even for "do" and "done": at_keyword also checks
// what follows the word, so "do" does not match at the start of "done".
constexpr Closer kClosers[] = {
    {"then", Stop::Then}, {"elif", Stop::Elif}, {"else", Stop::Else}, {"fi", Stop::Fi},
    {"done", Stop::Done}, {"do", Stop::Do},     {"esac", Stop::Esac}, {"}", Stop::CloseBrace},
};

// Serves the problem texts and also skip_closer, which moves on by the length of this string. For
// the stops in kClosers the result must therefore stay the bare reserved word without quotes or
// other decoration.
std::string_view stop_text(Stop s) {
    switch (s) {
        case Stop::End: return "the end of the text";
        case Stop::CloseParen: return "')'";
        case Stop::CaseBreak: return "';;'";
        default: break;
    }
    for (const auto& c : kClosers) {
        if (c.stop == s) return c.word;
    }
    return "?";
}

struct ListResult {
    Stop stop = Stop::End;
    // Counts whole and-or lists: "a && b; c" gives 2. Callers compare it with 0 to refuse an empty
    // body.
    std::size_t commands = 0;  // and-or lists read
};

// The parse of one text and the texts of its back quotes: the output and the budgets.
struct Shared {
    // `out` is held by reference and filled in place, so it must outlive this object and every
    // parser that uses it.
    explicit Shared(ParsedLine& o) : out(o) {}
    ParsedLine& out;
    // Starts at 1 because 0 is the scope of the top level, the default in Context.
    std::uint32_t next_scope = 1;
    std::uint32_t nesting = 0;
    // Kept apart from out.understood: a text cut short before the parse already counts as not
    // understood, yet its beginning is still read.
    bool stopped = false;

    void fail(std::string problem) {
        // The first problem is the one reported; a later one leaves the message alone and just
        // stops the parse.
        if (out.understood) {
            out.understood = false;
            out.problem = std::move(problem);
        }
        stopped = true;
    }
    std::uint32_t fresh_scope() { return next_scope++; }
};

// Counts one level of nesting while it lives; past kMaxParseDepth the parse stops.
class Nest {
public:
    explicit Nest(Shared& s) : s_(s) {
        // The counter lives in Shared, so back-quoted text, which gets a parser of its own, counts
        // toward the same limit. The limit also bounds how deep these functions call one another.
        // The destructor lowers the count even after a failure, since failing does not throw and
        // the guard is fully built.
        if (++s_.nesting > kMaxParseDepth) s_.fail("nesting deeper than the parse follows");
    }
    ~Nest() { --s_.nesting; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

private:
    Shared& s_;
};

// What a command inherits from where it stands.
struct Context {
    // A ( ) subshell gets a fresh scope at the same depth; a substitution gets a fresh scope and a
    // depth one higher. Commands that share a scope number stand in the same shell.
    std::uint32_t scope = 0;
    std::uint32_t depth = 0;
    bool in_function = false;
};

// A here-document whose body comes after the next newline.
struct PendingHereDoc {
    // Index into the command list, filled in by finish_command. Indices are used because the
    // vectors they point into grow while the parse goes on, which would break pointers.
    std::size_t command = 0;
    std::size_t redirection = 0;
    std::string delimiter;
    bool strip_tabs = false;
    bool expands = false;
};

// One command while its words are read; its place in the list is taken when it starts so that
// the commands of its substitutions come after it.
struct CommandBuild {
    // The slot taken by start_command; the command itself is built outside the list and moved into
    // the slot by finish_command.
    std::size_t index = 0;
    SimpleCommand command;
    std::vector<PendingHereDoc> here_docs;
};

class Parser {
public:
    // `base` is where `text` starts in the whole input, so that offsets from a back-quoted piece
    // count from the start of the line. `pending_outside` tells a nested parser that the text
    // around it still waits for a here-document body.
    Parser(Shared& shared, std::string_view text, std::uint32_t base, Context ctx, bool pending_outside)
        : s_(shared), t_(text), end_(text.size()), base_(base), ctx_(ctx), pending_outside_(pending_outside) {
        // Sets up the rule the reading functions rely on: pos_ does not rest on a
        // backslash-newline. Code that moves pos_ by hand calls settle() afterwards to keep it.
        settle();
    }

    // The whole text as a list of commands.
    void parse_all() {
        ListResult r = parse_list();
        if (!ok()) return;
        if (r.stop == Stop::CaseBreak) return fail("';;' outside a case");
        // A closer that reaches the top level had no construct to end, as in "a; fi" or a stray
        // ')'.
        if (r.stop != Stop::End) return fail(std::string(stop_text(r.stop)) + " without its opening");
        // The text ended before a newline could bring the body, as in "cat <<E" with nothing after
        // it.
        if (!pending_.empty()) fail("here-document without its end ('" + pending_.front().delimiter + "')");
    }

private:
    Shared& s_;
    std::string_view t_;
    std::size_t pos_ = 0;
    std::size_t end_;  // reading stops here: the text's end, or a here-document body's while it is read
    std::uint32_t base_;
    Context ctx_;
    // Here-documents of finished commands, in the order of their operators, which is the order in
    // which their bodies follow the next newline.
    std::vector<PendingHereDoc> pending_;
    std::size_t unfiled_here_docs_ = 0;  // here-documents of commands still being read
    // Here-documents of an enclosing text wait for a newline: one inside this substitution
    // would be read differently by the shells, so it is not followed.
    bool pending_outside_ = false;

    // The vector may move when a command is added. A reference to an element must not be held
    // across a call that can start a command.
    std::vector<SimpleCommand>& commands() { return s_.out.commands; }
    bool ok() const { return !s_.stopped; }
    void fail(std::string problem) { s_.fail(std::move(problem)); }
    std::uint32_t offset(std::size_t p) const { return base_ + static_cast<std::uint32_t>(p); }

    // ---- reading bytes ------------------------------------------------------------------

    bool at_end() const { return pos_ >= end_; }
    // Looks at the position as it is; it does not step over a continuation that begins there.
    char raw(std::size_t p) const { return p < end_ ? t_[p] : kNoChar; }
    // The next byte the shell reads from `p` on: a backslash-newline is removed.
    std::size_t skip_continuations(std::size_t p) const {
        while (p + 1 < end_ && t_[p] == '\\' && t_[p + 1] == '\n') p += 2;
        return p;
    }
    // The step that replaces p + 1 wherever the shell would remove a backslash-newline. Quoted
    // text that keeps such a pair is scanned with plain increments instead.
    std::size_t next_pos(std::size_t p) const { return skip_continuations(p + 1); }
    // Looks k bytes ahead as the shell counts them: with '&', a continuation and '&' in the text,
    // peek(1) at the first gives the second. Past the end it gives kNoChar.
    char peek(int k = 0) const {
        std::size_t p = pos_;
        for (int i = 0; i < k && p < end_; ++i) p = next_pos(p);
        return raw(p);
    }
    // Moves by the same steps that peek() counts, so bump(k) lands on the byte peek(k) showed.
    void bump(int k = 1) {
        for (int i = 0; i < k && pos_ < end_; ++i) pos_ = next_pos(pos_);
    }
    void settle() { pos_ = skip_continuations(pos_); }
    // Searches must go through this view and not t_: while a here-document body is read, end_ lies
    // before the end of t_, and a quote found beyond it would belong to other text.
    std::string_view limited() const { return t_.substr(0, end_); }

    // Whether the reserved word `kw` stands here, ended as a reserved word must be.
    bool at_keyword(std::string_view kw) const {
        // The comparison goes through next_pos, so a keyword split by a continuation still
        // matches. The byte after it must end a word: "if" matches in "if a" but not in "iffy". A
        // quoted 'if' fails on its quote, as it should for a plain word.
        std::size_t p = pos_;
        for (char c : kw) {
            if (raw(p) != c) return false;
            p = next_pos(p);
        }
        return p >= end_ || is_meta(raw(p));
    }
    void skip_keyword(std::string_view kw) { bump(static_cast<int>(kw.size())); }

    void skip_comment() {
        // Stops on the newline and does not consume it, because the newline may bring
        // here-document bodies. The search is for the raw byte: a backslash at the end of a
        // comment joins nothing.
        std::size_t nl = limited().find('\n', pos_);
        pos_ = nl == std::string_view::npos ? end_ : nl;
    }
    // Blanks and a comment, up to a newline.
    void skip_blanks() {
        // Called between words, which is what makes a '#' a comment here. Inside a word, as in
        // a#b, read_word takes it as an ordinary byte.
        while (ok() && !at_end()) {
            char c = peek();
            if (is_blank(c)) {
                bump();
            } else if (c == '#') {
                skip_comment();
            } else {
                break;
            }
        }
    }
    // Blanks, comments and newlines (reading the here-documents that wait for them).
    void skip_space() {
        while (ok() && !at_end()) {
            skip_blanks();
            if (peek() != '\n') break;
            // Goes through consume_newline and not bump(), since the text after the newline may be
            // a here-document body and not commands.
            consume_newline();
        }
    }

    // ---- here-documents -----------------------------------------------------------------

    void consume_newline() {
        // The command's here-documents are not in pending_ until finish_command has run, so this
        // newline could not give them their bodies. An array assignment that spans lines after a
        // here-document operator gets here.
        if (unfiled_here_docs_ > 0) return fail("a line break inside a command that has a here-document");
        if (pending_outside_) return fail("a line break inside a substitution while a here-document waits for its body");
        // A plain step instead of bump(): a backslash-newline right after this newline would be
        // the first line of a here-document body and must not be skipped. settle() runs once the
        // bodies have been taken out.
        ++pos_;
        if (!pending_.empty()) read_here_bodies();
        settle();
    }

    void read_here_bodies() {
        // Emptied before the first body is read, so that anything found in pending_ during an
        // expansion is known to come from inside that body.
        std::vector<PendingHereDoc> list = std::move(pending_);
        pending_.clear();
        for (const auto& h : list) {
            if (!ok()) return;
            read_here_body(h);
        }
    }

    void read_here_body(const PendingHereDoc& h) {
        std::size_t body_begin = pos_;
        std::size_t body_end = pos_;
        std::string body;
        // A line that a continuation joins to the one before is not compared with the delimiter:
        // after a body line ending in one backslash, a line "EOF" is more body. This holds just
        // for bodies that expand.
        bool joined = false;  // the line before ended in a continuation
        std::size_t p = pos_;
        std::string_view text = limited();
        for (;;) {
            // Reached when the lines ran out; a last line without a newline sets p to end_, so the
            // next round ends here.
            if (p >= end_) return fail("here-document without its end ('" + h.delimiter + "')");
            std::size_t nl = text.find('\n', p);
            bool last = nl == std::string_view::npos;
            std::size_t line_end = last ? end_ : nl;
            std::size_t q = p;
            // The tabs go before the comparison, so an indented delimiter still ends the body, and
            // the body text is stored without them.
            if (h.strip_tabs) {
                while (q < line_end && t_[q] == '\t') ++q;
            }
            std::string_view line = text.substr(q, line_end - q);
            if (!joined && line == h.delimiter) {
                // The body ends where the delimiter's line begins, its tabs included, while
                // reading resumes on the line after it.
                body_end = p;
                pos_ = last ? end_ : nl + 1;
                break;
            }
            body += line;
            if (!last) body.push_back('\n');
            joined = h.expands && ends_in_continuation(line);
            p = last ? end_ : nl + 1;
        }
        std::vector<WordPart> parts;
        // Reads the same range of the source text again for its substitutions; pos_ is already
        // past the delimiter and is put back there afterwards.
        if (h.expands) parts = expand_here_body(h, body_begin, body_end);
        if (!ok()) return;
        // Looked up only now, because expanding the body can add commands and move the vector.
        Redirection& r = commands()[h.command].redirections[h.redirection];
        r.here_body = std::move(body);
        r.here_parts = std::move(parts);
    }

    std::vector<WordPart> expand_here_body(const PendingHereDoc& h, std::size_t begin, std::size_t end) {
        const SimpleCommand& owner = commands()[h.command];
        // Taken from the command that owns the here-document and not from where the newline
        // stands: in "cat <<E; (" the newline is read inside the subshell, but the body belongs to
        // cat. The values are copied, as the reference may not survive the parse below.
        Context ctx{owner.scope, owner.depth, owner.in_function};
        std::size_t resume = pos_;
        std::vector<WordPart> parts;
        {
            // With end_ lowered to the end of the body, at_end() and the quote searches stop
            // there, so an open substitution in the body fails and does not run on into the
            // commands after it.
            Restore<std::size_t> limit(end_, end);
            Restore<Context> context(ctx_, ctx);
            pos_ = begin;
            settle();
            WordBuilder b(offset(begin));
            read_double_quoted_text(b, /*here_body=*/true);
            parts = b.finish(offset(end)).parts;
            if (ok() && !pending_.empty()) fail("here-document inside a here-document body");
        }
        pos_ = resume;
        return parts;
    }

    // ---- lists, pipelines, commands -----------------------------------------------------

    // Whether the list stops here, and at what.
    bool list_stops(Stop& stop) const {
        // Nothing is consumed here and `stop` is written just when the answer is true. The caller
        // decides how to step over the closer.
        if (at_end()) {
            stop = Stop::End;
            return true;
        }
        char c = peek();
        if (c == ')') {
            stop = Stop::CloseParen;
            return true;
        }
        if (c == ';' && (peek(1) == ';' || peek(1) == '&')) {
            stop = Stop::CaseBreak;
            return true;
        }
        // Reserved words close a list only where a command could start, which is where the callers
        // ask; in "echo fi" the fi has already been read as a word.
        for (const auto& closer : kClosers) {
            if (c == closer.word[0] && at_keyword(closer.word)) {
                stop = closer.stop;
                return true;
            }
        }
        return false;
    }

    ListResult parse_list() {
        ListResult result;
        while (ok()) {
            skip_space();
            if (!ok()) break;
            if (list_stops(result.stop)) return result;
            // Remembers where this and-or list begins, so that an '&' after it can mark the whole
            // job.
            std::size_t first = commands().size();
            parse_and_or();
            ++result.commands;
            if (!ok()) break;
            skip_blanks();
            char c = peek();
            // ";;" and ";&" are left in place for the case that encloses the list.
            if (c == ';' && peek(1) != ';' && peek(1) != '&') {
                bump();
            } else if (c == '&' && peek(1) != '&' && peek(1) != '>') {
                bump();
                if (peek() == '!' || peek() == '|') bump();  // zsh: &! and &| disown the job
                mark_background(first);
            } else if (c == '\n') {
                // The newline is both the end of the command and the trigger for waiting
                // here-document bodies.
                consume_newline();
            } else if (!list_stops(result.stop)) {
                fail("unexpected text after a command");
            }
        }
        return result;
    }

    // The commands from `first` on are one job in the background, in a subshell of its own.
    void mark_background(std::size_t first) {
        std::uint32_t scope = s_.fresh_scope();
        for (std::size_t i = first; i < commands().size(); ++i) {
            SimpleCommand& c = commands()[i];
            c.background = true;
            // Commands that already have a scope of their own, from ( ) or a substitution, keep
            // it. In "a && (b) &" a moves to the new scope, b stays in its subshell's, and both
            // are marked as background.
            if (c.scope == ctx_.scope) c.scope = scope;
        }
    }

    void parse_and_or() {
        parse_pipeline();
        while (ok()) {
            skip_blanks();
            char c = peek();
            if (!((c == '&' && peek(1) == '&') || (c == '|' && peek(1) == '|'))) break;
            bump(2);
            // Line breaks are allowed after && and ||, so this skips more than blanks.
            skip_space();
            parse_pipeline(/*after_operator=*/true);
        }
    }

    void parse_pipeline(bool after_operator = false) {
        std::size_t first = commands().size();
        bool coprocess = false;
        // Set once a time, ! or coproc has been read; together with the check below it decides
        // whether the pipeline may be empty.
        bool prefixed = false;
        for (;;) {
            skip_blanks();
            if (at_keyword("time")) {
                skip_keyword("time");
                skip_blanks();
                // Takes -p as time's own option only when it is a whole word; in "time -px" it
                // stays and is read as the command.
                if (peek() == '-' && peek(1) == 'p' && (is_meta(peek(2)) || peek(2) == kNoChar)) bump(2);
            } else if (at_keyword("!")) {
                skip_keyword("!");
            } else if (at_keyword("coproc")) {
                skip_keyword("coproc");
                skip_coprocess_name();
                coprocess = true;
                if (!is_name_start(peek()) && !at_compound_start()) return fail("a coproc that is not a plain command");
            } else {
                break;
            }
            prefixed = true;
        }
        if (!ok()) return;
        // After && or || a command must follow, so "a && time" at the end of the text is left to
        // parse_command, which refuses it.
        if (prefixed && !coprocess && !after_operator) {
            // `time` and `!` may stand alone before the end of the command.
            char c = peek();
            if (at_end() || c == '\n' || (c == ';' && peek(1) != ';' && peek(1) != '&') ||
                (c == '&' && peek(1) != '&' && peek(1) != '>'))
                return;
        }
        // The index at which the commands of each pipeline element begin. Counting from the list
        // rather than one per element is needed because an element may be a group or carry
        // substitutions.
        std::vector<std::size_t> starts;
        for (;;) {
            starts.push_back(commands().size());
            parse_command();
            if (!ok()) return;
            skip_blanks();
            if (peek() != '|' || peek(1) == '|') break;
            bump();
            if (peek() == '&') bump();  // |& pipes standard error too
            skip_space();
        }
        // Runs after the commands are filed, since finish_command overwrites the slot and would
        // undo the marks. A lone command needs none and stays in the scope around it.
        if (starts.size() > 1) mark_pipeline(starts);
        if (coprocess) mark_background(first);
    }

    // bash's `coproc NAME compound-command`: the name is no command.
    void skip_coprocess_name() {
        skip_blanks();
        // The name can be told from a command only by what follows it: in "coproc P { a; }" P is
        // skipped, in "coproc sort f" the position goes back to sort.
        std::size_t save = pos_;
        if (!is_name_start(peek())) return;
        while (is_name_char(peek())) bump();
        if (!is_blank(peek())) {
            pos_ = save;
            return;
        }
        skip_blanks();
        if (!at_compound_start()) pos_ = save;
    }

    void mark_pipeline(const std::vector<std::size_t>& starts) {
        std::size_t total = commands().size();
        for (std::size_t e = 0; e < starts.size(); ++e) {
            // An element's commands run up to the start of the next one, or to the end of the list
            // for the last.
            std::size_t stop = e + 1 < starts.size() ? starts[e + 1] : total;
            std::uint32_t scope = s_.fresh_scope();
            for (std::size_t i = starts[e]; i < stop; ++i) {
                SimpleCommand& c = commands()[i];
                // As for background jobs, a scope given by a subshell or substitution is kept.
                if (c.scope == ctx_.scope) c.scope = scope;
                if (c.depth != ctx_.depth) continue;  // a substitution's output is not the pipe
                // In "a | b | c" a is marked piped_out, b both ways and c piped_in. For "(x; y) |
                // z" both x and y are marked, since they stand at the same depth as the pipeline.
                if (e > 0) c.piped_in = true;
                if (e + 1 < starts.size()) c.piped_out = true;
            }
        }
    }

    bool at_compound_start() const {
        char c = peek();
        if (c == '(') return true;
        // "function" is left out: this answers what may stand as a function's body or after
        // coproc, not everything parse_compound can read.
        for (std::string_view kw : {"{", "[[", "if", "while", "until", "for", "select", "case"}) {
            if (c == kw[0] && at_keyword(kw)) return true;
        }
        return false;
    }

    // Whether nothing that can start a command stands here.
    bool command_missing() const {
        if (at_end()) return true;
        char c = peek();
        if (c == '\n' || c == ';' || c == '|' || c == ')') return true;
        // "&>" starts a redirection, and a command may begin with one.
        if (c == '&' && peek(1) != '>') return true;
        Stop stop;
        // A closer also means that no command is here, as in "a && fi".
        return list_stops(stop);
    }

    void parse_command() {
        skip_blanks();
        if (!ok()) return;
        if (command_missing()) {
            if (at_end()) return fail("a command is missing at the end of the text");
            return fail("a command is missing before " + shown(peek()));
        }
        // parse_pipeline has taken ! and coproc at the start of a pipeline, so finding one here
        // means it stands later, as in "a | ! b". The other words have no meaning at the start of
        // a command.
        for (std::string_view kw : {"!", "in", "]]", "coproc"}) {
            if (at_keyword(kw)) return fail("'" + std::string(kw) + "' where a command belongs");
        }
        // True means a compound command started here, even if reading it failed, so ok() is tested
        // separately on both ways out.
        if (!parse_compound()) {
            if (ok()) parse_simple();
            return;
        }
        if (ok()) parse_compound_redirections();
    }

    // A compound command here, if one starts here; false when none does.
    bool parse_compound() {
        char c = peek();
        if (c == '(') {
            Nest nest(s_);
            if (!ok()) return true;
            // Two parentheses together are read as arithmetic. Nested subshells written without a
            // blank between them end in a refusal in read_arith when the pairs do not fit.
            if (peek(1) == '(') {
                parse_arith_command();
            } else {
                parse_subshell();
            }
            return true;
        }
        struct Kind {
            std::string_view word;
            void (Parser::*parse)();
        };
        // One function may serve two words; parse_loop and parse_for look at the first byte again
        // to learn which one it was.
        static constexpr Kind kinds[] = {
            {"{", &Parser::parse_group},       {"[[", &Parser::parse_condition}, {"if", &Parser::parse_if},
            {"while", &Parser::parse_loop},    {"until", &Parser::parse_loop},   {"for", &Parser::parse_for},
            {"select", &Parser::parse_for},    {"case", &Parser::parse_case},    {"function", &Parser::parse_function},
        };
        for (const auto& k : kinds) {
            if (c != k.word[0] || !at_keyword(k.word)) continue;
            // Lives until the return below, so the whole construct counts as one level of nesting.
            Nest nest(s_);
            if (ok()) (this->*k.parse)();
            return true;
        }
        return false;
    }

    // A new command in the list, in the place it has in the text.
    CommandBuild start_command() {
        CommandBuild b;
        b.index = commands().size();
        // An empty command holds the place until finish_command fills it. After a failure the slot
        // may stay empty, which is one reason the list is not complete when the line was not
        // understood.
        commands().emplace_back();
        b.command.scope = ctx_.scope;
        b.command.depth = ctx_.depth;
        b.command.in_function = ctx_.in_function;
        return b;
    }

    void finish_command(CommandBuild& b) {
        // From here on the here-documents are counted by pending_, and the next newline may read
        // their bodies.
        unfiled_here_docs_ -= b.here_docs.size();
        for (auto& h : b.here_docs) {
            h.command = b.index;
            pending_.push_back(std::move(h));
        }
        // Replaces the whole slot, so b is spent and later changes must go through
        // commands()[index].
        commands()[b.index] = std::move(b.command);
    }

    // A pseudo-command for a compound command's head: its words are judged like a command's.
    CommandBuild start_head(std::string_view name) {
        CommandBuild b = start_command();
        b.command.words.push_back(literal_word(name));
        return b;
    }

    void parse_compound_redirections() {
        // Created at the first redirection, so a compound command without one adds no extra entry.
        // The entry follows the commands of the body in the list.
        std::optional<CommandBuild> holder;
        for (;;) {
            skip_blanks();
            if (!ok() || !redirection_starts()) break;
            if (!holder) {
                holder = start_command();
                holder->command.compound_redirections = true;
            }
            parse_redirection(*holder);
        }
        if (holder && ok()) finish_command(*holder);
    }

    // A list that must hold a command and stop at `expected`.
    void parse_body(Stop expected, std::string_view construct) {
        ListResult r = parse_list();
        if (!ok()) return;
        if (r.stop != expected) {
            return fail(std::string(construct) + " ended by " + std::string(stop_text(r.stop)) + " instead of " +
                        std::string(stop_text(expected)));
        }
        // An empty body is refused, for instance "{ }" or "( )". A case branch may be empty and so
        // does not come through here.
        if (r.commands == 0) return fail(std::string(construct) + " without a command");
        skip_closer(expected);
    }

    void skip_closer(Stop s) {
        // ')' is a single byte while stop_text gives it in quotes for messages, so it cannot take
        // the keyword path below.
        if (s == Stop::CloseParen) return bump();
        if (s == Stop::End) return;
        skip_keyword(stop_text(s));
    }

    void parse_group() {
        skip_keyword("{");
        // No new Context here: a { } group runs in the shell around it, in contrast to the
        // subshell below.
        parse_body(Stop::CloseBrace, "a { } group");
    }

    void parse_subshell() {
        bump();
        // A new scope marks what changes inside as invisible outside; the depth stays, as this is
        // no substitution. The guard puts the outer context back when the body is done.
        Restore<Context> ctx(ctx_, Context{s_.fresh_scope(), ctx_.depth, ctx_.in_function});
        parse_body(Stop::CloseParen, "a ( ) subshell");
    }

    void parse_if() {
        skip_keyword("if");
        for (;;) {
            // Each round reads one condition and its branch. In "if a; then b; elif c; then d;
            // else e; fi" the first round reads a and b and stops at elif, the second reads c and
            // d, and the else branch leaves through parse_body.
            parse_body(Stop::Then, "an if condition");
            if (!ok()) return;
            // Not parse_body, since a branch may stop at any of three words: fi, else or elif.
            ListResult r = parse_list();
            if (!ok()) return;
            if (r.commands == 0) return fail("a then without a command");
            if (r.stop == Stop::Fi) return skip_closer(Stop::Fi);
            if (r.stop == Stop::Else) {
                skip_closer(Stop::Else);
                return parse_body(Stop::Fi, "an else branch");
            }
            if (r.stop != Stop::Elif) return fail("an if ended by " + std::string(stop_text(r.stop)));
            skip_closer(Stop::Elif);
        }
    }

    void parse_loop() {
        skip_keyword(peek() == 'w' ? "while" : "until");
        // The condition is a full list, so its commands are recorded like those of the body.
        parse_body(Stop::Do, "a loop condition");
        if (ok()) parse_body(Stop::Done, "a loop body");
    }

    void parse_do_done() {
        skip_space();
        if (!ok()) return;
        if (!at_keyword("do")) return fail("a for loop without its do");
        skip_keyword("do");
        parse_body(Stop::Done, "a loop body");
    }

    void parse_for() {
        // Read before the keyword is skipped, as the byte is gone afterwards.
        bool select = peek() == 's';
        skip_keyword(select ? "select" : "for");
        skip_blanks();
        if (!select && peek() == '(' && peek(1) == '(') {
            // The head is started before its arithmetic is read, so it precedes the commands of
            // the substitutions in it. The words become "((" and the arithmetic.
            CommandBuild head = start_head("((");
            head.command.words.push_back(read_arith_word());
            if (!ok()) return;
            finish_command(head);
            skip_blanks();
            if (peek() == ';') bump();
            return parse_do_done();
        }
        CommandBuild head = start_head(select ? "select" : "for");
        if (at_end() || is_meta(peek())) return fail("a for loop without its name");
        ShellWord name = read_word(WordMode::Normal);
        if (!ok()) return;
        // `literal` rules out $x, `quoted` rules out 'x', and is_name rules out text such as 2x.
        if (!name.literal || name.quoted || !is_name(name.text)) return fail("a for loop over a name that is no name");
        head.command.words.push_back(std::move(name));
        skip_blanks();
        if (peek() == ';') {
            bump();
        } else {
            // The "in" may stand on a later line, and without one the loop goes straight to its
            // do. The head is then just "for" and the name; with a list it is "for", the name,
            // "in" and the items.
            skip_space();
            if (!ok()) return;
            if (at_keyword("in")) {
                skip_keyword("in");
                head.command.words.push_back(literal_word("in"));
                read_for_words(head.command);
                if (!ok()) return;
            }
        }
        // Filed before the body is parsed, so its slot is complete and comes ahead of the body's
        // commands.
        finish_command(head);
        parse_do_done();
    }

    // The words after `in`, up to ';' or a newline.
    void read_for_words(SimpleCommand& head) {
        for (;;) {
            skip_blanks();
            if (!ok()) return;
            char c = peek();
            if (c == ';' && peek(1) != ';' && peek(1) != '&') return bump();
            // Left for skip_space in parse_do_done, so that it passes through consume_newline.
            if (c == '\n') return;
            if (at_end()) return fail("a for loop without its do");
            // A '<' or '>' may begin a process substitution, which is a word; other bytes that end
            // words have no place in the list.
            if (is_meta(c) && !starts_process_sub()) return fail("unexpected " + shown(c) + " in a for list");
            head.words.push_back(read_word(WordMode::Normal));
            if (!ok()) return;
        }
    }

    void parse_case() {
        skip_keyword("case");
        skip_blanks();
        CommandBuild head = start_head("case");
        if (at_end() || (is_meta(peek()) && !starts_process_sub())) return fail("a case without its word");
        head.command.words.push_back(read_word(WordMode::Normal));
        if (!ok()) return;
        // Kept because the build is spent after finish_command, while read_case_patterns still
        // adds words to the filed head.
        std::size_t index = head.index;
        finish_command(head);
        skip_space();
        if (!ok()) return;
        if (!at_keyword("in")) return fail("a case without its in");
        skip_keyword("in");
        for (;;) {
            skip_space();
            if (!ok()) return;
            // Reached for a case without branches and after a last branch that ended in ";;".
            if (at_keyword("esac")) return skip_keyword("esac");
            read_case_patterns(index);
            if (!ok()) return;
            ListResult r = parse_list();
            if (!ok()) return;
            // The last branch may do without its ";;".
            if (r.stop == Stop::Esac) return skip_keyword("esac");
            if (r.stop != Stop::CaseBreak) return fail("a case branch ended by " + std::string(stop_text(r.stop)));
            // Two bytes cover ";;" and ";&"; the third of ";;&" follows below.
            bump(2);
            if (peek() == '&') bump();  // ;;&
        }
    }

    // `[(] pattern [| pattern]… )`; patterns that expand are judged with the case word.
    void read_case_patterns(std::size_t head_index) {
        if (peek() == '(') bump();
        for (;;) {
            skip_blanks();
            if (!ok()) return;
            if (at_end() || (is_meta(peek()) && !starts_process_sub())) return fail("a case branch without its pattern");
            ShellWord pattern = read_word(WordMode::Normal);
            if (!ok()) return;
            // A pattern of plain text or globs runs nothing and is dropped. One with an expansion
            // part, such as $(cmd)), is kept so that its substitution is reachable from a word.
            bool expands = std::any_of(pattern.parts.begin(), pattern.parts.end(),
                                       [](const WordPart& p) { return p.kind != WordPart::Kind::Literal; });
            if (expands) commands()[head_index].words.push_back(std::move(pattern));
            skip_blanks();
            char c = peek();
            if (c == '|') {
                bump();
            } else if (c == ')') {
                return bump();
            } else {
                return fail("a case pattern not ended by ')'");
            }
        }
    }

    void parse_condition() {
        skip_keyword("[[");
        CommandBuild head = start_head("[[");
        // Set by an unquoted =~ for just the next word, which is then read as a regular
        // expression, where bytes such as '|' do not end it.
        bool regex_next = false;
        for (;;) {
            skip_blanks();
            if (!ok()) return;
            if (at_end()) return fail("a [[ without its ]]");
            if (at_keyword("]]")) {
                skip_keyword("]]");
                head.command.words.push_back(literal_word("]]"));
                break;
            }
            char c = peek();
            std::string op;
            if ((c == '&' && peek(1) == '&') || (c == '|' && peek(1) == '|')) {
                // Both bytes are the same, so two copies of c spell the operator.
                op.assign(2, c);
            } else if (c == '(' || c == ')' || ((c == '<' || c == '>') && peek(1) != '(')) {
                op.assign(1, c);
            } else if (is_meta(c) && !starts_process_sub()) {
                return fail("unexpected " + shown(c) + " in [[ ]]");
            }
            if (!op.empty()) {
                bump(static_cast<int>(op.size()));
                head.command.words.push_back(literal_word(op));
                regex_next = false;
                continue;
            }
            ShellWord w = read_word(regex_next ? WordMode::Regex : WordMode::Condition);
            if (!ok()) return;
            // A quoted '=~' is an ordinary operand and does not change how the next word is read.
            regex_next = w.literal && !w.quoted && w.text == "=~";
            head.command.words.push_back(std::move(w));
        }
        finish_command(head);
    }

    void parse_arith_command() {
        CommandBuild head = start_head("((");
        head.command.words.push_back(read_arith_word());
        if (ok()) finish_command(head);
    }

    void parse_function() {
        skip_keyword("function");
        skip_blanks();
        if (at_end() || is_meta(peek())) return fail("a function without its name");
        ShellWord name = read_word(WordMode::Normal);
        if (!ok()) return;
        if (!name.literal || name.quoted || !is_function_name(name.text)) return fail("a function name that is not plain");
        skip_blanks();
        // The parentheses are optional after the word function, but an opening one must be closed
        // at once.
        if (peek() == '(') {
            bump();
            skip_blanks();
            if (peek() != ')') return fail("a function name followed by '(' without ')'");
            bump();
        }
        parse_function_body(name.text);
    }

    void parse_function_body(const std::string& name) {
        // Recorded before the body is read, so the name is there even if the body then stops the
        // parse.
        s_.out.functions.push_back(name);
        skip_space();
        if (!ok()) return;
        if (!at_compound_start()) return fail("a function body that is not a compound command");
        // Scope and depth stay as they are, since defining a function opens no shell; the flag
        // tells that these commands stand in a body. Redirections after the body are read under
        // the same guard.
        Restore<Context> ctx(ctx_, Context{ctx_.scope, ctx_.depth, true});
        if (parse_compound() && ok()) parse_compound_redirections();
    }

    // ---- simple commands ----------------------------------------------------------------

    void parse_simple() {
        CommandBuild b = start_command();
        SimpleCommand& cmd = b.command;
        for (;;) {
            skip_blanks();
            if (!ok() || at_end()) break;
            char c = peek();
            // The separator is left in place: parse_list, parse_and_or and parse_pipeline decide
            // by it what comes next.
            if (c == '\n' || c == ';' || c == ')' || c == '|') break;
            if (c == '&' && peek(1) != '>') break;
            if (c == '(') {
                // "name ()" defines a function only if the name is the sole thing read so far,
                // with no assignment or redirection before it.
                bool lone_name = cmd.words.size() == 1 && cmd.assignments.empty() && cmd.redirections.empty();
                if (lone_name && cmd.words[0].literal && !cmd.words[0].quoted &&
                    is_function_name(cmd.words[0].text) && b.index + 1 == commands().size()) {
                    std::string name = cmd.words[0].text;
                    // The slot was taken for a command that turns out to be a definition, so it is
                    // given back. The condition above makes sure that it is the last one in the
                    // list.
                    commands().pop_back();
                    bump();
                    skip_blanks();
                    if (peek() != ')') return fail("a function name followed by '(' without ')'");
                    bump();
                    return parse_function_body(name);
                }
                fail("'(' where a word belongs (a glob qualifier, or a subshell out of place)");
                break;
            }
            // Tested before words, because 2>f and {fd}>f begin with bytes that could also begin a
            // word.
            if (redirection_starts()) {
                parse_redirection(b);
            } else if (cmd.words.empty() && open_subscript()) {
                fail("a NAME[ whose ']' is past a blank (bash reads the subscript across it)");
                break;
            } else if (cmd.words.empty() && assignment_starts()) {
                ShellWord w = read_assignment();
                if (ok()) cmd.assignments.push_back(std::move(w));
            } else {
                ShellWord w = read_word(WordMode::Normal);
                if (ok()) cmd.words.push_back(std::move(w));
            }
        }
        // Also runs when the loop broke off on a problem, so what was read up to there is kept in
        // the list.
        finish_command(b);
    }

    // Scans from `p` over bytes that `pred` accepts, past continuations.
    template <class Pred>
    std::size_t scan(std::size_t p, Pred pred) const {
        while (p < end_ && pred(t_[p])) p = next_pos(p);
        return p;
    }

    bool starts_process_sub() const { return (peek() == '<' || peek() == '>') && peek(1) == '('; }

    bool redirection_starts() const {
        char c = peek();
        if (c == '<' || c == '>') return peek(1) != '(';
        if (c == '&') return peek(1) == '>';
        std::size_t p = pos_;
        // The digits must touch the operator: in "echo 2>f" the 2 is a descriptor, in "echo 2 >f"
        // it is an argument.
        if (is_digit(c)) {
            p = scan(p, is_digit);
        } else if (c == '{') {
            // The {name}> form, in which the shell picks a descriptor and stores its number in the
            // variable.
            p = next_pos(p);
            if (!is_name_start(raw(p))) return false;
            p = scan(p, is_name_char);
            if (raw(p) != '}') return false;
            p = next_pos(p);
        } else {
            return false;
        }
        char op = raw(p);
        // A '(' after the operator makes it a process substitution glued to a word, not a
        // redirection.
        return (op == '<' || op == '>') && raw(next_pos(p)) != '(';
    }

    // Call it only where redirection_starts() holds: the prefix is read here without checking its
    // form again, and the loop to '}' relies on that byte being there.
    void parse_redirection(CommandBuild& b) {
        Redirection r;
        std::size_t begin = pos_;
        if (is_digit(peek())) {
            std::string digits;
            while (is_digit(peek())) {
                digits.push_back(peek());
                bump();
            }
            // Nine digits give at most 999999999, which fits an int, so std::stoi cannot throw for
            // its range.
            if (digits.size() > kMaxFdDigits) return fail("a descriptor number too large");
            r.fd = std::stoi(digits);
        } else if (peek() == '{') {
            // The value -2 stands for the {name} form, whose descriptor number is not known from
            // the text.
            r.fd = -2;
            while (peek() != '}') bump();
            bump();
        }
        // For >& and <& the meaning depends on the target, so the operator is settled after the
        // target has been read.
        bool dup_or_file = false;
        bool dup_in = false;
        char c = peek();
        bump();
        if (c == '&') {  // &> and &>>
            bump();
            r.op = Redirection::Op::OutErr;
            if (peek() == '>') {
                bump();
                r.op = Redirection::Op::AppendErr;
            }
        } else if (c == '>') {
            char n = peek();
            if (n == '>') {
                bump();
                r.op = Redirection::Op::Append;
                if (peek() == '|' || peek() == '!') bump();  // zsh's >>| and >>!
            } else if (n == '|' || n == '!') {
                bump();
                r.op = Redirection::Op::Out;
            } else if (n == '&') {
                bump();
                dup_or_file = true;
            } else {
                r.op = Redirection::Op::Out;
            }
        } else {
            char n = peek();
            if (n == '<') {
                bump();
                if (peek() == '<') {
                    bump();
                    r.op = Redirection::Op::HereString;
                } else {
                    r.op = Redirection::Op::HereDoc;
                    bool strip = peek() == '-';
                    if (strip) bump();
                    // A here-document has a delimiter in place of a file, with quoting rules of
                    // its own, so the shared target code below is not used.
                    return parse_here_doc(b, std::move(r), strip);
                }
            } else if (n == '>') {
                bump();
                r.op = Redirection::Op::InOut;
            } else if (n == '&') {
                bump();
                dup_in = true;
            } else {
                r.op = Redirection::Op::In;
            }
        }
        skip_blanks();
        if (!ok()) return;
        // `< 2>f` : the 2 is the next redirection's descriptor, not this one's file.
        if (at_end() || (is_meta(peek()) && !starts_process_sub()) || redirection_starts()) {
            return fail("a redirection without its target ('" + std::string(t_.substr(begin, pos_ - begin)) + "')");
        }
        r.target = read_word(WordMode::Normal);
        if (!ok()) return;
        if (dup_or_file || dup_in) {
            // ">&2" becomes DupOut and ">&log" OutErr; "<&3" becomes DupIn. A target that is not
            // literal, such as $fd, is not known to be a descriptor and is treated as a file.
            bool descriptor = r.target.literal && is_descriptor(r.target.text);
            if (dup_or_file) r.op = descriptor ? Redirection::Op::DupOut : Redirection::Op::OutErr;
            if (dup_in) r.op = descriptor ? Redirection::Op::DupIn : Redirection::Op::In;
        }
        b.command.redirections.push_back(std::move(r));
    }

    // "2", "-" or "2-" (move): a descriptor, not a file.
    static bool is_descriptor(std::string_view s) {
        // The lone "-" closes a descriptor and must be tested first, as taking the suffix off
        // would leave an empty string, which is refused.
        if (s == "-") return true;
        if (!s.empty() && s.back() == '-') s.remove_suffix(1);
        return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
    }

    void parse_here_doc(CommandBuild& b, Redirection r, bool strip_tabs) {
        skip_blanks();
        if (!ok()) return;
        if (at_end() || is_meta(peek())) return fail("a here-document without its delimiter");
        std::uint32_t begin = offset(pos_);
        std::string delimiter;
        bool quoted = false;
        read_here_delimiter(delimiter, quoted);
        if (!ok()) return;
        WordBuilder w(begin);
        w.literal(delimiter, quoted);
        r.target = w.finish(offset(pos_));
        // Quoting any piece of the delimiter, as in <<'E' or <<\E, turns off expansion in the
        // body.
        r.here_expands = !quoted;
        PendingHereDoc h;
        // The index the redirection will have, taken before it is pushed below.
        h.redirection = b.command.redirections.size();
        h.delimiter = std::move(delimiter);
        h.strip_tabs = strip_tabs;
        h.expands = !quoted;
        b.here_docs.push_back(std::move(h));
        // Counts it until finish_command files it; a line break read in the meantime is refused in
        // consume_newline.
        ++unfiled_here_docs_;
        b.command.redirections.push_back(std::move(r));
    }

    // The delimiter is taken as written, quotes removed; it is never expanded.
    void read_here_delimiter(std::string& out, bool& quoted) {
        while (ok() && !at_end() && !is_meta(peek())) {
            char c = peek();
            if (c == '\'') {
                quoted = true;
                // Inside single quotes no byte is special, so the raw text is searched and a
                // backslash-newline in it is kept.
                std::size_t close = limited().find('\'', pos_ + 1);
                if (close == std::string_view::npos) return fail("unterminated single quote");
                out += t_.substr(pos_ + 1, close - pos_ - 1);
                pos_ = close + 1;
                settle();
            } else if (c == '"') {
                quoted = true;
                bump();
                for (;;) {
                    if (at_end()) return fail("unterminated double quote");
                    char d = peek();
                    if (d == '"') break;
                    // In double quotes a backslash is removed only before $, a back quote, '"' or
                    // another backslash. Before other bytes it falls through and becomes part of
                    // the delimiter.
                    if (d == '\\' && std::string_view("$`\"\\").find(raw(pos_ + 1)) != std::string_view::npos) {
                        out.push_back(raw(pos_ + 1));
                        pos_ += 2;
                        settle();
                        continue;
                    }
                    if (d == '`' || (d == '$' && (peek(1) == '(' || peek(1) == '{'))) {
                        return fail("an expansion in a here-document delimiter");
                    }
                    out.push_back(d);
                    bump();
                }
                bump();
            } else if (c == '\\') {
                if (pos_ + 1 >= end_) return fail("the text ends in a backslash");
                quoted = true;
                // The raw next byte can be taken, since pos_ is settled and this backslash does
                // not start a continuation.
                out.push_back(t_[pos_ + 1]);
                pos_ += 2;
                settle();
            } else if (c == '`' || (c == '$' && std::string_view("({'\"").find(peek(1)) != std::string_view::npos &&
                                    peek(1) != kNoChar)) {
                return fail("an expansion in a here-document delimiter");
            } else {
                out.push_back(c);
                bump();
            }
        }
    }

    // NAME[ without its ']' in the same word, where an assignment can stand.
    bool open_subscript() const {
        std::size_t p = pos_;
        if (!is_name_start(raw(p))) return false;
        p = scan(p, is_name_char);
        if (raw(p) != '[') return false;
        // For "a[1 + 2]=x" the scan stops at the blank after 1 and not at ']', so the answer is
        // true and the caller refuses the text instead of splitting it into words.
        p = scan(next_pos(p), [](char c) { return c != ']' && !is_meta(c); });
        return raw(p) != ']';
    }

    // NAME=, NAME+= or NAME[…]= here: an assignment, when no program word came before.
    bool assignment_starts() const {
        // A look ahead that leaves pos_ alone; read_assignment then reads the same bytes as a
        // word.
        std::size_t p = pos_;
        if (!is_name_start(raw(p))) return false;
        p = scan(p, is_name_char);
        if (raw(p) == '[') {
            p = scan(next_pos(p), [](char c) { return c != ']' && !is_meta(c); });
            if (raw(p) != ']') return false;
            p = next_pos(p);
        }
        // "a+=1" passes because '=' follows the plus; "a+b" fails and is read as a word.
        if (raw(p) == '+') p = next_pos(p);
        return raw(p) == '=';
    }

    ShellWord read_assignment() {
        std::uint32_t begin = offset(pos_);
        ShellWord head = read_word(WordMode::Assignment);
        // The word ended at '(' since that byte ends words. Only directly after a '=' does it open
        // an array; otherwise the head is returned and parse_simple meets the parenthesis.
        if (!ok() || peek() != '(' || head.text.empty() || head.text.back() != '=') return head;
        // NAME=(a b c): the elements are words of their own, joined into the assignment.
        WordBuilder b(begin);
        b.append(head);
        b.literal('(', false);
        bump();
        bool first = true;
        for (;;) {
            skip_space();
            if (!ok()) return b.finish(offset(pos_));
            if (at_end()) {
                fail("an array assignment without its ')'");
                return b.finish(offset(pos_));
            }
            if (peek() == ')') break;
            if (is_meta(peek()) && !starts_process_sub()) {
                fail("unexpected " + shown(peek()) + " in an array assignment");
                return b.finish(offset(pos_));
            }
            // The blanks and line breaks between elements are replaced by one space, so the joined
            // text reads a=(b c) however it was laid out.
            if (!first) b.literal(' ', false);
            first = false;
            // Elements are read like a command's words, with globbing and brace expansion, which
            // the plain value of an assignment does not get.
            b.append(read_word(WordMode::Normal));
        }
        bump();
        b.literal(')', false);
        if (!at_end() && !is_meta(peek())) fail("text glued after an array assignment");
        return b.finish(offset(pos_));
    }

    // ---- words --------------------------------------------------------------------------

    ShellWord read_word(WordMode mode) {
        // Callers make sure that a word starts here. On a byte that ends words this would return
        // an empty word without moving, and a caller's loop would not advance.
        WordBuilder b(offset(pos_));
        bool assignment = mode == WordMode::Assignment;
        bool expands_paths = mode == WordMode::Normal;  // globbing and brace expansion apply
        bool tilde_ok = true;                           // a ~ here starts a tilde expansion
        bool seen_equals = false;
        int regex_parens = 0;
        std::size_t bracket_part = SIZE_MAX;  // the part holding an unmatched unquoted '['
        std::size_t brace_part = SIZE_MAX;    // the part holding an unquoted '{'
        bool brace_separator = false;
        while (ok() && !at_end()) {
            char c = peek();
            // The permission holds for one byte: it is cleared on each round and given again only
            // after the first '=' or a ':' of an assignment.
            bool was_tilde_ok = tilde_ok;
            tilde_ok = false;
            if (is_meta(c)) {
                // A process substitution is part of the word it touches, so the loop goes on after
                // it.
                if ((c == '<' || c == '>') && peek(1) == '(') {
                    read_process_sub(b);
                    continue;
                }
                if (mode == WordMode::Regex && regex_byte(c, regex_parens)) {
                    b.literal(c, false);
                    bump();
                    continue;
                }
                break;
            }
            switch (c) {
                case '\'': read_single_quoted(b); break;
                case '"':
                    bump();
                    read_double_quoted_text(b, false);
                    break;
                case '\\': {
                    if (pos_ + 1 >= end_) {
                        fail("the text ends in a backslash");
                        break;
                    }
                    // An escaped byte becomes quoted text, which keeps an escaped '*' or '{' from
                    // being marked as an expansion.
                    b.literal(t_[pos_ + 1], true);
                    pos_ += 2;
                    settle();
                    break;
                }
                case '$': read_dollar(b, false); break;
                case '`': read_back_quoted(b, false); break;
                case '~':
                    // When read_tilde declines it has not moved, and the '~' is added as plain
                    // text.
                    if (was_tilde_ok && read_tilde(b, assignment)) break;
                    b.literal(c, false);
                    bump();
                    break;
                case '=':
                    if (b.empty() && mode == WordMode::Normal && peek(1) != '=' && peek(1) != kNoChar &&
                        !is_meta(peek(1))) {
                        fail("a word starting with '=' (zsh runs a path lookup on it)");
                        break;
                    }
                    b.literal(c, false);
                    bump();
                    // In "A=~/x" the tilde after the '=' expands; after a second '=' it does not.
                    if (assignment && !seen_equals) tilde_ok = true;
                    seen_equals = true;
                    break;
                default:
                    b.literal(c, false);
                    bump();
                    // As in PATH=~/bin:~/lib, where the tilde after the colon expands too.
                    if (assignment && c == ':') tilde_ok = true;
                    if (!expands_paths) break;
                    // Called after bump(), so peek() in there sees the byte after c.
                    note_path_expansion(b, c, bracket_part, brace_part, brace_separator);
                    break;
            }
        }
        if (regex_parens > 0) fail("unbalanced parentheses in a [[ ]] regular expression");
        return b.finish(offset(pos_));
    }

    // Bytes that end other words but stay in a [[ ]] regular expression: its groups and
    // alternatives, and blanks inside a group.
    bool regex_byte(char c, int& parens) const {
        // This changes the count of open parentheses, so it must be asked once for each byte. In
        // ^(a b|c)$ the count is 1 from '(' to ')', and the blank and the '|' stay in the word.
        if (c == '(') {
            ++parens;
            return true;
        }
        if (c == ')' && parens > 0) {
            --parens;
            return true;
        }
        // Outside a group a single '|' belongs to the expression, while "||" ends it and is the
        // operator of [[ ]].
        if (c == '|') return parens > 0 || peek(1) != '|';
        return parens > 0 && (is_blank(c) || c == '<' || c == '>');
    }

    // Follows unquoted glob and brace characters just appended to the last part.
    void note_path_expansion(WordBuilder& b, char c, std::size_t& bracket_part, std::size_t& brace_part,
                             bool& brace_separator) {
        // At least one part exists, because the caller has just appended c.
        std::size_t last = b.part_count() - 1;
        if (c == '*' || c == '?') {
            b.mark_glob(last);
        } else if (c == '[') {
            if (bracket_part == SIZE_MAX) bracket_part = last;
        } else if (c == ']') {
            if (bracket_part != SIZE_MAX) {
                // Quotes can split a bracket expression over several parts, as in [a"b"], so the
                // parts that hold its two ends are both marked.
                b.mark_glob(bracket_part);
                b.mark_glob(last);
                bracket_part = SIZE_MAX;
            }
        } else if (c == '{') {
            if (brace_part == SIZE_MAX) brace_part = last;
        } else if (c == ',' || (c == '.' && peek() == '.')) {
            if (brace_part != SIZE_MAX) brace_separator = true;
        } else if (c == '}') {
            if (brace_part != SIZE_MAX && brace_separator) {
                b.mark_brace(brace_part);
                b.mark_brace(last);
                brace_part = SIZE_MAX;
                brace_separator = false;
            }
        }
    }

    // ~ or ~user, ended by '/', the end of the word, or ':' in an assignment.
    bool read_tilde(WordBuilder& b, bool assignment) {
        std::size_t p = scan(next_pos(pos_), is_user_char);
        char after = raw(p);
        // Anything else after the name, such as a quote or '$', means that this is no tilde
        // expansion. Nothing has been consumed at this point.
        if (!(p >= end_ || after == '/' || is_meta(after) || (assignment && after == ':'))) return false;
        WordPart part;
        part.kind = WordPart::Kind::Tilde;
        std::size_t start = pos_;
        bump();
        while (pos_ < p) {
            // Holds what follows the '~', such as a user name, and is empty for a plain '~'. The
            // word's text still gets the tilde, through the written form.
            part.text.push_back(peek());
            bump();
        }
        b.expansion(std::move(part), t_.substr(start, pos_ - start));
        return true;
    }

    void read_single_quoted(WordBuilder& b) {
        std::size_t close = limited().find('\'', pos_ + 1);
        if (close == std::string_view::npos) return fail("unterminated single quote");
        // Added even when nothing is between the quotes, so that '' counts as a word.
        b.literal(t_.substr(pos_ + 1, close - pos_ - 1), true);
        pos_ = close + 1;
        // A continuation may follow the closing quote directly, and pos_ was set by hand.
        settle();
    }

    // The inside of double quotes (after the opening one), or a here-document body that expands
    // (read to the end of the text, where '"' is a plain byte).
    void read_double_quoted_text(WordBuilder& b, bool here_body) {
        for (;;) {
            if (!ok()) return;
            if (at_end()) {
                if (!here_body) fail("unterminated double quote");
                return;
            }
            char c = peek();
            if (c == '"' && !here_body) return bump();
            if (c == '\\') {
                char n = raw(pos_ + 1);
                // Before other bytes the backslash is ordinary text and is kept below.
                bool escapes = n == '$' || n == '`' || n == '\\' || (n == '"' && !here_body);
                if (escapes) {
                    b.literal(n, true);
                    pos_ += 2;
                    settle();
                    continue;
                }
                b.literal(c, true);
                bump();
                continue;
            }
            if (c == '$') {
                read_dollar(b, true);
            } else if (c == '`') {
                read_back_quoted(b, true);
            } else {
                // A run of plain bytes at once.
                std::size_t p = pos_;
                while (p < end_ && t_[p] != '"' && t_[p] != '\\' && t_[p] != '$' && t_[p] != '`') ++p;
                b.literal(t_.substr(pos_, p - pos_), true);
                pos_ = p;
                settle();
            }
        }
    }

    // At '$': an expansion, $'…' or $"…", or a plain '$'.
    void read_dollar(WordBuilder& b, bool quoted) {
        std::size_t start = pos_;
        char n = peek(1);
        // Inside double quotes $' is a plain '$' followed by a quote, so this applies to unquoted
        // text only.
        if (n == '\'' && !quoted) return read_ansi_c(b);
        if (n == '"' && !quoted) {
            bump(2);
            return read_double_quoted_text(b, false);
        }
        if (n == '(') {
            // "$((" is taken as arithmetic. A command substitution that opens with a subshell
            // needs a blank between the two parentheses to be read as one.
            if (peek(2) == '(') {
                bump(3);
                return finish_arith(b, start, ')', quoted);
            }
            bump(2);
            return read_substitution(b, start, WordPart::Kind::CommandSub, quoted);
        }
        if (n == '[') {
            bump(2);
            return finish_arith(b, start, ']', quoted);
        }
        if (n == '{') return read_braced_param(b, quoted);
        WordPart p;
        p.quoted = quoted;
        if (is_name_start(n)) {
            bump();
            while (is_name_char(peek())) {
                p.text.push_back(peek());
                bump();
            }
        } else if (is_special_param(n)) {
            p.text.push_back(n);
            // Steps over the '$' and one byte: "$10" is the parameter 1 followed by the text 0.
            bump(2);
        } else if (n == '~') {
            return fail("zsh's $~ (its value's glob characters, qualifiers included, would be live)");
        } else if ((n == '=' || n == '^' || n == '+') && is_name_start(peek(2))) {
            // zsh's $=X, $^X and $+X: bash reads a '$' and text; either way the value is not known.
            p.kind = WordPart::Kind::ParamOp;
            p.text.push_back(n);
            bump(2);
            while (is_name_char(peek())) {
                p.text.push_back(peek());
                bump();
            }
            return b.expansion(std::move(p), t_.substr(start, pos_ - start));
        } else {
            // A '$' that starts nothing, as at the end of a word, stands for itself.
            b.literal('$', quoted);
            return bump();
        }
        p.kind = WordPart::Kind::Param;
        b.expansion(std::move(p), t_.substr(start, pos_ - start));
    }

    // $'…' with its escapes decoded.
    void read_ansi_c(WordBuilder& b) {
        // next_pos finds the quote even if a continuation separates it from the '$'. From there on
        // the positions are raw, because a backslash-newline is not removed inside $'…'.
        std::size_t p = next_pos(pos_) + 1;
        std::string out;
        for (;;) {
            if (p >= end_) return fail("unterminated $'…' quote");
            char c = t_[p];
            if (c == '\'') break;
            if (c != '\\') {
                out.push_back(c);
                ++p;
                continue;
            }
            if (p + 1 >= end_) return fail("unterminated $'…' quote");
            p = decode_escape(p + 1, out);
            if (!ok()) return;
        }
        b.literal(out, true);
        pos_ = p + 1;
        settle();
    }

    // Decodes the escape whose letter is at `p`; returns the position after it.
    std::size_t decode_escape(std::size_t p, std::string& out) {
        // Called with `p` inside the text, which read_ansi_c checks beforehand.
        char e = t_[p];
        // Reads at most `max` digits and returns the value with the position after the last one.
        // If that position equals `from` there were none, and the escape is left as written. Eight
        // hex digits, the most asked for, just fill the 32 bits.
        auto digits = [&](std::size_t from, std::size_t max, int base) {
            std::uint32_t value = 0;
            std::size_t k = from;
            while (k < end_ && k - from < max) {
                int d = base == 8 ? (t_[k] >= '0' && t_[k] <= '7' ? t_[k] - '0' : -1) : hex_value(t_[k]);
                if (d < 0) break;
                value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
                ++k;
            }
            return std::pair<std::uint32_t, std::size_t>{value, k};
        };
        auto byte = [&](std::uint32_t v) {
            // Tests the low eight bits, which are what would be stored: octal \400 is 256, its low
            // byte is 0, and it is refused like \0.
            if ((v & 0xFF) == 0) {
                fail("a NUL byte in $'…' (the shells cut the word there)");
                return;
            }
            out.push_back(static_cast<char>(v & 0xFF));
        };
        switch (e) {
            case 'a': out.push_back('\a'); return p + 1;
            case 'b': out.push_back('\b'); return p + 1;
            case 'e':
            case 'E': out.push_back('\x1b'); return p + 1;
            case 'f': out.push_back('\f'); return p + 1;
            case 'n': out.push_back('\n'); return p + 1;
            case 'r': out.push_back('\r'); return p + 1;
            case 't': out.push_back('\t'); return p + 1;
            case 'v': out.push_back('\v'); return p + 1;
            case '\\':
            case '\'':
            case '"':
            case '?': out.push_back(e); return p + 1;
            case 'x': {
                auto [v, k] = digits(p + 1, 2, 16);
                if (k == p + 1) break;
                byte(v);
                return k;
            }
            case 'u':
            case 'U': {
                auto [v, k] = digits(p + 1, e == 'u' ? 4 : 8, 16);
                if (k == p + 1) break;
                if (v == 0) {
                    fail("a NUL byte in $'…' (the shells cut the word there)");
                    return k;
                }
                // Values past the last Unicode code point are lowered to it before encoding.
                utf8_append(out, std::min<char32_t>(v, 0x10FFFF));
                return k;
            }
            case 'c': {
                if (p + 1 >= end_) break;
                // Keeps the low five bits: for \cA, 0x41 gives 1. For \c@ the result is 0, which
                // is refused as a NUL.
                byte(static_cast<unsigned char>(t_[p + 1]) & 0x1F);
                return p + 2;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // Starts at p and not p + 1, since the byte after the backslash is itself the
                    // first digit: \101 is 65, the letter A.
                    auto [v, k] = digits(p, 3, 8);
                    byte(v);
                    return k;
                }
                break;
        }
        out.push_back('\\');  // an unknown escape stays as written
        out.push_back(e);
        return p + 1;
    }

    // After "$(", "<(" or ">(": the commands up to the matching ')'.
    void read_substitution(WordBuilder& b, std::size_t start, WordPart::Kind kind, bool quoted) {
        WordPart part;
        part.kind = kind;
        part.quoted = quoted;
        // The commands read below are appended from this index on, and sub_count, set afterwards,
        // covers them together with those nested deeper. The pair names one unbroken range of the
        // list.
        part.sub = static_cast<std::uint32_t>(commands().size());
        {
            Nest nest(s_);
            if (!ok()) return;
            Restore<Context> ctx(ctx_, Context{s_.fresh_scope(), ctx_.depth + 1, ctx_.in_function});
            // Set aside so that the check after the list sees just the here-documents opened
            // inside the substitution, and a newline in there cannot give bodies to the outer
            // ones.
            std::vector<PendingHereDoc> outer = std::move(pending_);
            pending_.clear();
            // Must come before the next guard, which sets the count it reads to 0. The flag stays
            // set for deeper substitutions too.
            Restore<bool> outside(pending_outside_, pending_outside_ || !outer.empty() || unfiled_here_docs_ > 0);
            Restore<std::size_t> unfiled(unfiled_here_docs_, 0);
            ListResult r = parse_list();
            if (ok() && r.stop != Stop::CloseParen) {
                fail("a substitution ended by " + std::string(stop_text(r.stop)) + " instead of ')'");
            }
            if (ok() && !pending_.empty()) fail("here-document inside a substitution without its body");
            // Put back by hand, before the early return, so the outer here-documents are in place
            // again either way.
            pending_ = std::move(outer);
            if (!ok()) return;
            bump();
        }
        part.sub_count = static_cast<std::uint32_t>(commands().size()) - part.sub;
        b.expansion(std::move(part), t_.substr(start, pos_ - start));
    }

    void read_process_sub(WordBuilder& b) {
        std::size_t start = pos_;
        bump(2);
        read_substitution(b, start, WordPart::Kind::ProcessSub, false);
    }

    // `…`: the text up to the closing back quote, its escapes removed, parsed on its own.
    void read_back_quoted(WordBuilder& b, bool quoted) {
        std::size_t start = pos_;
        std::string inner;
        // Works on raw bytes: a backslash-newline is copied into `inner`, where the nested parser
        // removes it.
        std::size_t p = pos_ + 1;
        for (;;) {
            if (p >= end_) return fail("unterminated back quote");
            char c = t_[p];
            if (c == '`') break;
            if (c == '\\' && p + 1 < end_) {
                char n = t_[p + 1];
                // One layer of backslashes is taken off, so an escaped back quote becomes a live
                // one in `inner` and opens a nested substitution there. An escaped '"' loses its
                // backslash only inside double quotes.
                if (n == '\\' || n == '`' || n == '$' || (quoted && n == '"')) {
                    inner.push_back(n);
                    p += 2;
                    continue;
                }
            }
            inner.push_back(c);
            ++p;
        }
        WordPart part;
        part.kind = WordPart::Kind::CommandSub;
        part.quoted = quoted;
        part.sub = static_cast<std::uint32_t>(commands().size());
        {
            Nest nest(s_);
            if (!ok()) return;
            // The nested parser has its own pending_, so it can learn only through this flag that
            // a here-document out here waits for its body.
            bool outside = pending_outside_ || !pending_.empty() || unfiled_here_docs_ > 0;
            // A separate parser over the unescaped copy, sharing output, scopes and nesting with
            // this one. Its commands thus land in the same list, after the current command.
            Parser sub(s_, inner, offset(start + 1), Context{s_.fresh_scope(), ctx_.depth + 1, ctx_.in_function},
                       outside);
            sub.parse_all();
        }
        pos_ = p + 1;
        settle();
        part.sub_count = static_cast<std::uint32_t>(commands().size()) - part.sub;
        b.expansion(std::move(part), t_.substr(start, pos_ - start));
    }

    // At "${": a parameter, or a parameter with an operator.
    void read_braced_param(WordBuilder& b, bool quoted) {
        std::size_t start = pos_;
        bump(2);
        char first = peek();
        if (first == '(') return fail("zsh's ${(flags)…}");
        if (first == '~') return fail("zsh's ${~…} (its value's glob characters would be live)");
        WordPart part;
        part.quoted = quoted;
        part.sub = static_cast<std::uint32_t>(commands().size());
        std::size_t inner_begin = pos_;
        {
            Nest nest(s_);
            if (!ok()) return;
            // Collects text that is thrown away. The quotes and expansions are read to find the
            // right '}' and to record the commands in them; the part's text is cut from the source
            // below.
            WordBuilder scratch(0);
            int braces = 0;
            for (;;) {
                if (!ok()) return;
                if (at_end()) return fail("unterminated ${");
                char c = peek();
                if (c == '}') {
                    if (braces == 0) break;
                    --braces;
                    bump();
                } else if (c == '{') {
                    ++braces;
                    bump();
                } else if (c == '\\') {
                    if (pos_ + 1 >= end_) return fail("unterminated ${");
                    pos_ += 2;
                    settle();
                } else if (c == '\'') {
                    if (quoted) return fail("a single quote inside ${…} inside double quotes (the shells differ)");
                    read_single_quoted(scratch);
                } else if (c == '"') {
                    bump();
                    read_double_quoted_text(scratch, false);
                } else if (c == '$') {
                    // A substitution in a default value, as in ${x:-$(cmd)}, is parsed here and
                    // its commands join the list.
                    read_dollar(scratch, quoted);
                } else if (c == '`') {
                    read_back_quoted(scratch, quoted);
                } else {
                    bump();
                }
            }
        }
        std::string inside(t_.substr(inner_begin, pos_ - inner_begin));
        bump();  // '}'
        // Compares the last two bytes of the inside, so the operator is caught after a subscript
        // as well.
        if (inside.size() >= 2 && inside.compare(inside.size() - 2, 2, "@P") == 0) {
            return fail("${…@P} (prompt expansion runs the value's substitutions)");
        }
        if (!is_known_param_form(inside)) return fail("a ${…} form the parse does not know (zsh nesting, bash's ${ cmd; })");
        // Plain means a name, one special parameter or a number. ${x}, ${?} and ${12} become Param
        // like their short forms, ${#x} and ${x%y} become ParamOp.
        bool plain = is_name(inside) || (inside.size() == 1 && is_special_param(inside[0])) ||
                     (!inside.empty() && std::all_of(inside.begin(), inside.end(), is_digit));
        part.kind = plain ? WordPart::Kind::Param : WordPart::Kind::ParamOp;
        part.sub_count = static_cast<std::uint32_t>(commands().size()) - part.sub;
        // A plain parameter holds no commands, so its range is cleared and does not point at an
        // unrelated index.
        if (plain) part.sub = part.sub_count = 0;
        part.text = std::move(inside);
        b.expansion(std::move(part), t_.substr(start, pos_ - start));
    }

    // After "$((" or "$[": the arithmetic up to "))" or "]".
    void finish_arith(WordBuilder& b, std::size_t start, char close, bool quoted) {
        // `start` is where the written form begins, the '$' or the "((", while pos_ is already
        // past the opener. That gives the word its full text and the part just the inside.
        WordPart part;
        part.kind = WordPart::Kind::Arith;
        part.quoted = quoted;
        part.sub = static_cast<std::uint32_t>(commands().size());
        std::size_t inner_begin = pos_;
        std::size_t inner_end = read_arith(close);
        if (!ok()) return;
        part.text = std::string(t_.substr(inner_begin, inner_end - inner_begin));
        part.sub_count = static_cast<std::uint32_t>(commands().size()) - part.sub;
        b.expansion(std::move(part), t_.substr(start, pos_ - start));
    }

    // The word of `(( … ))` or `for (( … ))`, at the "((".
    ShellWord read_arith_word() {
        WordBuilder b(offset(pos_));
        std::size_t start = pos_;
        bump(2);
        finish_arith(b, start, ')', false);
        return b.finish(offset(pos_));
    }

    // Reads arithmetic up to its close ("))" for ')', "]" for ']'), parsing the substitutions in
    // it; returns where the inside ends and leaves pos_ after the close.
    std::size_t read_arith(char close) {
        Nest nest(s_);
        if (!ok()) return pos_;
        char open = close == ')' ? '(' : '[';
        // As in read_braced_param, the text gathered here is dropped; what counts is that
        // substitutions in the arithmetic reach the command list.
        WordBuilder scratch(0);
        int depth = 0;
        for (;;) {
            if (!ok()) return pos_;
            if (at_end()) {
                fail("unterminated arithmetic");
                return pos_;
            }
            char c = peek();
            // In $(( (1+2)*3 )) the inner pair takes the depth to 1 and back to 0, and the next
            // ')' is the first of the closing two.
            if (c == close && depth == 0) {
                std::size_t inner_end = pos_;
                bump();
                if (close == ')') {
                    // "((a); b)" gets here: the ')' after a arrives at depth 0 and is followed by
                    // ';'. It is refused, not read again as subshells.
                    if (peek() != ')') {
                        fail("a '(( … )' the parse cannot pair (arithmetic or nested subshells)");
                        return pos_;
                    }
                    bump();
                }
                return inner_end;
            }
            if (c == open) {
                ++depth;
                bump();
            } else if (c == close) {
                --depth;
                bump();
            } else if (c == '\\') {
                if (pos_ + 1 >= end_) {
                    fail("unterminated arithmetic");
                    return pos_;
                }
                pos_ += 2;
                settle();
            } else if (c == '\'') {
                read_single_quoted(scratch);
            } else if (c == '"') {
                bump();
                read_double_quoted_text(scratch, false);
            } else if (c == '$') {
                // Passed as quoted, so that a '$' before a quote is not taken as the start of $'…'
                // or $"…" here.
                read_dollar(scratch, true);
            } else if (c == '`') {
                read_back_quoted(scratch, true);
            } else {
                bump();
            }
        }
    }
};

}  // namespace

// The commands are returned even when `understood` is false; they are then just what was read
// before the parse stopped or the text was cut.
ParsedLine parse_shell_line(std::string_view text) {
    ParsedLine out;
    std::size_t limit = text.size();
    // The beginning of an overlong text is still parsed. As the problem is set first, Shared::fail
    // does not replace it with an error caused by the cut.
    if (limit > kMaxParsedLine) {
        limit = kMaxParsedLine;
        out.understood = false;
        out.problem = "the text is longer than the parse reads";
    }
    std::size_t nul = text.substr(0, limit).find('\0');
    if (nul != std::string_view::npos) {
        // Cutting at the NUL lets kNoChar mean nothing but the end of the text inside the parser.
        limit = nul;
        if (out.understood) {
            out.understood = false;
            out.problem = "a NUL byte in the text";
        }
    }
    Shared shared(out);
    // The top level is scope 0, depth 0, outside a function and with no here-document waiting
    // around it.
    Parser parser(shared, text.substr(0, limit), 0, Context{}, false);
    parser.parse_all();
    return out;
}

}  // namespace parsed
}  // namespace vek::shell
