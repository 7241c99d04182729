/*
 * Two tables drive the glob matcher directly, without the command surface. The first compiles a
 * pattern under a chosen separator setting and asks whether a path matches it. The second expects
 * compilation to fail and compares the complete error text. Compilation comes first because its
 * result holds either a matcher or an error string, so a row has to settle which one it got before
 * it reads on.
 */
#include <gtest/gtest.h>

#include "workspace/search/glob.h"

using namespace vek::workspace::search;

namespace {
struct GlobCase {
    const char* pattern;
    const char* path;
    bool separator;
    bool expected;
};
}  // namespace

TEST(SearchGlob, MatchTable) {
    const GlobCase cases[] = {
        {"*.rs", "main.rs", false, true},
        {"*.rs", "src/main.rs", false, true},  // `*` crosses "/" in the name searches
        {"*.rs", "src/main.rs", true, false},
        {"src/*.rs", "src/x/y.rs", false, true},
        {"src/*.rs", "src/x/y.rs", true, false},
        {"main.rs", "main.rs", false, true},
        {"?.txt", "a.txt", true, true},
        {"?.txt", "/.txt", false, true},
        {"?.txt", "/.txt", true, false},
        {"?.txt", "é.txt", true, true},
        {"**/foo", "foo", true, true},
        {"**/foo", "a/b/foo", true, true},
        {"**/foo", "a/b/foox", true, false},
        {"a/**/b", "a/b", true, true},
        {"a/**/b", "a/x/y/b", true, true},
        {"a/**/b", "ab", true, false},
        {"a/**", "a/x/y", true, true},
        {"a/**", "a", true, false},
        {"**", "a/b/c", true, true},
        {"a**b", "axxb", true, true},
        {"a**b", "ax/xb", true, false},
        {"src/**/main.rs", "src/main.rs", false, true},
        {"*.{ts,tsx}", "a.ts", false, true},
        {"*.{ts,tsx}", "a.tsx", false, true},
        {"*.{ts,tsx}", "a.js", false, false},
        {"a{,b}c", "abc", false, true},
        {"a{,b}c", "ac", false, false},  // the empty alternative is dropped
        {"[a-c]x", "bx", false, true},
        {"[a-c]x", "dx", false, false},
        {"[!a-c]x", "dx", false, true},
        {"[!a]", "/", true, false},
        {"[]]", "]", false, true},
        {"[a-]", "-", false, true},
        {"\\*", "*", false, true},
        {"\\*", "a", false, false},
        {"a,b", "a,b", false, true},
        {"Main.rs", "main.rs", false, false},  // case-sensitive
        {"*.txt", "dir\xff/a.txt", false, true},
        {"*ü*", "xüy", true, true},
    };
    for (const auto& c : cases) {
        // ASSERT ends the whole table at a pattern that does not compile, since there would be no
        // matcher to call. A wrong match result only records a failure, and the later rows still
        // run.
        auto g = Glob::compile(c.pattern, GlobOptions{.literal_separator = c.separator});
        ASSERT_TRUE(g) << c.pattern << ": " << g.error();
        EXPECT_EQ(g->matches(c.path), c.expected) << c.pattern << " ~ " << c.path << " sep=" << c.separator;
    }
}

TEST(SearchGlob, ErrorTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"[abc", "error parsing glob '[abc': unclosed character class; missing ']'"},
        {"src/[", "error parsing glob 'src/[': unclosed character class; missing ']'"},
        {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"a}", "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"},
        {"a\\", "error parsing glob 'a\\': dangling '\\'"},
        {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
    };
    for (const auto& [pattern, text] : cases) {
        auto g = Glob::compile(pattern);
        ASSERT_FALSE(g) << pattern;
        // Equality covers the quoted pattern too: for `src/[` the message must repeat the full
        // pattern, not just the open class.
        EXPECT_EQ(g.error(), text);
    }
}
