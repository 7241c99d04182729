// sed and awk: their scripts are read as the programs read them, so the files a script
// writes (sed w, W, s///w) are known, and a script that runs commands is code.
#include <algorithm>
#include <string>
#include <vector>

#include "shell/risk/program_rules_support.h"

namespace vek::shell::rules {
namespace {

class SedScanner {
public:
    explicit SedScanner(std::string_view s) : s_(s) {}

    // An e command or s///e flag was seen: the script runs shell commands.
    bool runs_commands() const { return runs_; }
    // The files its r and R commands read.
    const std::vector<std::string>& files_read() const { return reads_; }

    // True when the script only reads. With `targets` set, every file a w or W command or an
    // s///w flag writes is collected instead, and the scan goes on.
    bool only_reads(std::vector<std::string>* targets = nullptr) {
        targets_ = targets;
        while (true) {
            skip_separators();
            if (i_ >= s_.size()) return true;
            if (!skip_addresses()) return false;
            skip_blanks();
            while (peek() == '!') {
                ++i_;
                skip_blanks();
            }
            if (i_ >= s_.size()) return false;
            char c = s_[i_++];
            if (c == '{') continue;  // a block opens; its commands follow
            Next next = command(c);
            if (next == Next::Refuse) return false;
            if (next == Next::Command) continue;  // GNU sed reads on without a separator
            skip_blanks();
            if (i_ < s_.size() && std::string_view(";\n}#").find(s_[i_]) == std::string_view::npos) return false;
        }
    }

private:
    enum class Next { Refuse, Separator, Command };

    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    void skip_separators() {
        while (i_ < s_.size() && std::string_view(" \t;\n}{").find(s_[i_]) != std::string_view::npos) ++i_;
    }
    void skip_to(std::string_view stops) {
        while (i_ < s_.size() && stops.find(s_[i_]) == std::string_view::npos) ++i_;
    }
    void skip_digits() {
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    // The rest of the line: the file name of r, R, w, W and the s///w flag.
    std::string file_name() {
        skip_blanks();
        std::size_t start = i_;
        skip_to("\n");
        return std::string(s_.substr(start, i_ - start));
    }
    // w, W and s///w write a file: refused, or collected when asked.
    Next writes() {
        std::string name = file_name();
        if (!targets_ || name.empty()) return Next::Refuse;
        targets_->push_back(std::move(name));
        return Next::Separator;
    }
    // Skips to the unescaped delimiter and past it; false when it never comes.
    bool skip_delimited(char d) {
        while (i_ < s_.size() && s_[i_] != d) i_ += s_[i_] == '\\' ? 2 : 1;
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    bool address() {
        char c = peek();
        if (c >= '0' && c <= '9') {
            skip_digits();
            if (peek() == '~') {
                ++i_;
                skip_digits();
            }
            return true;
        }
        if (c == '$') {
            ++i_;
            return true;
        }
        if (c == '/' || c == '\\') {
            ++i_;
            char d = '/';
            if (c == '\\') {
                if (i_ >= s_.size() || s_[i_] == '\n' || s_[i_] == '\\') return false;
                d = s_[i_++];
            }
            if (!skip_delimited(d)) return false;
            while (peek() == 'I' || peek() == 'M') ++i_;
            return true;
        }
        return true;  // no address
    }
    bool skip_addresses() {
        if (!address()) return false;
        skip_blanks();
        if (peek() == ',') {
            ++i_;
            skip_blanks();
            if (peek() == '+' || peek() == '~') {
                ++i_;
                skip_digits();
                return true;
            }
            return address();
        }
        return true;
    }
    Next substitution(int parts, bool flags) {
        if (i_ >= s_.size() || s_[i_] == '\n' || s_[i_] == '\\') return Next::Refuse;
        char d = s_[i_++];
        for (int k = 0; k < parts; ++k) {
            if (!skip_delimited(d)) return Next::Refuse;
        }
        while (flags && i_ < s_.size()) {
            char f = s_[i_];
            if (f == 'w') {
                ++i_;
                return writes();
            }
            if (f == 'e' || f == 'W') {
                runs_ = runs_ || f == 'e';
                if (!targets_) return Next::Refuse;  // runs the pattern space
                ++i_;
                continue;
            }
            if (std::string_view("gpiImM0123456789").find(f) == std::string_view::npos) break;
            ++i_;
        }
        return Next::Separator;
    }
    // GNU sed ends a label, and the version of v, at a blank or ';', and reads the next
    // command right after it.
    Next label() {
        skip_blanks();
        skip_to(" \t;\n");
        return Next::Command;
    }
    Next command(char c) {
        switch (c) {
            case '{': case '}': return Next::Separator;
            case '#': skip_to("\n"); return Next::Separator;
            case ':': case 'b': case 't': case 'T': case 'v': return label();
            case 'a': case 'i': case 'c': skip_to("\n"); return Next::Separator;
            case 'r': case 'R': {
                // Reads a file; special files (a terminal, another descriptor) are not ours.
                std::string name = file_name();
                if (name.empty() || name.starts_with("/dev/")) return Next::Refuse;
                reads_.push_back(std::move(name));
                return Next::Separator;
            }
            case 'w': case 'W': return writes();
            case 's': return substitution(2, true);
            case 'y': return substitution(2, false);
            case 'l': case 'L': case 'q': case 'Q': skip_blanks(); skip_digits(); return Next::Separator;
            case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N':
            case 'p': case 'P': case 'x': case 'z': case 'F':
                return Next::Separator;
            case 'e':
                runs_ = true;
                if (!targets_) return Next::Refuse;
                skip_to("\n");
                return Next::Separator;
            default: return Next::Refuse;  // everything unknown
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    bool runs_ = false;
    std::vector<std::string> reads_;
    std::vector<std::string>* targets_ = nullptr;
};


// Program texts must not reach the shell (system), load code (@load, @include, indirect
// calls) or start a co-process; only field-separator and variable options are allowed.
bool awk_program_reads(const std::string& text) {
    if (text.find("\\\n") != std::string::npos) return false;  // a continued line can join a name
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') compact.push_back(c);
    }
    // '>' and '|' redirect print output to files and commands ("cmd" | getline runs cmd).
    return compact.find("system(") == std::string::npos && compact.find('@') == std::string::npos &&
           compact.find('|') == std::string::npos && compact.find('>') == std::string::npos;
}


// ---- sed -----------------------------------------------------------------------------------

constexpr std::string_view kSedLongFlags[] = {"--quiet", "--silent", "--regexp-extended", "--separate",
                                              "--unbuffered", "--null-data", "--zero-terminated", "--posix",
                                              "--debug", "--sandbox", "--follow-symlinks", "--binary", "--help",
                                              "--version"};
constexpr std::string_view kSedLongValued[] = {"--expression", "--file", "--line-length"};
constexpr std::string_view kSedLongOptional[] = {"--in-place"};
constexpr std::string_view kInPlace[] = {"-i", "--in-place"};

void judge_sed(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"nErsuzb", "efl", "i", kSedLongFlags, kSedLongValued, kSedLongOptional};
    ParsedArgs parsed = parse_options(spec, args);
    if (!parsed.ok || parsed.uncertain_operand) return raise(j, Conduct::Unknown);
    std::vector<const ShellWord*> scripts = parsed.values("-e");
    for (const auto* v : parsed.values("--expression")) scripts.push_back(v);
    std::vector<const ShellWord*> script_files = parsed.values("-f");
    for (const auto* v : parsed.values("--file")) script_files.push_back(v);
    std::size_t first_file = 0;
    if (scripts.empty() && script_files.empty()) {
        if (parsed.operands.empty()) return raise(j, Conduct::Unknown);
        scripts.push_back(parsed.operands.front());
        first_file = 1;
    }
    for (const auto* f : script_files) {
        // A script from a file: what it does is not on the line.
        add_path(j, Access::Read, *f);
        raise(j, Conduct::RunsCode);
    }
    for (const auto* s : scripts) {
        if (!s->literal) return raise(j, Conduct::Unknown);
        SedScanner scanner(s->text);
        std::vector<std::string> targets;
        if (!scanner.only_reads(&targets)) return raise(j, Conduct::Unknown);
        if (scanner.runs_commands()) raise(j, Conduct::RunsCode);
        for (auto& t : targets) add_path(j, Access::Write, literal_word(std::move(t)));
        for (const auto& r : scanner.files_read()) add_path(j, Access::Read, literal_word(r));
    }
    bool in_place = parsed.has_any(kInPlace);
    for (std::size_t k = first_file; k < parsed.operands.size(); ++k) {
        add_path(j, in_place ? Access::Write : Access::Read, *parsed.operands[k]);
    }
}

// ---- awk -----------------------------------------------------------------------------------

constexpr std::string_view kAwkLongFlags[] = {"--characters-as-bytes", "--traditional", "--copyright",
                                              "--optimize", "--no-optimize", "--posix", "--re-interval",
                                              "--sandbox", "--lint-old", "--use-lc-numeric", "--help", "--version"};
constexpr std::string_view kAwkLongValued[] = {"--field-separator", "--assign", "--source", "--file", "--include",
                                               "--load", "--exec"};
constexpr std::string_view kAwkLongOptional[] = {"--dump-variables", "--debug", "--profile", "--pretty-print",
                                                 "--lint", "--gen-pot"};
// Options that load code from a file or a native library, or write a file of their own.
constexpr std::string_view kAwkCodeOptions[] = {"-f", "--file", "-i", "--include", "-l", "--load", "-E", "--exec"};
constexpr std::string_view kAwkWritingOptions[] = {"-d", "--dump-variables", "-p", "--profile", "-o",
                                                   "--pretty-print", "-D", "--debug"};

void judge_awk(std::string_view, Words args, CommandJudgement& j) {
    static const OptionSpec spec{"bcNOPrstSgVhM", "FvefilE", "dpoDL", kAwkLongFlags, kAwkLongValued,
                                 kAwkLongOptional, {}, false, false};
    OptionSpec first_operand_ends = spec;
    first_operand_ends.permute = false;  // awk's options end at its program
    ParsedArgs parsed = parse_options(first_operand_ends, args);
    if (!parsed.ok || parsed.uncertain_operand) return raise(j, Conduct::Unknown);
    if (parsed.has_any(kAwkWritingOptions)) return raise(j, Conduct::Unknown);
    std::vector<const ShellWord*> programs = parsed.values("-e");
    for (const auto* v : parsed.values("--source")) programs.push_back(v);
    bool from_file = parsed.has_any(kAwkCodeOptions);
    for (const auto& o : parsed.options) {
        if (in(kAwkCodeOptions, o.name) && o.value) add_path(j, Access::Read, *o.value);
    }
    std::size_t first_file = 0;
    if (programs.empty() && !from_file) {
        if (parsed.operands.empty()) return raise(j, Conduct::Unknown);
        programs.push_back(parsed.operands.front());
        first_file = 1;
    }
    if (from_file) raise(j, Conduct::RunsCode);
    for (const auto* p : programs) {
        if (!p->literal) return raise(j, Conduct::Unknown);
        // Output to files or commands, system() and loaded code: the sandbox must hold it.
        if (!awk_program_reads(p->text)) raise(j, Conduct::RunsCode);
    }
    for (std::size_t k = first_file; k < parsed.operands.size(); ++k) {
        const ShellWord& w = *parsed.operands[k];
        if (literal_prefix(w).find('=') != std::string::npos && literal_prefix(w).find('/') == std::string::npos) {
            continue;  // var=value operand
        }
        if (!is_word(w, "-")) add_path(j, Access::Read, w);
    }
}

}  // namespace

void add_text_programs(JudgeTable& table) {
    for (auto name : {"sed", "gsed"}) table[name] = judge_sed;
    for (auto name : {"awk", "gawk", "mawk", "nawk"}) table[name] = judge_awk;
}

}  // namespace vek::shell::rules
