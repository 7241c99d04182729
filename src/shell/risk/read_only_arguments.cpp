#include "shell/risk/read_only_arguments.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "shell/risk/shell_syntax.h"

namespace vek::shell {
namespace {

using Args = std::vector<std::string>;
using Rule = bool (*)(const Args&);

bool is_short_cluster(const std::string& t) { return t.size() > 1 && t[0] == '-' && t[1] != '-'; }
bool is_long(const std::string& t) { return t.size() > 2 && t.starts_with("--"); }
std::string long_name(const std::string& t) { return t.substr(0, t.find('=')); }
bool has_value(const std::string& t) { return t.find('=') != std::string::npos; }

// GNU tools accept any unambiguous abbreviation of a long option ("--out" for "--output").
bool abbreviates(const std::string& token, std::string_view full, std::size_t min_len = 3) {
    std::string name = long_name(token);
    return name.size() >= min_len && full.starts_with(name);
}

bool cluster_has(const std::string& t, std::string_view letters) {
    return is_short_cluster(t) && t.find_first_of(letters, 1) != std::string::npos;
}

// Options before "--" only.
template <class Pred>
bool any_option(const Args& args, Pred pred) {
    for (const auto& a : args) {
        if (a == "--") return false;
        if (a.size() > 1 && a[0] == '-' && pred(a)) return true;
    }
    return false;
}

// ---- sed -----------------------------------------------------------------------------------

constexpr std::string_view kSedSafeLong[] = {"--quiet",      "--silent",    "--regexp-extended", "--separate",
                                             "--unbuffered", "--null-data", "--posix",           "--debug",
                                             "--sandbox",    "--follow-symlinks", "--binary", "--help", "--version",
                                             "--zero-terminated"};

enum class LongMatch { None, Safe, Expression, LineLength, Unsafe };

LongMatch sed_long_option(const std::string& token) {
    std::string name = long_name(token);
    std::vector<std::string_view> hits;
    for (auto full : kSedSafeLong) {
        if (full.starts_with(name)) hits.push_back(full);
    }
    for (std::string_view full : {"--expression", "--line-length", "--file", "--in-place"}) {
        if (full.starts_with(name)) hits.push_back(full);
    }
    if (hits.size() != 1) return LongMatch::Unsafe;  // unknown or ambiguous
    if (hits[0] == "--expression") return LongMatch::Expression;
    if (hits[0] == "--line-length") return LongMatch::LineLength;
    if (hits[0] == "--file" || hits[0] == "--in-place") return LongMatch::Unsafe;
    return LongMatch::Safe;
}

// The scripts a sed command line runs (from -e, --expression or the first operand); false
// in `safe` when an option edits in place, reads a script file or is unknown.
std::vector<std::string> sed_scripts(const Args& args, bool& safe) {
    std::vector<std::string> scripts, positionals;
    bool from_e = false, options_done = false;
    safe = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& t = args[i];
        auto next_value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (options_done || t.size() < 2 || t[0] != '-') {
            positionals.push_back(t);
        } else if (t == "--") {
            options_done = true;
        } else if (is_long(t)) {
            LongMatch m = sed_long_option(t);
            if (m == LongMatch::Unsafe) safe = false;
            if (m == LongMatch::Expression) {
                auto v = has_value(t) ? std::optional<std::string>(t.substr(t.find('=') + 1)) : next_value();
                if (!v) {
                    safe = false;
                    continue;
                }
                scripts.push_back(*v);
                from_e = true;
            } else if (m == LongMatch::LineLength && !has_value(t)) {
                next_value();
            }
        } else {
            for (std::size_t j = 1; j < t.size(); ++j) {
                char c = t[j];
                if (std::string_view("nErsuzb").find(c) != std::string_view::npos) continue;
                if (c == 'e' || c == 'l') {
                    std::optional<std::string> v = j + 1 < t.size() ? std::optional<std::string>(t.substr(j + 1)) : next_value();
                    if (!v) {
                        safe = false;
                    } else if (c == 'e') {
                        scripts.push_back(*v);
                        from_e = true;
                    }
                    break;
                }
                safe = false;  // -i, -f and anything unknown
            }
        }
    }
    if (!from_e && !positionals.empty()) scripts.push_back(positionals[0]);
    return scripts;
}

bool sed_reads(const Args& args) {
    bool safe = true;
    auto scripts = sed_scripts(args, safe);
    return safe && std::all_of(scripts.begin(), scripts.end(), [](const auto& s) { return sed_script_only_reads(s); });
}

// ---- the other programs --------------------------------------------------------------------

bool sort_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) {
        if (is_long(t)) return abbreviates(t, "--output") || abbreviates(t, "--compress-program");
        for (std::size_t j = 1; j < t.size(); ++j) {
            if (std::string_view("kStT").find(t[j]) != std::string_view::npos) return false;  // rest is a value
            if (t[j] == 'o') return true;
        }
        return false;
    });
}

bool rg_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) {
        std::string n = long_name(t);
        return n == "--pre" || n == "--hostname-bin";
    });
}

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

bool awk_reads(const Args& args) {
    std::vector<std::string> programs;
    bool from_e = false, options_done = false, have_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& t = args[i];
        if (options_done || t == "-" || t.empty() || t[0] != '-') {
            if (!have_positional && !from_e) programs.push_back(t);
            have_positional = true;
            continue;
        }
        if (t == "--") {
            options_done = true;
        } else if (t == "-F" || t == "-v" || long_name(t) == "--field-separator" || long_name(t) == "--assign") {
            if (!has_value(t) && i + 1 < args.size()) ++i;
        } else if (t.starts_with("-F") || t.starts_with("-v")) {
            // value attached
        } else if (t == "-e" || long_name(t) == "--source") {
            if (has_value(t)) {
                programs.push_back(t.substr(t.find('=') + 1));
            } else if (i + 1 < args.size()) {
                programs.push_back(args[++i]);
            }
            from_e = true;
        } else {
            return false;  // -f, -l, -E, --exec, -o, -p, -d … load code or write files
        }
    }
    return std::all_of(programs.begin(), programs.end(), awk_program_reads);
}

bool find_reads(const Args& args) {
    constexpr std::string_view kActions[] = {"-ok", "-fls", "-exec", "-okdir", "-delete", "-execdir"};
    return std::none_of(args.begin(), args.end(), [&](const std::string& t) {
        return std::find(std::begin(kActions), std::end(kActions), t) != std::end(kActions) || t.starts_with("-fprint");
    });
}

// git branch / tag: listing only, with no option that creates, moves or deletes.
bool git_ref_listing(const Args& args, std::string_view modifying_letters,
                     std::initializer_list<std::string_view> modifying_long) {
    constexpr std::string_view kValueLong[] = {"--contains", "--no-contains", "--merged", "--no-merged",
                                               "--points-at", "--sort", "--format"};
    bool listing = false, positional = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& t = args[i];
        if (t == "-l" || t == "--list") {
            listing = true;
        } else if (is_long(t)) {
            for (auto full : modifying_long) {
                if (abbreviates(t, full)) return false;
            }
            if (std::find(std::begin(kValueLong), std::end(kValueLong), t) != std::end(kValueLong)) ++i;
        } else if (is_short_cluster(t)) {
            if (cluster_has(t, modifying_letters)) return false;
            if (t.find('l') != std::string::npos) listing = true;
        } else {
            positional = true;
        }
    }
    return listing || !positional;
}

bool git_reads(const Args& args) {
    if (args.empty()) return false;
    const std::string& sub = args[0];
    Args rest(args.begin() + 1, args.end());
    if (sub == "branch") {
        return git_ref_listing(args, "dDmMcCfut",
                               {"--delete", "--move", "--copy", "--force", "--set-upstream-to", "--unset-upstream",
                                "--edit-description", "--track", "--no-track", "--create-reflog",
                                "--recurse-submodules"});
    }
    if (sub == "tag") {
        return git_ref_listing(args, "dasufmFe",
                               {"--delete", "--annotate", "--sign", "--local-user", "--force", "--message", "--file",
                                "--edit", "--create-reflog", "--cleanup", "--trailer"});
    }
    auto first_positional = [&]() -> std::string {
        for (const auto& t : rest) {
            if (t.empty() || t[0] != '-') return t;
        }
        return {};
    };
    if (sub == "remote") {
        std::string p = first_positional();
        return p.empty() || p == "show" || p == "get-url";
    }
    if (sub == "reflog") {
        std::string p = first_positional();
        return p != "expire" && p != "delete";
    }
    if (any_option(rest, [](const std::string& t) { return long_name(t) == "--output"; })) return false;
    if (sub == "grep") {
        return !any_option(rest, [](const std::string& t) {
            return cluster_has(t, "O") || (is_long(t) && abbreviates(t, "--open-files-in-pager", 4));
        });
    }
    if (sub == "ls-remote") {
        return !any_option(rest, [](const std::string& t) { return cluster_has(t, "u") || abbreviates(t, "--upload-pack"); });
    }
    return true;
}

bool go_reads(const Args& args) {
    if (args.empty() || args[0] != "env") return true;
    return !any_option(args, [](const std::string& t) {
        std::string n = long_name(t);
        return n == "-w" || n == "--w" || n == "-u" || n == "--u";
    });
}

bool date_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) {
        if (is_long(t)) return abbreviates(t, "--set");
        for (std::size_t j = 1; j < t.size(); ++j) {
            if (t[j] == 's') return true;
            if (std::string_view("dfrI").find(t[j]) != std::string_view::npos) return false;
        }
        return false;
    });
}

bool hostname_reads(const Args& args) {
    bool options_done = false;
    for (const auto& t : args) {
        if (!options_done && t == "--") {
            options_done = true;
        } else if (options_done || t.empty() || t[0] != '-') {
            return false;  // a name sets the host name
        } else if (is_long(t) ? (abbreviates(t, "--file") || abbreviates(t, "--boot")) : cluster_has(t, "Fb")) {
            return false;
        }
    }
    return true;
}

// printf -v stores text in a variable, where escapes can build code for a later expansion.
bool printf_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) { return t.starts_with("-v"); });
}

bool alias_reads(const Args& args) {
    return std::none_of(args.begin(), args.end(), [](const auto& t) { return t.find('=') != std::string::npos; });
}

bool history_reads(const Args& args) {
    return std::none_of(args.begin(), args.end(), [](const auto& t) { return t.starts_with("-"); });
}

bool less_reads(const Args& args) {
    for (const auto& t : args) {
        if (t == "--") break;
        if (t.starts_with("+")) return false;  // start-up commands, including shell escapes
        if (is_long(t) && (t.starts_with("--log") || t.starts_with("--LOG") || t.starts_with("--lesskey"))) return false;
        if (cluster_has(t, "oOk")) return false;
    }
    return true;
}

bool man_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) {
        if (is_long(t)) return abbreviates(t, "--pager", 4) || abbreviates(t, "--html", 4);
        return cluster_has(t, "PH");
    });
}

// -o names an output file; -R reruns tree in every folder with an output file.
bool tree_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) { return t.starts_with("-o") || cluster_has(t, "R"); });
}

// -i edits in place; -s / --split-exp writes one file per document.
bool yq_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) {
        return cluster_has(t, "is") || (is_long(t) && (abbreviates(t, "--inplace", 4) || abbreviates(t, "--in-place", 4) ||
                                                        abbreviates(t, "--split-exp", 4)));
    });
}

bool file_reads(const Args& args) {
    return !any_option(args, [](const std::string& t) { return cluster_has(t, "C") || abbreviates(t, "--compile", 4); });
}

// Programs whose second operand is an output file.
std::size_t count_operands(const Args& args, std::initializer_list<std::string_view> value_options) {
    std::size_t n = 0;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& t = args[i];
        if (!options_done && t == "--") {
            options_done = true;
        } else if (options_done || t == "-" || t.empty() || t[0] != '-') {
            ++n;
        } else if (std::find(value_options.begin(), value_options.end(), t) != value_options.end()) {
            ++i;
        }
    }
    return n;
}

bool xxd_reads(const Args& args) {
    return count_operands(args, {"-c", "-cols", "-g", "-groupsize", "-l", "-len", "-o", "-s", "-seek", "-n", "-name"}) < 2;
}

bool uniq_reads(const Args& args) {
    return count_operands(args, {"-f", "-s", "-w", "--skip-fields", "--skip-chars", "--check-chars", "--group",
                                 "--all-repeated"}) < 2;
}

const std::map<std::string, Rule, std::less<>>& rules() {
    static const std::map<std::string, Rule, std::less<>> table = {
        {"sed", sed_reads},     {"sort", sort_reads},   {"rg", rg_reads},         {"awk", awk_reads},
        {"find", find_reads},   {"git", git_reads},     {"go", go_reads},         {"date", date_reads},
        {"hostname", hostname_reads}, {"alias", alias_reads}, {"history", history_reads}, {"less", less_reads},
        {"man", man_reads},     {"tree", tree_reads},   {"yq", yq_reads},         {"file", file_reads},
        {"xxd", xxd_reads},     {"uniq", uniq_reads},   {"printf", printf_reads},
    };
    return table;
}

}  // namespace

bool parsed_arguments_only_read(std::string_view program, const std::vector<std::string>& args) {
    auto it = rules().find(program);
    return it == rules().end() || it->second(args);
}

bool read_only_arguments_hold(const std::string& program, std::span<const std::string_view> words) {
    auto it = rules().find(program);
    if (it == rules().end()) return true;
    std::string rest;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) rest += ' ';
        rest += words[i];
    }
    // An argument whose text is only known at run time could be any option.
    auto parsed = shell_words(rest);
    if (!parsed) return false;
    Args args;
    for (const auto& w : *parsed) {
        if (w.dynamic) return false;
        args.push_back(w.text);
    }
    return it->second(args);
}

// ---- sed script scanner --------------------------------------------------------------------

namespace {

class SedScanner {
public:
    explicit SedScanner(std::string_view s) : s_(s) {}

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
                return name.empty() || name.starts_with("/dev/") ? (targets_ ? Next::Separator : Next::Refuse)
                                                                 : Next::Separator;
            }
            case 'w': case 'W': return writes();
            case 's': return substitution(2, true);
            case 'y': return substitution(2, false);
            case 'l': case 'L': case 'q': case 'Q': skip_blanks(); skip_digits(); return Next::Separator;
            case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N':
            case 'p': case 'P': case 'x': case 'z': case 'F':
                return Next::Separator;
            case 'e':
                if (!targets_) return Next::Refuse;
                skip_to("\n");
                return Next::Separator;
            default: return Next::Refuse;  // everything unknown
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<std::string>* targets_ = nullptr;
};

}  // namespace

bool sed_script_only_reads(std::string_view script) { return SedScanner(script).only_reads(); }

std::vector<std::string> sed_files_written(const std::vector<std::string>& args) {
    bool safe = true;
    std::vector<std::string> out;
    for (const auto& script : sed_scripts(args, safe)) {
        for (auto& t : sed_script_write_targets(script)) out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> sed_script_write_targets(std::string_view script) {
    std::vector<std::string> targets;
    SedScanner(script).only_reads(&targets);
    return targets;
}

}  // namespace vek::shell
