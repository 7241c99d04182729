// workspace_grep against ripgrep over a generated set of patterns on a real tree: system headers
// copied as they are, next to text in several scripts, invalid UTF-8 and Windows line ends. Every
// pattern is compared line by line (file and line number) and by count, with and without
// case-insensitivity, and a share of them in multi-line mode (there by the files that match).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "search_fixture.h"

using namespace vek;
using namespace vek::search_test;

namespace {

Json grep(const Json& args) {
    auto a = call("workspace_grep", args);
    EXPECT_FALSE(a.is_error()) << a.body();
    return a.is_error() ? Json() : a.as_json();
}

// "<path>:<n>" for every matching line of content mode.
std::vector<std::string> numbered_lines(const std::string& output) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& l : lines_of(output)) {
        auto colon = l.find(':');
        bool numbered = colon != std::string::npos && colon > 0 && l.find_first_not_of("0123456789") == colon;
        if (numbered) out.push_back(current + ":" + l.substr(0, colon));
        else current = l;
    }
    return sorted(out);
}

std::vector<std::string> prefixes(std::vector<std::string> lines, int colons) {
    for (auto& l : lines) {
        std::size_t at = 0;
        for (int i = 0; i < colons && at != std::string::npos; ++i) at = l.find(':', at + (i ? 1 : 0));
        if (at != std::string::npos) l.resize(at);
    }
    return sorted(lines);
}

class SearchParity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new TempTree;
        // Real text: the first headers of the kernel's user-space interface, as installed.
        std::vector<std::filesystem::path> headers;
        for (const auto& e : std::filesystem::directory_iterator("/usr/include/linux"))
            if (e.is_regular_file() && e.path().extension() == ".h") headers.push_back(e.path());
        std::sort(headers.begin(), headers.end());
        headers.resize(std::min<std::size_t>(headers.size(), 160));
        tree_->dir("linux");
        for (const auto& h : headers) std::filesystem::copy_file(h, tree_->at("linux/" + h.filename().string()));
        tree_->file("text/fr.txt",
                    "Le café est prêt. Un café latte, s'il vous plaît.\n"
                    "École naïve: élève, Éléonore, déjà vu.\n"
                    "L'ÉCOLE ferme à 18h; rendez-vous au café.\n"
                    "cafés et caféine\n");
        tree_->file("text/de.txt", "Die Straße ist groß. STRASSE und Maß.\nÜber Öl und Äpfel: übermorgen.\n");
        tree_->file("text/el.txt", "Ωμέγα και άλφα: ΑΛΦΑ βήτα.\nλόγος_1 στο τέλος\n");
        tree_->file("text/ru.txt", "Привет, мир! struct мир_t;\nфункция define 0x1F\n");
        tree_->file("text/cjk.txt", "漢字foo 漢字 foo\n日本語_t テスト\n");
        tree_->file("text/words.txt",
                    "\xC3\xA9" "foo\n"            // éfoo: no boundary before foo
                    "foo\xC3\xA9\n"              // fooé
                    "\xE2\x85\xAB" "foo\n"       // a letter number before foo
                    "\xCC\x81" "foo bar\n"       // a lone combining mark before foo
                    "\xE2\x84\xAA" "elvin stop\n"  // KELVIN SIGN
                    "\xC5\xBF" "top and ſtruct\n"  // LONG S
                    "x_t y_t\n"
                    "foo_bar foo-bar\n");
        // Invalid bytes and a NUL: the length comes from the array, since strlen stops at the NUL.
        static constexpr char kBytes[] = "foo\xFF" "bar\n\xFE\xFF\n" "caf\xC3" "\n" "a\x80" "b\nstruct\xFF" "x_t\nok\0nul\n";
        tree_->file("text/bytes.txt", std::string(kBytes, sizeof(kBytes) - 1));
        tree_->file("text/crlf.txt", "#define A 0x10\r\nstruct s_t {\r\n\tint x;\r\n}\r\n");
        // All ASCII: the letters that KELVIN SIGN and LONG S fold to, case variants of literals.
        tree_->file("text/ascii.txt", "Kelvin kelvin KELVIN\nSTOP stop Stop\nstruct x_t; struct Y_T;\nx_T y_t\n\nab\n");
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }

    static std::string pattern_file(const std::string& pattern) {
        std::string path = tree_->root() + ".pattern";
        std::ofstream(path, std::ios::binary) << pattern << "\n";
        return path;
    }

    // Compares one pattern in count and content mode (and multi-line mode when asked).
    static void compare(const std::string& pattern, bool case_insensitive, bool multiline) {
        SCOPED_TRACE("pattern " + pattern + (case_insensitive ? " (case-insensitive)" : "") + (multiline ? " (multi-line)" : ""));
        Json args = {{"root", tree_->root()}, {"pattern", pattern}, {"maxOutputBytes", 100000000}, {"caseInsensitive", case_insensitive},
                     {"multiline", multiline}};
        std::string flags = std::string("--hidden -a") + (case_insensitive ? " -i" : "") + (multiline ? " -U" : "");
        std::string file = pattern_file(multiline ? "(?s)" + pattern : pattern);
        if (multiline) {
            // A block of lines counts once here and once per line in ripgrep: the files are compared.
            Json files = args;
            files["outputMode"] = "files_with_matches";
            auto ours = sorted(lines_of(grep(files)["output"].get<std::string>()));
            EXPECT_EQ(ours, rg_lines(tree_->root(), "-l " + flags + " -f " + file));
            return;
        }
        Json count = args;
        count["outputMode"] = "count";
        auto ours = sorted(lines_of(grep(count)["output"].get<std::string>()));
        EXPECT_EQ(ours, rg_lines(tree_->root(), "-c " + flags + " -f " + file));
        auto ours_lines = numbered_lines(grep(args)["output"].get<std::string>());
        EXPECT_EQ(ours_lines, prefixes(rg_lines(tree_->root(), "-n --no-heading " + flags + " -f " + file), 2));
    }

    static TempTree* tree_;
};

TempTree* SearchParity::tree_ = nullptr;

}  // namespace

TEST_F(SearchParity, CuratedPatterns) {
    const char* patterns[] = {
        // Word boundaries beyond ASCII.
        "\\bcafé\\b", "\\bcaf\\b", "\\bfoo\\b", "\\Bfoo", "foo\\B", "\\bfoo", "foo\\b", "\\b\\w+_t\\b", "\\bstruct\\b",
        "(?-u:\\b)foo", "\\b\\p{Greek}+\\b", "\\bмир\\b", "\\b漢字", "\\b", "\\B", "\\b_t\\b", "x\\b.*\\by",
        // Negated classes and invalid UTF-8.
        "^[^a]+$", "^.$", "^\\W+$", "foo[^a]bar", "a[^x]b", "caf[^\\n]", "^\\S+$", "\\D\\D\\D$", "struct.x_t",
        // Literal prefilter shapes.
        "EINVAL", "#define\\s+\\w+\\s+0x[0-9a-fA-F]+", "^#define\\s+\\w+\\s+0x[0-9a-f]+", "\\w+_t\\b", "struct \\w+_t\\b",
        "(?i)mutex", "(?i)kelvin", "(?i)STOP", "(?i)struct", "(?i)straße", "(?i)ÉCOLE", "ÉCOLE", "école", "Straße",
        "foo|bar|baz", "(?:define|undef)\\s+[A-Z_]+", "__u(8|16|32|64)", "(?i)(?:ioctl|IOR|IOW)\\(", "[A-Z]{2,}_[A-Z]+",
        "^\\s*#\\s*(?:if|ifdef|ifndef)\\b", "\\{$", "^}", "^$", "", "\\d{3,}", "0x[0-9a-f]{8}\\b", "(?i)[a-f]{4}",
        "^\\w+\\s*\\(", "ok\\x00nul", "\\r$", "[[:upper:]]{4}",
        // The whole-pattern prefilter of ASCII text and what it leaves to the regex engine.
        "x*\\b$", "(?U)\\w+_t", "(?P<n>struct)\\s", "(?i)\\x{212A}elvin", "(?i)\\p{Lu}{3}",
        "[^\\W\\d]_t\\b", "(?s)struct.*_t", "\\w{2,5}_T", "\\bY_T\\b", "(?i)[[:upper:]]top",
    };
    for (const char* p : patterns) {
        compare(p, false, false);
        compare(p, true, false);
    }
}

TEST_F(SearchParity, GeneratedPatterns) {
    const std::vector<std::string> literals = {"define", "struct", "int", "_t", "0x", "NULL", "return", "café", "École",
                                               "naïve", "straße", "Ωμέγα", "kelvin", "stop", "foo", "__u32", "ioctl"};
    const std::vector<std::string> classes = {"\\w+", "\\d+", "\\s+", "[A-Z_]+", "[^a-z ]+", "[[:alpha:]]+", "\\pL+", "\\W",
                                              "[0-9a-f]+", ".", "\\S+", "[^\\w\\s]", "\\p{Greek}+", "[é-ü]", "\\w"};
    const std::vector<std::string> groups = {"(?:foo|bar|baz)", "(int|long|char)", "(?:define|undef)", "(?:é|e)", "(?:_t|_T)\\b",
                                             "(?i:struct)", "(?:0x|0X)"};
    const std::vector<std::string> glue = {"", " ", "\\s*", "_", ".*", "\\b", "\\B", "\\s+"};
    std::mt19937 rng(18);
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    for (int i = 0; i < 150; ++i) {
        std::string p;
        if (rng() % 4 == 0) p += "(?i)";
        if (rng() % 4 == 0) p += "^";
        if (rng() % 3 == 0) p += "\\b";
        int pieces = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < pieces; ++k) {
            if (k > 0) p += pick(glue);
            switch (rng() % 3) {
                case 0: p += pick(literals); break;
                case 1: p += pick(classes); break;
                default: p += pick(groups); break;
            }
        }
        if (rng() % 3 == 0) p += "\\b";
        if (rng() % 5 == 0) p += "$";
        compare(p, rng() % 3 == 0, false);
        if (i % 5 == 0) compare(p, false, true);
    }
}
