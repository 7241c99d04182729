#include "shell/risk/risk_assessment.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/paths.h"
#include "core/text.h"
#include "shell/risk/command_parse.h"
#include "shell/risk/command_text.h"
#include "shell/risk/read_only_arguments.h"
#include "shell/risk/read_proof.h"
#include "shell/risk/shell_syntax.h"
#include "shell/risk/trigger_catalogue.h"

namespace vek::shell {
namespace {

constexpr std::array<std::string_view, 10> kShellPrograms = {"sh",   "bash", "zsh",        "dash", "ksh",
                                                             "fish", "powershell", "pwsh", "iex",  "invoke-expression"};
constexpr std::size_t kLongestShellProgram = std::string_view("invoke-expression").size();
constexpr std::array<std::string_view, 18> kScriptInterpreters = {
    "node", "nodejs", "ruby", "perl", "php", "lua", "luajit", "rscript", "tsx", "ts-node",
    "sh",   "bash",   "zsh",  "dash", "ksh", "fish", "pwsh", "powershell"};
constexpr std::array<std::string_view, 4> kFixedTempRoots = {"/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp"};
constexpr std::array<std::string_view, 7> kScriptTools = {"awk", "sed", "grep", "egrep", "fgrep", "rg", "ack"};
constexpr std::array<std::string_view, 4> kHomePrefixes = {"~", "$HOME", "${HOME}", "%USERPROFILE%"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_shell_program(const std::optional<std::string>& p) { return p && one_of(*p, kShellPrograms); }

// Findings of one judge over the plain segments, then those that only the command-start
// view reveals (a command behind '&', inside $( ), a brace group, eval, sh -c …). A finding
// the plain view already holds is not repeated.
std::string finding_key(const RiskFinding& f) {
    std::string key = f.code + '\0' + f.message;
    for (const auto& [k, v] : f.params) key += '\0' + k + '\0' + v;
    return key;
}

// True when dequote_words would hand the piece back unchanged: no quotes or backslashes, and
// words parted by single spaces only.
bool dequotes_to_itself(std::string_view s) {
    // Bytes that change under dequoting or splitting, a space aside.
    static constexpr auto kChanges = [] {
        std::array<bool, 256> changes{};
        for (unsigned u = 0x80; u < 256; ++u) changes[u] = true;
        for (unsigned u = 9; u <= 13; ++u) changes[u] = true;
        for (char c : std::string_view("'\"\\")) changes[static_cast<unsigned char>(c)] = true;
        return changes;
    }();
    if (s.starts_with(' ') || s.ends_with(' ')) return false;
    char prev = '\0';
    for (char c : s) {
        if (kChanges[static_cast<unsigned char>(c)] || (c == ' ' && prev == ' ')) return false;
        prev = c;
    }
    return true;
}

// Long texts for which a test came out true that then holds for every stretch of them (no
// byte of some kind, no name in them): a later text found at the end of one of them has the
// same answer without being read. A nested text (eval, sh -c, xargs) is the end of the
// start around it, so a chain of them is read once instead of once per level.
class TrueInStretches {
public:
    bool covers(std::string_view text) const {
        if (text.size() < kWorthKeeping) return false;
        return std::any_of(kept_.begin(), kept_.end(),
                           [&](std::string_view t) { return t.size() >= text.size() && t.ends_with(text); });
    }
    void keep(std::string_view text) {
        if (text.size() < kWorthKeeping) return;
        kept_[next_] = text;
        next_ = (next_ + 1) % kept_.size();
    }

private:
    static constexpr std::size_t kWorthKeeping = 256;
    std::array<std::string_view, 4> kept_{};
    std::size_t next_ = 0;
};

// Every distinct text among the plain segments and command starts of a line, numbered once:
// the views often hand the judges the same text many times over, and the judges keep their
// answers by number instead of hashing the text again. Most readings need each distinct text
// once, in the order of its first appearance; only findings that repeat with their text walk
// every occurrence.
struct LineTexts {
    std::vector<std::string_view> texts;  // by number
    // The distinct numbers of the segments, of the starts and of the starts of the line as it
    // stands (its continuations not joined), each in order of first appearance.
    std::vector<std::uint32_t> distinct_segs, distinct_starts, distinct_main_starts;

    // The plain segments are the scan's, trimmed (as split_command_segment_views gives them);
    // one number of the scan stands for one text, so each is trimmed and looked up once.
    // `start_texts` are the distinct starts, `start_words` their words as the start view split
    // them, `start_order` their numbers in order, the first `main_texts` of them from the line
    // as it stands.
    LineTexts(const LineScan& scan, const std::vector<std::string>& start_texts,
              const std::vector<StartWords>& start_words, const std::vector<std::uint32_t>& start_order,
              std::size_t main_texts)
        : scan_(scan), start_order_(start_order) {
        TextNumbers numbers;
        auto number = [&](std::string_view text) {
            std::uint32_t n = numbers.number(text);
            if (n == texts.size()) texts.push_back(text);
            return n;
        };
        by_scan_.assign(scan.numbers, kUnread);
        for (const LinePiece& s : scan.segments) {
            std::uint32_t& slot = by_scan_[s.number];
            if (slot != kUnread) continue;
            std::string_view seg = trim_unicode(scan.piece(s));
            if (seg.empty()) {
                slot = kEmpty;
                continue;
            }
            slot = number(seg);
            if (!seen(slot)) distinct_segs.push_back(slot);
        }
        // Starts come numbered already: only each distinct text is looked up.
        renumbered_.reserve(start_texts.size());
        for (std::size_t k = 0; k < start_texts.size(); ++k) {
            std::uint32_t n = number(start_texts[k]);
            renumbered_.push_back(n);
            // A start's text (or a segment of the same text) is read in the words the start
            // view split it into.
            if (start_words[k].known) {
                if (split_.size() <= n) split_.resize(n + 1, nullptr);
                if (!split_[n]) split_[n] = &start_words[k];
            }
        }
        // The view numbers its texts in order of first appearance.
        std::vector<bool> listed(texts.size(), false);
        for (std::size_t k = 0; k < renumbered_.size(); ++k) {
            std::uint32_t n = renumbered_[k];
            if (listed[n]) continue;
            listed[n] = true;
            distinct_starts.push_back(n);
            if (k < main_texts) distinct_main_starts.push_back(n);
        }
        split_.resize(texts.size(), nullptr);
        words_.resize(texts.size());
        unquoted_.resize(texts.size());
    }

    // Calls `f(n)` for the number of every non-empty segment, in order.
    template <class F>
    void each_seg(F f) const {
        for (const LinePiece& s : scan_.segments) {
            std::uint32_t n = by_scan_[s.number];
            if (n != kEmpty) f(n);
        }
    }
    // Calls `f(n)` for the number of every start, in order.
    template <class F>
    void each_start(F f) const {
        for (std::uint32_t k : start_order_) f(renumbered_[k]);
    }
    std::size_t size() const { return texts.size(); }

    // The words of text `n` after its wrappers, split once for every judge.
    std::span<const std::string_view> words(std::uint32_t n) const {
        auto& slot = words_[n];
        if (!slot) {
            slot = split_[n] ? without_command_wrappers(split_[n]->in(texts[n])) : strip_command_wrapper_views(texts[n]);
        }
        return *slot;
    }

    // Text `n` with each word that is complete on its own unquoted ('sudo' and s\udo run
    // sudo), made once for both judges; null when that is the text itself.
    const std::string* unquoted(std::uint32_t n) const {
        auto& slot = unquoted_[n];
        if (!slot) {
            std::string_view text = texts[n];
            std::optional<std::string> changed;
            // Within a text that dequotes to itself, a stretch that neither starts nor ends
            // with a space does too.
            const bool plain_end = !text.starts_with(' ') && !text.ends_with(' ') && plain_.covers(text);
            if (plain_end || dequotes_to_itself(text)) {
                plain_.keep(text);  // nothing to remove
            } else if (split_[n]) {
                // A start's words are parted by single spaces, each dequoted once.
                changed = dequoted_if_changed(split_[n]->in(text));
            } else {
                std::string unquoted = dequote_words(text);
                if (unquoted != text) changed = std::move(unquoted);
            }
            slot = std::move(changed);
        }
        return *slot ? &**slot : nullptr;
    }

private:
    static constexpr std::uint32_t kUnread = ~std::uint32_t{0};
    static constexpr std::uint32_t kEmpty = kUnread - 1;

    // Whether a segment's number was listed already (numbers are handed out in order).
    bool seen(std::uint32_t n) const { return !distinct_segs.empty() && n <= distinct_segs.back(); }

    const LineScan& scan_;
    const std::vector<std::uint32_t>& start_order_;
    std::vector<std::uint32_t> by_scan_;     // scan number -> text number, kEmpty or kUnread
    std::vector<std::uint32_t> renumbered_;  // start view number -> text number
    std::vector<const StartWords*> split_;  // by number: the start view's words of the text, if known
    mutable std::vector<std::optional<std::vector<std::string_view>>> words_;
    mutable std::vector<std::optional<std::optional<std::string>>> unquoted_;  // outer: worked out
    mutable TrueInStretches plain_;  // texts that dequote to themselves
};

// Both judges' answers by segment: the critical and escalating judges read a segment the
// same way. Texts of the line are kept by number, others by text.
class SegmentJudge {
public:
    explicit SegmentJudge(const LineTexts& line) : line_(line), numbered_(line.size()) {}

    const CommandFindings& operator()(std::uint32_t n) {
        auto& slot = numbered_[n];
        if (!slot) slot = check_command(line_.texts[n], line_.words(n));
        return *slot;
    }
    const CommandFindings& operator()(const std::string& segment) {
        auto it = answers_.find(segment);
        if (it == answers_.end()) it = answers_.emplace(segment, check_command(segment)).first;
        return it->second;
    }
    const LineTexts& line() const { return line_; }

private:
    const LineTexts& line_;
    std::vector<std::optional<CommandFindings>> numbered_;
    std::unordered_map<std::string, CommandFindings> answers_;
};

using Judgement = std::optional<RiskFinding> CommandFindings::*;

std::vector<RiskFinding> judge_all(SegmentJudge& judge, Judgement which) {
    const LineTexts& line = judge.line();
    // The answer for each distinct start, found once.
    std::vector<const std::optional<RiskFinding>*> start_answers(line.size(), nullptr);
    auto start_answer = [&](std::uint32_t n) -> const std::optional<RiskFinding>& {
        auto& answer = start_answers[n];
        if (!answer) {
            answer = &(judge(n).*which);
            if (!*answer) {
                if (const std::string* unquoted = line.unquoted(n)) answer = &(judge(*unquoted).*which);
            }
        }
        return *answer;
    };
    // Most lines find nothing: each distinct text is judged once, and the occurrences are
    // walked only to repeat what is found.
    bool any = std::any_of(line.distinct_segs.begin(), line.distinct_segs.end(),
                           [&](std::uint32_t n) { return (judge(n).*which).has_value(); }) ||
               std::any_of(line.distinct_starts.begin(), line.distinct_starts.end(),
                           [&](std::uint32_t n) { return start_answer(n).has_value(); });
    if (!any) return {};
    std::vector<RiskFinding> found;
    std::unordered_map<std::string, std::size_t> unclaimed;  // plain findings not yet matched
    line.each_seg([&](std::uint32_t n) {
        if (auto f = judge(n).*which) {
            ++unclaimed[finding_key(*f)];
            found.push_back(std::move(*f));
        }
    });
    line.each_start([&](std::uint32_t n) {
        auto f = start_answer(n);
        if (!f) return;
        auto it = unclaimed.find(finding_key(*f));
        if (it != unclaimed.end() && it->second > 0) {
            --it->second;
        } else {
            found.push_back(std::move(*f));
        }
    });
    return found;
}

std::vector<std::string> split_stages(std::string_view t) {
    std::vector<std::string> stages;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '|') {
            stages.emplace_back(trim_unicode(t.substr(start, i - start)));
            start = i + 1;
        }
    }
    return stages;
}

// Whether each stage names a downloader, worked out once per stage for both readings below.
class DownloadStages {
public:
    explicit DownloadStages(const std::vector<std::string>& stages) : stages_(stages), answers_(stages.size(), kUnknown) {}
    const std::vector<std::string>& stages() const { return stages_; }
    bool downloads(std::size_t i) {
        if (answers_[i] == kUnknown) answers_[i] = is_download_command(stages_[i]) ? 1 : 0;
        return answers_[i] == 1;
    }

private:
    static constexpr std::int8_t kUnknown = -1;
    const std::vector<std::string>& stages_;
    std::vector<std::int8_t> answers_;
};

template <class ProgramOf>
bool downloader_feeds_shell(DownloadStages& line, ProgramOf program_of) {
    const auto& stages = line.stages();
    for (std::size_t i = 0; i + 1 < stages.size(); ++i) {
        if (stages[i].empty() || stages[i + 1].empty()) continue;
        if (line.downloads(i) && is_shell_program(program_of(stages[i + 1]))) return true;
    }
    return false;
}

// The program a stage really starts, looking through parentheses and wrapper options.
std::optional<std::string> started_program(const std::string& stage) {
    auto starts = command_start_segments(stage);
    if (starts.empty()) return std::nullopt;
    return segment_program_name(starts.front());
}

bool pipes_remote_script(const std::string& t, const LineTexts& line) {
    auto stages = split_stages(t);
    DownloadStages downloads(stages);
    if (downloader_feeds_shell(downloads, [](const std::string& s) { return segment_program_name(s); })) return true;
    if (downloader_feeds_shell(downloads, started_program)) return true;
    // Every distinct segment and start, once; the program from the words already split, and
    // only a shell's text read for downloader names.
    TrueInStretches no_downloader;  // a stretch of a text naming no downloader names none
    for (std::uint32_t n = 0; n < line.size(); ++n) {
        auto words = line.words(n);
        if (words.empty()) continue;
        std::string_view program = file_name_or_word_view(words[0]);
        if (program.size() > kLongestShellProgram || !one_of(lower_ascii(program), kShellPrograms)) continue;
        if (no_downloader.covers(line.texts[n])) continue;
        if (!mentions_downloader(line.texts[n])) {
            no_downloader.keep(line.texts[n]);
            continue;
        }
        if (is_download_command(line.texts[n])) return true;
    }
    return false;
}

// ---- paths written outside the workspace ---------------------------------------------------

// Empties single-quoted scripts of text tools, whose '>' and paths are not the shell's. Only
// a quote the shell sees opens such a script (a "'" inside double quotes does not), and
// where the quoting cannot be followed nothing is blanked.
std::string blank_quoted_scripts(std::string_view t, const CodeMask& code) {
    if (t.find('\'') == std::string_view::npos) return std::string(t);  // no script to blank
    std::string copy, word;
    copy.reserve(t.size());
    std::optional<std::string> first;
    bool skipping = false;
    for (std::size_t i = 0; i < t.size();) {
        char c = t[i];
        if (skipping) {
            if (c == '\'') {
                skipping = false;
                copy.append("''");  // an empty script keeps the tool's reading of its operands
            }
            ++i;
            continue;
        }
        auto u = static_cast<unsigned char>(c);
        std::size_t n = u < 0x80 ? (c == ' ' || (u >= 9 && u <= 13) ? 1 : 0) : unicode_space_at(t, i);
        if (n > 0) {
            if (!word.empty() && !first) first = word;
            word.clear();
            copy.append(t.substr(i, n));
            i += n;
            continue;
        }
        if (c == '&' || c == ';' || c == '|') {
            first.reset();
            word.clear();
        } else if (c == '\'' && !code.empty() && code[i] && first && one_of(file_name_or_word(*first), kScriptTools)) {
            skipping = true;
            ++i;
            continue;
        } else if (!first) {
            word.push_back(c);  // only the first word of a command is looked at
        }
        copy.push_back(c);
        ++i;
    }
    return copy;
}

std::vector<std::string_view> redirect_targets(std::string_view segment) {
    std::vector<std::string_view> out;
    if (segment.find('>') == std::string_view::npos) return out;  // no word redirects
    bool pending = false;
    for (std::string_view w : split_word_views(segment)) {
        if (pending) {
            pending = false;
            if (!w.starts_with('&')) out.emplace_back(w);
            continue;
        }
        std::size_t gt = w.find('>');
        if (gt == std::string_view::npos) continue;
        if (!std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(gt), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::string_view rest = w.substr(gt);
        while (rest.starts_with('>')) rest.remove_prefix(1);
        if (rest.empty()) {
            pending = true;
        } else if (!rest.starts_with('&')) {
            out.emplace_back(rest);
        }
    }
    return out;
}

// The catalogue's read-only answer by segment, shared by the write views of one line: texts
// of the line by number, others by text.
class ReadOnlyMemo {
public:
    explicit ReadOnlyMemo(const LineTexts& line) : line_(line), numbered_(line.size(), kUnknown) {}

    bool operator()(std::uint32_t n) {
        auto& slot = numbered_[n];
        if (slot == kUnknown) slot = is_read_only_command(line_.texts[n], line_.words(n)) ? 1 : 0;
        return slot == 1;
    }
    bool operator()(const std::string& segment) {
        auto it = answers_.find(segment);
        if (it == answers_.end()) it = answers_.emplace(segment, is_read_only_command(segment)).first;
        return it->second;
    }

private:
    static constexpr std::int8_t kUnknown = -1;
    const LineTexts& line_;
    std::vector<std::int8_t> numbered_;
    std::unordered_map<std::string, bool> answers_;
};

bool is_python_like(const std::string& p) {
    for (std::string_view stem : {"python", "pypy"}) {
        if (p.starts_with(stem) && (p.size() == stem.size() || (p[stem.size()] >= '0' && p[stem.size()] <= '9'))) return true;
    }
    return false;
}

// Whether a program name, as written, names an interpreter whose first operand is its script.
bool is_script_interpreter(std::string_view name) {
    // Longer than every listed name with ".exe": only the python-like test can hold, and it
    // reads no further than the stem and the byte after it.
    constexpr std::size_t kHead = 16;
    if (name.size() > kHead + 4) return is_python_like(lower_ascii(name.substr(0, kHead)));
    std::string program = lower_ascii(name);
    if (program.size() >= 4 && program.ends_with(".exe")) program.resize(program.size() - 4);
    return one_of(program, kScriptInterpreters) || is_python_like(program);
}

// `read_only`: the catalogue's read-only answer for the segment; `words`: its words after
// its wrappers.
// Views into the segment and its words.
std::vector<std::string_view> write_candidates(std::string_view segment, bool read_only, std::span<const std::string_view> words) {
    if (read_only) return redirect_targets(segment);
    if (words.empty()) return {};
    bool skip_script = is_script_interpreter(file_name_or_word_view(words[0]));
    std::vector<std::string_view> out;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (skip_script && !words[i].starts_with('-')) {
            skip_script = false;
            continue;
        }
        out.emplace_back(words[i]);
        // "--output=/etc/x": the value of a long option can be the file written.
        std::size_t eq = words[i].find('=');
        if (words[i].starts_with("--") && eq != std::string_view::npos) out.emplace_back(words[i].substr(eq + 1));
    }
    return out;
}

struct PathContext {
    std::optional<std::string> base;
    std::optional<std::string> home;           // absolute, or none when unknown
    std::vector<LexicalPath> temp_roots;       // normalized
    std::vector<LexicalPath> workspace_roots;  // normalized
};

// The same answer as path_is_within(path, root) for a path and root already normalized.
bool lexically_within(const LexicalPath& path, const LexicalPath& root) {
    if (path.absolute != root.absolute || path.parts.size() < root.parts.size()) return false;
    return std::equal(root.parts.begin(), root.parts.end(), path.parts.begin());
}

// The user's home folder, when the environment names an absolute one.
std::optional<std::string> known_home() {
    auto home = home_dir();
    if (!home || !home->starts_with('/')) return std::nullopt;
    return *home;
}

// The temporary folders besides the fixed ones, as the environment names them now.
std::vector<std::string> variable_temp_roots() {
    std::vector<std::string> roots;
    if (const char* tmp = std::getenv("TMPDIR")) roots.emplace_back(tmp);
    std::error_code ec;
    auto sys = std::filesystem::temp_directory_path(ec);
    if (!ec) roots.push_back(sys.string());
    return roots;
}

std::optional<std::string> relative_base(const std::optional<AuthorizedWorkspace>& ws, const std::optional<std::string>& cwd) {
    if (!ws) return std::nullopt;
    std::string c = cwd ? std::string(trim_unicode(*cwd)) : std::string();
    if (c.empty() || c == ".") return ws->root;
    if (c.starts_with('/')) return c;
    return join_path(ws->root, c);
}

// Bytes a candidate word may be wrapped in: quotes, brackets, commas and back quotes.
constexpr std::string_view kWordWrapping = "'\"(),`";

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Whether the word, once unwrapped, begins with something the shell replaces before the
// program sees it: a parameter, a substitution, ANSI-C or locale quoting, or a user's home
// ("~user"). Such a word names a place the command text alone cannot tell.
bool starts_with_expansion(std::string_view wrapping, std::string_view word) {
    // Inside single quotes nothing expands; a back quote elsewhere in the wrapping opens a
    // substitution.
    bool single = false, dbl = false, back_quote = false;
    for (char c : wrapping) {
        if (c == '\'' && !dbl) single = !single;
        if (c == '"' && !single) dbl = !dbl;
        if (c == '`' && !single) back_quote = true;
    }
    if (single) return false;
    if (back_quote) return true;
    if (word.size() < 2) return false;
    if (word.front() == '~') return true;  // "~" and "~/" are home prefixes, taken before
    if (word.front() != '$') return false;
    char next = word[1];
    return is_name_start(next) || (next >= '0' && next <= '9') ||
           std::string_view("{([@*#?$!-'\"").find(next) != std::string_view::npos;
}

// Whether the shell replaces some part of the word before the program sees it: a parameter
// or substitution outside single quotes, or ANSI-C or locale quoting outside double quotes
// (which can spell any byte, '/' and ".." included).
bool expands_within(std::string_view raw) {
    bool single = false, dbl = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (single) {
            single = c != '\'';
            continue;
        }
        if (c == '\\') {
            ++i;  // the next byte is taken as it is
        } else if (c == '\'' && !dbl) {
            single = true;
        } else if (c == '"') {
            dbl = !dbl;
        } else if (c == '`') {
            return true;
        } else if (c == '$' && i + 1 < raw.size()) {
            char next = raw[i + 1];
            if (is_name_start(next) || (next >= '0' && next <= '9') ||
                std::string_view("{([@*#?$!-").find(next) != std::string_view::npos) {
                return true;
            }
            if (!dbl && (next == '\'' || next == '"')) return true;
        }
    }
    return false;
}

// The word as written for a place that is not known: the unwrapped word, with the back
// quotes and closing brackets around it that belong to its expansion.
std::string unknown_place_text(std::string_view raw, std::size_t begin, std::size_t end) {
    std::size_t first_quote = raw.substr(0, begin).find('`');
    if (first_quote != std::string_view::npos) begin = first_quote;
    auto count = [&](char c) { return std::count(raw.begin() + begin, raw.begin() + end, c); };
    if (count('`') % 2 == 1) {
        std::size_t closing = raw.find('`', end);
        if (closing != std::string_view::npos) end = closing + 1;
    }
    for (auto open = count('(') - count(')'); open > 0; --open) {
        std::size_t closing = raw.find(')', end);
        if (closing == std::string_view::npos) break;
        end = closing + 1;
    }
    return utf8_lossy(raw.substr(begin, end - begin));
}

bool within_any(const LexicalPath& path, const std::vector<LexicalPath>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const LexicalPath& root) { return lexically_within(path, root); });
}

// The outside path a candidate word names, if any. A place the text does not pin down (an
// unknown home, an expansion) is never proven inside, so the word itself is reported.
std::optional<std::string> outside_path(std::string_view raw, const PathContext& ctx) {
    std::size_t begin = raw.find_first_not_of(kWordWrapping);
    if (begin == std::string_view::npos) return std::nullopt;
    std::size_t end = raw.find_last_not_of(kWordWrapping) + 1;
    std::string_view word = raw.substr(begin, end - begin);
    if (word.starts_with('-')) return std::nullopt;
    std::string path(word);
    bool from_home = false;
    std::size_t home_prefix = 0;
    for (std::string_view prefix : kHomePrefixes) {
        if (!word.starts_with(prefix)) continue;
        std::string_view rest = word.substr(prefix.size());
        if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') continue;
        if (!ctx.home) return utf8_lossy(word);
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        path = rest.empty() ? *ctx.home : join_path(*ctx.home, rest);
        from_home = true;
        home_prefix = prefix.size();
        break;
    }
    if (!from_home && starts_with_expansion(raw.substr(0, begin), word)) return unknown_place_text(raw, begin, end);
    // Past its start too: "pre${V}", "a$(x)" and "~/$(x)" reach wherever the expansion says
    // ("/../../etc/x").
    if (expands_within(from_home ? word.substr(home_prefix) : raw)) return unknown_place_text(raw, begin, end);
    if (is_device_sink(path)) return std::nullopt;
    if (!path.starts_with('/')) {
        bool climbs = word.find("../") != std::string_view::npos || word.find("..\\") != std::string_view::npos || word == "..";
        if (!climbs || !ctx.base) return std::nullopt;
        path = join_path(*ctx.base, path);
    }
    LexicalPath lexical = normalize_lexically(path);
    std::string normal = lexical.str();
    if (is_device_sink(normal)) return std::nullopt;
    // The home folder may itself lie in a temporary folder; what is reached through it counts
    // as inside only within the workspace.
    if (!from_home && within_any(lexical, ctx.temp_roots)) return std::nullopt;
    if (within_any(lexical, ctx.workspace_roots)) return std::nullopt;
    return utf8_lossy(normal);
}

// Whether the letters of `word` occur in `text` in order, ignoring ASCII case. Quote
// removal only drops bytes, so a program name read from the text always passes; a text that
// fails cannot start that program.
bool letters_in_order(std::string_view text, std::string_view word) {
    // Each letter is looked for with memchr in both cases (the words are lower-case letters).
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (char letter : word) {
        auto left = static_cast<std::size_t>(end - at);
        const void* lower = std::memchr(at, letter, left);
        const void* upper = std::memchr(at, letter - 'a' + 'A', left);
        if (!lower && !upper) return false;
        const char* found = static_cast<const char*>(!upper || (lower && lower < upper) ? lower : upper);
        at = found + 1;
    }
    return true;
}

// The bytes of a text up to its first blank: the first word's bytes always lie in them (a
// word with no blank in it has none in its quoting either), so a program name read from the
// first word has its letters there in order.
std::string_view first_word_bytes(std::string_view text) {
    static constexpr auto kBlank = [] {
        std::array<bool, 256> blank{};
        for (char c : std::string_view(" \t\n")) blank[static_cast<unsigned char>(c)] = true;
        return blank;
    }();
    auto blank = [](char c) { return kBlank[static_cast<unsigned char>(c)]; };
    std::size_t from = 0;
    while (from < text.size() && blank(text[from])) ++from;
    // The first blank after it, each kind looked for with memchr: a first word can be long.
    const char* begin = text.data() + from;
    const char* end = text.data() + text.size();
    for (char c : {' ', '\t', '\n'}) {
        if (begin == end) break;
        if (const void* at = std::memchr(begin, c, static_cast<std::size_t>(end - begin))) end = static_cast<const char*>(at);
    }
    return text.substr(from, static_cast<std::size_t>(end - begin));
}

std::vector<std::string> sed_files_in(std::string_view start) {
    if (!letters_in_order(first_word_bytes(start), "sed")) return {};
    auto words = shell_words(start);
    if (!words || words->empty() || lower_ascii(file_name_or_word((*words)[0].text)) != "sed") return {};
    std::vector<std::string> args;
    for (std::size_t i = 1; i < words->size(); ++i) args.push_back((*words)[i].text);
    return sed_files_written(args);
}

std::vector<std::string> paths_written_outside(const std::string& t, const CodeMask& code, const LineTexts& line,
                                               const std::optional<AuthorizedWorkspace>& ws,
                                               const std::optional<std::string>& cwd, ReadOnlyMemo& read_only) {
    PathContext ctx{relative_base(ws, cwd), known_home(), {}, {}};
    static const std::vector<LexicalPath> fixed_temp_roots = [] {
        std::vector<LexicalPath> roots;
        for (std::string_view root : kFixedTempRoots) roots.push_back(normalize_lexically(root));
        return roots;
    }();
    ctx.temp_roots = fixed_temp_roots;
    for (const auto& root : variable_temp_roots()) ctx.temp_roots.push_back(normalize_lexically(root));
    if (ws) {
        for (const auto& root : ws->roots) ctx.workspace_roots.push_back(normalize_lexically(root));
    }
    std::string blanked = blank_quoted_scripts(t, code);
    // Nothing blanked: the line's own segments and command-start view are those of the copy.
    bool same = blanked == t;
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // A word repeated on the line names the same path: each distinct word is read once.
    std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>> paths;
    auto consider = [&](std::string_view word) {
        auto it = paths.find(word);
        if (it != paths.end()) return;  // already considered
        it = paths.emplace(std::string(word), outside_path(word, ctx)).first;
        const auto& p = it->second;
        if (p && seen.insert(*p).second) out.push_back(*p);
    };
    // A repeated segment or start names only paths already considered.
    if (same) {
        std::vector<bool> seen_texts(line.size(), false);
        // The last few words considered (views into the line's texts, which outlive this): a
        // text repeats its words, and these are not hashed again.
        std::array<std::string_view, 4> recent{};
        std::size_t next_recent = 0;
        auto visit = [&](std::uint32_t n) {
            if (seen_texts[n]) return;
            seen_texts[n] = true;
            for (const auto& word : write_candidates(line.texts[n], read_only(n), line.words(n))) {
                auto again = [&](std::string_view r) { return r.data() != nullptr && same_text(r, word); };
                if (std::any_of(recent.begin(), recent.end(), again)) continue;
                recent[next_recent] = word;
                next_recent = (next_recent + 1) % recent.size();
                consider(word);
            }
        };
        for (std::uint32_t n : line.distinct_segs) visit(n);
        for (std::uint32_t n : line.distinct_main_starts) visit(n);
    } else {
        std::vector<std::string> blanked_segments = split_command_segments(blanked);
        std::vector<std::string> blanked_starts = command_start_segments(blanked);
        std::unordered_set<std::string_view> seen_segments;
        for (const auto* segments : {&blanked_segments, &blanked_starts}) {
            for (const auto& seg : *segments) {
                if (!seen_segments.insert(seg).second) continue;
                auto words = strip_command_wrapper_views(seg);
                for (const auto& word : write_candidates(seg, read_only(seg), words)) consider(word);
            }
        }
    }
    // Every redirection the shell performs, wherever it stands in a word ("x>/etc/y").
    for (const auto& word : redirect_targets_in(t, code)) consider(word);
    // Files the scripts of sed write (w, W, s///w), read from the unblanked line.
    for (std::uint32_t n : line.distinct_starts) {
        for (const auto& file : sed_files_in(line.texts[n])) consider(file);
    }
    return out;
}

RiskFinding cwd_outside(const std::string& path);

std::optional<RiskFinding> cwd_finding(const std::optional<AuthorizedWorkspace>& ws, const std::optional<std::string>& cwd) {
    if (!ws || !cwd) return std::nullopt;
    std::string c(trim_unicode(*cwd));
    if (c.empty() || !c.starts_with('/')) return std::nullopt;
    bool inside = std::any_of(ws->roots.begin(), ws->roots.end(), [&](const auto& r) { return path_is_within(c, r); }) ||
                  path_names_root(ws->root, c);
    if (inside) return std::nullopt;
    return cwd_outside(c);
}

RiskFinding cwd_outside(const std::string& path) {
    return risk_finding_with_params("cwdOutsideWorkspace", {{"path", path}},
                                    "Working directory is outside the workspace: " + path);
}

// The directory a cd or pushd moves to, absolute; absent when it cannot be known from the
// text (a variable, "cd -") or a relative target has no base.
struct CdTarget {
    bool known = false;
    std::string path;  // absolute when known, else the text as written
};

std::optional<CdTarget> cd_target(std::string_view start, const PathContext& ctx) {
    auto is_cd = [](std::string_view word) {
        std::string program = lower_ascii(file_name_or_word_view(word));
        return program == "cd" || program == "pushd";
    };
    std::string_view first = first_word_bytes(start);
    if (!letters_in_order(first, "cd") && !letters_in_order(first, "pushd")) return std::nullopt;
    auto words = shell_words(start);
    if (!words) {
        auto raw = split_word_views(start);
        if (raw.empty() || !is_cd(raw[0])) return std::nullopt;
        return CdTarget{false, std::string(start)};  // quoting the scan cannot follow
    }
    if (words->empty() || !is_cd((*words)[0].text)) return std::nullopt;
    const ShellWord* target = nullptr;
    for (std::size_t i = 1; i < words->size() && !target; ++i) {
        const auto& w = (*words)[i];
        if (w.dynamic || w.text == "-" || w.text.empty() || w.text[0] != '-') target = &w;
    }
    if (!target) return ctx.home ? CdTarget{true, *ctx.home} : CdTarget{false, "~"};
    if (target->dynamic || target->text == "-") return CdTarget{false, target->text};
    std::string text = target->text;
    if (text == "~" || text.starts_with("~/")) {
        if (!ctx.home) return CdTarget{false, text};
        text = join_path(*ctx.home, text.substr(std::min<std::size_t>(2, text.size())));
    }
    if (!text.starts_with('/')) {
        if (!ctx.base) return std::nullopt;
        text = join_path(*ctx.base, text);
    }
    return CdTarget{true, normalize_lexically(text).str()};
}

// A cd to a folder outside the workspace moves every later command of the line there.
std::vector<RiskFinding> cd_findings(const LineTexts& line, const std::optional<AuthorizedWorkspace>& ws,
                                     const std::optional<std::string>& cwd) {
    PathContext ctx{relative_base(ws, cwd), known_home(), {}, {}};
    if (ws) {
        for (const auto& root : ws->roots) ctx.workspace_roots.push_back(normalize_lexically(root));
    }
    std::vector<RiskFinding> out;
    std::unordered_set<std::string> seen;
    for (std::uint32_t n : line.distinct_starts) {  // a repeated start moves to the same place
        auto target = cd_target(line.texts[n], ctx);
        if (!target) continue;
        LexicalPath lexical = normalize_lexically(target->path);
        auto within_root = [&](const LexicalPath& root) { return lexically_within(lexical, root); };
        bool inside = target->known && ws &&
                      (std::any_of(ctx.workspace_roots.begin(), ctx.workspace_roots.end(), within_root) ||
                       path_names_root(ws->root, target->path));
        if (!inside && seen.insert(target->path).second) out.push_back(cwd_outside(target->path));
    }
    return out;
}

// Whether `marker` occurs in `t`, looked for by its byte at `key`: command text is full of
// blanks and of the letters programs start with, which a search by the first byte stops at.
bool holds_marker(std::string_view t, std::string_view marker, std::size_t key) {
    if (t.size() < marker.size()) return false;
    const char* end = t.data() + t.size();
    for (const char* from = t.data() + key; from < end;) {
        const auto* hit = static_cast<const char*>(std::memchr(from, marker[key], static_cast<std::size_t>(end - from)));
        if (!hit) return false;
        const char* start = hit - key;
        if (static_cast<std::size_t>(end - start) >= marker.size() && std::string_view(start, marker.size()) == marker) {
            return true;
        }
        from = hit + 1;
    }
    return false;
}

// `hidden`: whether `t` holds hidden commands.
bool command_writes(const std::string& t, bool hidden, const LineTexts& line, ReadOnlyMemo& read_only) {
    if (t.find('>') != std::string::npos || holds_marker(t, " tee ", 2) || t.starts_with("tee ") ||
        holds_marker(t, "sed -i", 4)) {
        return true;
    }
    // Text that becomes a command: substitutions even inside quotes (a quoted "a[$(id)]"
    // runs under ${!x}, test -v and arithmetic), ANSI-C quoting that can spell "$(", and
    // indirect expansion.
    for (std::string_view marker : {"$(", "`", "<(", ">(", "$'", "${!"}) {
        if (t.find(marker) != std::string::npos) return true;
    }
    auto not_read = [&](std::uint32_t n) { return !read_only(n); };
    if (std::any_of(line.distinct_segs.begin(), line.distinct_segs.end(), not_read)) return true;
    // Hidden commands (background jobs, substitutions) never pass as reads.
    return hidden || std::any_of(line.distinct_starts.begin(), line.distinct_starts.end(), not_read);
}

// The views of a line cost a few microseconds per byte; past this length they stop (and the
// line grades at least write), so every line is judged in bounded time.
constexpr std::size_t kJudgedBytes = 64 * 1024;

// The line as it stands: the command-start views of the line (and of the line with its
// continuations joined) and whether they were made within their budget.
struct LineViews {
    CodeMask code;  // code_positions of the line
    std::vector<std::string> start_texts;  // distinct starts
    std::vector<StartWords> start_words;   // their words, by number
    std::vector<std::uint32_t> starts;     // numbers into `start_texts`, in order
    std::size_t main_texts = 0;  // how many of `start_texts` come from the line as it stands
    bool complete = true;
};

LineViews line_views(const std::string& t, const LineScan& scan) {
    CommandStarts main = command_starts(scan);
    LineViews v{std::move(main.code), std::move(main.texts), std::move(main.words), std::move(main.order), 0,
                main.complete};
    v.main_texts = v.start_texts.size();
    // The shell joins a line ending in a backslash with the next one ("su\<newline>do").
    if (t.find("\\\n") == std::string::npos) return v;
    std::string joined;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\n') {
            ++i;
        } else {
            joined.push_back(t[i]);
        }
    }
    CommandStarts more = command_starts(joined);
    v.complete = v.complete && more.complete;
    auto offset = static_cast<std::uint32_t>(v.start_texts.size());
    for (auto& s : more.texts) v.start_texts.push_back(std::move(s));
    for (auto& w : more.words) v.start_words.push_back(std::move(w));
    for (std::uint32_t n : more.order) v.starts.push_back(offset + n);
    return v;
}

// The line with its accepted /dev/null redirections blanked, as command_writes reads it.
bool line_writes(const std::string& t, const PlainLine& plain, const LineViews& views, const LineTexts& line,
                 ReadOnlyMemo& read_only) {
    if (plain.null_redirections.empty()) {
        // Nothing blanked: the views' scan of the line already found whether it hides commands
        // (its code mask is empty then, or when the line is).
        return command_writes(t, !t.empty() && views.code.empty(), line, read_only);
    }
    std::string blanked = without_null_redirections(t, plain);
    return command_writes(blanked, has_hidden_execution(blanked), line, read_only);
}

// Variables whose value a shell or a listed program runs or loads. HOME counts because zsh
// reads $ZDOTDIR/.zshenv with ZDOTDIR defaulting to HOME, and git reads its configuration
// (pagers, fsmonitor hooks) from HOME and XDG_CONFIG_HOME.
constexpr std::array<std::string_view, 18> kExecEnvNames = {
    "BASH_ENV", "ENV",       "ZDOTDIR",  "PATH",     "PROMPT_COMMAND", "PS0",      "PS1",        "PS2",
    "PS3",      "PS4",       "SHELLOPTS", "BASHOPTS", "PAGER",         "MANPAGER", "GCONV_PATH", "RIPGREP_CONFIG_PATH",
    "HOME",     "XDG_CONFIG_HOME"};
constexpr std::array<std::string_view, 3> kExecEnvPrefixes = {"LD_", "BASH_FUNC_", "LESS"};
// Interpreters load code named by these before the script they are given.
constexpr std::array<std::string_view, 12> kInterpreterEnvNames = {
    "NODE_OPTIONS", "NODE_PATH",  "PYTHONPATH", "PYTHONSTARTUP", "PYTHONHOME", "PERL5OPT",
    "PERL5LIB",     "PERLLIB",    "PERL5DB",    "RUBYOPT",       "RUBYLIB",    "JAVA_TOOL_OPTIONS"};
// A value the shell evaluates where it is used in arithmetic, a subscript or an indirect
// expansion ("a[$(id)]") runs the command inside it.
constexpr std::array<std::string_view, 3> kEvaluatedValueMarks = {"$(", "`", "${"};
// Git variables that only carry identity or switch prompts off; every other GIT_* can name
// a program, a configuration or a repository whose configuration runs programs.
constexpr std::array<std::string_view, 9> kHarmlessGitEnv = {
    "GIT_AUTHOR_NAME",    "GIT_AUTHOR_EMAIL",    "GIT_AUTHOR_DATE",    "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
    "GIT_COMMITTER_DATE", "GIT_TERMINAL_PROMPT", "GIT_OPTIONAL_LOCKS", "GIT_MERGE_AUTOEDIT"};

bool env_changes_execution(std::string_view raw_name) {
    std::string name = to_lower_ascii(raw_name);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (one_of(name, kExecEnvNames) || one_of(name, kInterpreterEnvNames)) return true;
    for (auto p : kExecEnvPrefixes) {
        if (name.starts_with(p)) return true;
    }
    return name.starts_with("GIT_") && !one_of(name, kHarmlessGitEnv);
}

}  // namespace

RiskAssessment assess_command_risk(std::string_view command, const std::optional<AuthorizedWorkspace>& workspace,
                                   const std::optional<std::string>& cwd, SandboxMode mode,
                                   const std::optional<std::string>& programs_path) {
    std::string_view trimmed = trim_unicode(command);
    // Only the head of a very long line is read; the rest is never proven to only read.
    bool whole = trimmed.size() <= kJudgedBytes;
    std::string t(trimmed.substr(0, kJudgedBytes));
    // One scan of the line that the segments, the start view and the strict parse all read.
    LineScan scan = scan_line(t);
    LineViews views = line_views(t, scan);

    // One strict parse serves the proof and the /dev/null redirections it accepts.
    std::optional<bool> proof;
    std::optional<PlainLine> plain;
    auto proven = [&] {
        if (!proof) {
            if (whole && views.complete) plain = parse_plain_line(scan);
            proof = plain && (programs_path ? commands_read_only(plain->commands, *programs_path)
                                            : commands_read_only(plain->commands));
        }
        return *proof;
    };

    LineTexts line(scan, views.start_texts, views.start_words, views.starts, views.main_texts);
    SegmentJudge judge(line);
    ReadOnlyMemo read_only(line);
    std::vector<RiskFinding> critical = judge_all(judge, &CommandFindings::critical);
    if (pipes_remote_script(t, line)) {
        critical.push_back(risk_finding("pipeRemoteScript", "Pipes content downloaded from the network straight into a shell"));
    }
    if (!critical.empty()) {
        return make_risk_assessment(RiskLevel::Critical, reason::kCriticalCode, reason::kCritical, std::move(critical));
    }

    // What was never looked at may hold anything a critical or escalated finding would name,
    // so a line judged only in part asks for approval whatever the sandbox mode.
    if (!whole || !views.complete) {
        return make_risk_assessment(RiskLevel::Escalated, reason::kEscalatesCode, reason::kEscalates,
                                    {risk_finding("notJudgedInFull", "Command too long or complex to judge in full")});
    }

    if (mode != SandboxMode::Full) {
        std::vector<RiskFinding> escalating = judge_all(judge, &CommandFindings::escalated);
        if (auto f = cwd_finding(workspace, cwd)) escalating.push_back(std::move(*f));
        for (auto& f : cd_findings(line, workspace, cwd)) escalating.push_back(std::move(f));
        // A line proven to only read writes nowhere, wherever the files it reads lie.
        std::vector<std::string> outside;
        if (!proven()) outside = paths_written_outside(t, views.code, line, workspace, cwd, read_only);
        for (const auto& p : outside) {
            escalating.push_back(
                risk_finding_with_params("writeOutsideWorkspace", {{"path", p}}, "Writes to a path outside the workspace: " + p));
        }
        if (!escalating.empty()) {
            return make_risk_assessment(RiskLevel::Escalated, reason::kEscalatesCode, reason::kEscalates,
                                        std::move(escalating));
        }
    }

    // Read only by proof: the one parse understands all of it and no view sees a write
    // (the /dev/null redirections the parse accepts aside).
    if (!proven() || line_writes(t, *plain, views, line, read_only)) {
        switch (mode) {
            case SandboxMode::ReadOnly:
                return make_risk_assessment(RiskLevel::Escalated, reason::kReadOnlyWriteCode, reason::kReadOnlyWrite,
                                            {risk_finding("readOnlySandboxWrite", "Write operation under a read-only sandbox")});
            case SandboxMode::Workspace:
                return make_risk_assessment(RiskLevel::Write, reason::kWriteInsideCode, reason::kWriteInside, {});
            case SandboxMode::Full:
                return make_risk_assessment(RiskLevel::Write, reason::kWriteUnsandboxedCode, reason::kWriteUnsandboxed, {});
        }
    }
    return make_risk_assessment(RiskLevel::Read, reason::kReadOnlyCode, reason::kReadOnly, {});
}

std::vector<RiskFinding> assess_env_risk(const EnvMap& env) {
    std::vector<RiskFinding> out;
    for (const auto& [name, value] : env) {
        const std::string& text = value;
        bool evaluated = std::any_of(kEvaluatedValueMarks.begin(), kEvaluatedValueMarks.end(),
                                     [&](std::string_view m) { return text.find(m) != std::string::npos; });
        if (!env_changes_execution(name) && !evaluated) continue;
        out.push_back(risk_finding_with_params("envChangesExecution", {{"variable", name}},
                                               "Environment variable changes which programs run: " + name));
    }
    return out;
}

RiskAssessment with_env_risk(RiskAssessment a, std::vector<RiskFinding> env_findings) {
    if (env_findings.empty() || a.risk == RiskLevel::Critical) return a;
    std::vector<RiskFinding> hits;
    if (a.risk == RiskLevel::Escalated && a.reason_code == reason::kEscalatesCode) hits = std::move(a.hits);
    for (auto& f : env_findings) hits.push_back(std::move(f));
    return make_risk_assessment(RiskLevel::Escalated, reason::kEscalatesCode, reason::kEscalates, std::move(hits));
}

RiskAssessment assess_shell_command(std::string_view command, const std::optional<AuthorizedWorkspace>& workspace,
                                    const std::optional<std::string>& cwd, SandboxMode mode,
                                    const std::optional<EnvMap>& env) {
    RiskAssessment a = assess_command_risk(command, workspace, cwd, mode);
    if (!env) return a;
    return with_env_risk(std::move(a), assess_env_risk(*env));
}

}  // namespace vek::shell
