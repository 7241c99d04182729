// Command-text functions: segments, words, wrappers, program names, downloader words and
// the lexical path tests.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "shell/risk/command_text.h"

using namespace vek::shell;
using Words = std::vector<std::string>;

// Blank pieces are dropped, and the split knows nothing of quotes, so the `;` inside 'a;b' still
// cuts. A single `&` does not split: "ls & sudo x" stays one segment. Two-character operators are
// taken from the left, so "x &&& y" uses up `&&` and leaves "& y".
TEST(RiskText, Segments) {
    struct Case {
        std::string text;
        Words expected;
    } cases[] = {
        {"echo 'a;b'", {"echo 'a", "b'"}},
        {"a || b", {"a", "b"}},
        {"ls & sudo x", {"ls & sudo x"}},
        {"a && b\nc;d|e", {"a", "b", "c", "d", "e"}},
        {"  ;; \n |  ", {}},
        {"", {}},
        {"a\u00a0&&\u3000b", {"a", "b"}},
        {"x &&& y", {"x", "& y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_segments(c.text), c.expected) << c.text;
}

// Quote marks stay in the words as plain characters, so 'a b' becomes two words. Unicode spaces
// such as U+2003 and U+00A0 separate words just like a tab.
TEST(RiskText, WordsIgnoreQuotes) {
    EXPECT_EQ(split_words("echo 'a b'"), (Words{"echo", "'a", "b'"}));
    EXPECT_EQ(split_words(" a\t\u2003b\u00a0 c "), (Words{"a", "b", "c"}));
    EXPECT_EQ(split_words(""), Words{});
}

TEST(RiskText, TrimUnicode) {
    EXPECT_EQ(trim_unicode("\u3000 x y\u2029\u0085"), "x y");
    EXPECT_EQ(trim_unicode(" \t "), "");
    // A byte that only starts a space sequence stays text.
    EXPECT_EQ(trim_unicode("\xe2\x80"), "\xe2\x80");
}

// Leading assignments and wrapper programs are peeled off until a word remains that is neither. In
// the first case FOO=1, nohup, nice with -n 5 and timeout with 10 all go, leaving make. A
// non-numeric option value is not recognised: after `timeout -s` the word KILL stays as the first
// word. Wrapper names match in upper case and by path, while "-x=1" and "/a=b" do not count as
// assignments.
TEST(RiskText, Wrappers) {
    struct Case {
        std::string segment;
        Words expected;
    } cases[] = {
        {"FOO=1 nohup nice -n 5 timeout 10 make all", {"make", "all"}},
        {"timeout -s KILL 10 x", {"KILL", "10", "x"}},
        {"/usr/bin/env A=1 B=2 ls -l", {"ls", "-l"}},
        {"ENV=1", {}},
        {"exec", {}},
        {"-x=1 y", {"-x=1", "y"}},
        {"/a=b c", {"/a=b", "c"}},
        {"CAFFEINATE -i SETSID stdbuf -oL cmd", {"cmd"}},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_command_wrappers(c.segment), c.expected) << c.segment;
}

// The name is the last path component in lower case, with a trailing slash or "/." ignored. A path
// that ends in ".." has no such component and is returned whole, and a segment of assignments
// alone has no program.
TEST(RiskText, ProgramNames) {
    struct Case {
        std::string segment;
        std::optional<std::string> expected;
    } cases[] = {
        {"/usr/bin/SUDO ls", "sudo"}, {"A=1", std::nullopt}, {"dir/ls/ -l", "ls"}, {"..", ".."},
        {"/", "/"},                   {"./x/..", "./x/.."},  {"a/.", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(segment_program_name(c.segment), c.expected) << c.segment;
}

// The word may stand anywhere, even as an argument of echo, and may be quoted, given by path or
// sit inside `$(...)`. It must match as a whole, so "curly" and "wgetx" do not count.
TEST(RiskText, DownloadWords) {
    for (const char* yes : {"echo curl", "\"wget\"", "/usr/bin/CURL -s", "$(fetch)", "x iwr y", "Invoke-WebRequest u", "httpie"}) {
        EXPECT_TRUE(is_download_command(yes)) << yes;
    }
    for (const char* no : {"curly", "wgetx", "echo", ""}) EXPECT_FALSE(is_download_command(no)) << no;
}

// Containment is decided on whole components after `..` is resolved in the text:
// /ws/project/../other becomes /ws/other and falls outside. A `..` at the root, or at the start of
// a relative path, is dropped, so "../x" gives "x". A relative path is never inside an absolute
// root here.
TEST(RiskText, LexicalPaths) {
    EXPECT_FALSE(path_is_within("/ws/projectx", "/ws/project"));
    EXPECT_TRUE(path_is_within("/ws/project/a/../b", "/ws/project"));
    EXPECT_TRUE(path_is_within("/ws/project", "/ws/project/"));
    EXPECT_FALSE(path_is_within("/ws/project/../other", "/ws/project"));
    EXPECT_FALSE(path_is_within("ws/project", "/ws/project"));
    EXPECT_EQ(normalize_lexically("/a/./b/../../..").str(), "/");
    EXPECT_EQ(normalize_lexically("../x").str(), "x");
    EXPECT_EQ(normalize_lexically("/ws/p/../q").str(), "/ws/q");
}

TEST(RiskText, PathNamesRoot) {
    for (const char* yes : {"p", "./p", "/ws/p///", "/ws//p", "/ws/p"}) EXPECT_TRUE(path_names_root("/ws/p", std::string(yes))) << yes;
    for (const char* no : {"/", "", "q", "./q", "/ws"}) EXPECT_FALSE(path_names_root("/ws/p", std::string(no))) << no;
    EXPECT_FALSE(path_names_root("/ws/p", std::nullopt));
}

// The match is exact: another case, a trailing slash or a path below /dev/fd is not a sink.
TEST(RiskText, DeviceSinks) {
    for (const char* yes : {"/dev/null", "/dev/zero", "/dev/tty", "/dev/fd", "/dev/stdout", "/dev/stderr"}) {
        EXPECT_TRUE(is_device_sink(yes)) << yes;
    }
    for (const char* no : {"/dev/sda", "/DEV/NULL", "/dev/null/", "/dev/fd/1"}) EXPECT_FALSE(is_device_sink(no)) << no;
}

// The numbering the line's readings share: equal texts get one number, in order of first
// appearance, also past the table's growth and for texts that differ only late.
TEST(RiskText, TextNumbersNumberEachDistinctTextOnce) {
    std::vector<std::string> texts;
    // The remainders by 300 and by 7 repeat together only after 2100 steps, so these 1000 texts
    // all differ: i = 0 gives "cmd 0" and i = 300 gives "cmd 0" with six x.
    for (int i = 0; i < 1000; ++i) texts.push_back("cmd " + std::to_string(i % 300) + std::string(i % 7, 'x'));
    texts.push_back(std::string(100, 'a') + "b");
    texts.push_back(std::string(100, 'a') + "c");
    texts.push_back("");
    TextNumbers numbers;
    std::map<std::string, std::uint32_t> expected;
    for (const auto& t : texts) {
        // The map's size is read before the insert, so a new text expects the count of texts
        // before it: 0, then 1, then 2.
        auto [it, added] = expected.try_emplace(t, static_cast<std::uint32_t>(expected.size()));
        EXPECT_EQ(numbers.number(t), it->second) << t;
        EXPECT_EQ(numbers.find(t), std::optional<std::uint32_t>(it->second)) << t;
    }
    EXPECT_EQ(numbers.size(), expected.size());
    EXPECT_FALSE(numbers.find("not there"));
    // A separate buffer with the same content shows that lookup goes by the text and not by its
    // address.
    std::string copy = "cmd 7";
    EXPECT_EQ(numbers.find(copy), numbers.find("cmd 7"));
}

// Lower-casing reads eight bytes at a time: every byte value, at every place in a block and
// in the tail after the last whole block, changes only from 'A'–'Z' to 'a'–'z'.
TEST(RiskText, LowerCasingChangesOnlyAsciiCapitals) {
    std::string all;
    for (int round = 0; round < 3; ++round) {
        // 7 is odd, so each round of 256 steps visits every byte value once, with neighbours 7
        // apart. The round number shifts the order, which puts a value at different places in a
        // block.
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>((b * 7 + round) & 0xff));
    }
    // Starting offsets 0 to 8 move the text across the block borders. Size 300 leaves a tail of 4
    // bytes after 37 whole blocks.
    for (std::size_t from = 0; from < 9; ++from) {
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                 std::size_t{300}, all.size() - from}) {
            std::string_view text = std::string_view(all).substr(from, size);
            std::string want(text);
            for (char& c : want) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            EXPECT_EQ(lower_ascii(text), want) << "from " << from << " size " << size;
        }
    }
    // The characters @ [ ` { sit directly beside the two letter ranges in ASCII, so a bound that
    // is off by one would change them.
    EXPECT_EQ(lower_ascii("SUDO Rm -RF /ÄÖ@[`{"), "sudo rm -rf /ÄÖ@[`{");
}
