/*
 * Checks the read commands: numbered windows of lines, text cut at a byte count, raw bytes and
 * file sizes. Most tests build small files in a TempDir, send requests through call() and compare
 * the answers with a table of expected strings, where a failure is simply the error text. The
 * helpers at the top generate numbered files and rebuild the expected window text, so a change in
 * the numbering or the line limits must be made in them and in the tables alike.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "file_fixture.h"
#include "workspace/reads.h"

using namespace vek;
using namespace vek::test;

namespace {

// Every line ends in a newline, the last one too. For n = 25 that is 9 lines of 3 bytes and 16 of
// 4, 91 bytes in all.
std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "L" + std::to_string(i) + "\n";
    return s;
}

std::string window_text(const ipc::Answer& a) {
    if (a.is_error()) return "error: " + a.body();
    auto j = a.as_json();
    return j["content"].get<std::string>() + "|" + std::to_string(j["startLine"].get<std::uint64_t>()) + "-" +
           std::to_string(j["endLine"].get<std::uint64_t>()) + "/" + std::to_string(j["totalLines"].get<std::uint64_t>()) +
           (j["hasMore"].get<bool>() ? " more" : "") + " b" + std::to_string(j["bytes"].get<std::uint64_t>());
}

// Builds the content expected for an inclusive range: the first line and each multiple of ten
// carry their number and an arrow, the others only their text. There is no newline after the last
// line, so 8 to 10 gives 8→L8, L9, 10→L10.
std::string lines_range(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) {
        if (i > from) s += "\n";
        if (i == from || i % 10 == 0) s += std::to_string(i) + "\u2192";
        s += "L" + std::to_string(i);
    }
    return s;
}

}  // namespace

TEST(LineReads, WindowTable) {
    TempDir d;
    put(d / "25", numbered_lines(25));
    put(d / "100", numbered_lines(100));
    put(d / "2001", numbered_lines(2001));
    put(d / "empty", "");
    put(d / "lf", "\n");
    put(d / "twolf", "a\n\n");
    put(d / "nolf", "a\nb");
    put(d / "crlf", "a\r\nb\r\n");
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    put(d / "bad", "a\xff" "b\n");
    put(d / "nul", std::string(3, '\0'));
    const auto b25 = " b" + std::to_string(numbered_lines(25).size());
    const auto b100 = " b" + std::to_string(numbered_lines(100).size());
    const auto b2001 = " b" + std::to_string(numbered_lines(2001).size());
    struct Case {
        std::string file;
        Json args;
        std::string expected;
    } cases[] = {
        {"25", {{"offset", 8}, {"limit", 5}}, "8\u2192L8\nL9\n10\u2192L10\nL11\nL12|8-12/25 more" + b25},
        {"100", {{"offset", -1}}, "100\u2192L100|100-100/100" + b100},
        {"100", {{"offset", -500}}, lines_range(1, 100) + "|1-100/100" + b100},
        {"100", {{"offset", -3}, {"limit", 2}}, "98\u2192L98\nL99|98-99/100 more" + b100},
        {"100", {{"offset", 0}, {"limit", 2}}, "1\u2192L1\nL2|1-2/100 more" + b100},
        {"100", {{"offset", 150}}, "|150-150/100" + b100},
        {"100", {{"limit", 0}}, "1\u2192L1|1-1/100 more" + b100},
        {"100", {{"offset", 7}, {"limit", 5}}, "7\u2192L7\nL8\nL9\n10\u2192L10\nL11|7-11/100 more" + b100},
        {"100", {{"offset", nullptr}, {"limit", nullptr}}, lines_range(1, 100) + "|1-100/100" + b100},
        {"2001", Json::object(), lines_range(1, 2000) + "|1-2000/2001 more" + b2001},
        {"2001", {{"limit", 5000}}, lines_range(1, 2000) + "|1-2000/2001 more" + b2001},
        {"2001", {{"offset", 1995}}, lines_range(1995, 2001) + "|1995-2001/2001" + b2001},
        {"empty", Json::object(), "1\u2192|1-1/1 b0"},
        {"lf", Json::object(), "1\u2192|1-1/1 b1"},
        {"twolf", Json::object(), "1\u2192a\n|1-2/2 b3"},
        {"nolf", Json::object(), "1\u2192a\nb|1-2/2 b3"},
        {"crlf", Json::object(), "1\u2192a\r\nb\r|1-2/2 b6"},
        {"bad", Json::object(), "1\u2192a\uFFFDb|1-1/1 b4"},
        {"nul", Json::object(), std::string("1\u2192") + std::string(3, '\0') + "|1-1/1 b3"},
    };
    for (auto& c : cases) {
        // Works on a copy, so the failure message prints the arguments without the added path.
        Json args = c.args;
        args["path"] = d / c.file;
        EXPECT_EQ(window_text(call("workspace_read_lines", args)), c.expected) << c.file << " " << c.args.dump();
    }
}

TEST(LineReads, AnchorsEveryTenthLine) {
    TempDir d;
    put(d / "f", numbered_lines(2001));
    auto content = call("workspace_read_lines", {{"path", d / "f"}}).as_json()["content"].get<std::string>();
    std::size_t anchors = 0;
    // The arrow takes three bytes in UTF-8, so adding 3 resumes the search just past the match.
    for (std::size_t p = 0; (p = content.find("\u2192", p)) != std::string::npos; p += 3) ++anchors;
    EXPECT_EQ(anchors, 201u);  // line 1, then 10, 20, ..., 2000
    EXPECT_NE(content.find("\n2000\u2192L2000"), std::string::npos);
}

TEST(LineReads, WholeFileLimit) {
    TempDir d;
    // Each line is 80 bytes with its newline, so 3750 of them make exactly 300000.
    std::string big;
    while (big.size() < 300000) big += "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456\n";
    big.resize(300000);
    put(d / "big", big);
    // Exactly at the limit, which is still allowed.
    put(d / "edge", std::string(262144, 'x'));
    EXPECT_EQ(call("workspace_read_lines", {{"path", d / "big"}}).body(),
              "file is 300000 bytes, over the 262144-byte whole-file limit for read_file. Do one of these instead: "
              "grep for what you need and read only that region, or call read_file again with explicit offset/limit "
              "(paginated reads are not subject to this limit). Negative offset reads from the end, e.g. offset=-50 "
              "for the last 50 lines.");
    // An explicit limit lifts the whole-file check, yet the byte count remains that of the whole
    // file, not of the window.
    auto windowed = call("workspace_read_lines", {{"path", d / "big"}, {"limit", 10}}).as_json();
    EXPECT_EQ(windowed["endLine"], 10);
    EXPECT_EQ(windowed["bytes"], 300000);
    // An offset alone lifts it too, even when it names the first line.
    EXPECT_FALSE(call("workspace_read_lines", {{"path", d / "big"}, {"offset", 1}}).is_error());
    EXPECT_FALSE(call("workspace_read_lines", {{"path", d / "edge"}}).is_error());
}

TEST(LineReads, FailuresAndNonRegularFiles) {
    TempDir d;
    // Opening a FIFO to read normally blocks until a writer appears, and none does here, so a read
    // that simply opened and waited would hang the test.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {d / "missing", "No such file or directory (os error 2)"},
        {d.path(), "Is a directory (os error 21)"},
        {d / "a/../b", "INVALID_ARGUMENT: path must not contain '..': " + d / "a/../b"},
        {d / "fifo", "INVALID_ARGUMENT: not a file"},
        {"/dev/zero", "INVALID_ARGUMENT: not a file"},
        {"/dev/null", "INVALID_ARGUMENT: not a file"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("workspace_read_lines", {{"path", c.path}}).body(), c.expected) << c.path;
}

TEST(LineReads, ArgumentDecodingIsTheIpcLayers) {
    // The error has to name the argument, so it cannot be mistaken for a complaint about the path.
    auto a = call("workspace_read_lines", {{"path", "/x"}, {"limit", -1}});
    EXPECT_TRUE(a.is_error());
    EXPECT_NE(a.body().find("limit"), std::string::npos) << a.body();
}

TEST(TextReads, ReadTextTable) {
    TempDir d;
    // The accented letter takes two bytes, so maxBytes 2 cuts it in half and the remaining byte
    // becomes U+FFFD. Successful answers are JSON strings, hence the quotes in the table.
    put(d / "t", "h\xc3\xa9llo");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string path;
        std::uint64_t max;
        std::string expected;
    } cases[] = {
        {d / "t", 0, "\"\""},
        {d / "t", 100, "\"h\u00e9llo\""},
        {d / "t", 2, "\"h\uFFFD\""},
        {d.path(), 10, "Is a directory (os error 21)"},
        {d / "missing", 10, "No such file or directory (os error 2)"},
        {d / "x/../t", 10, "INVALID_ARGUMENT: path must not contain '..'"},
        {d / "fifo", 10, "INVALID_ARGUMENT: not a file"},
        {"/dev/zero", 10, "INVALID_ARGUMENT: not a file"},
    };
    for (const auto& c : cases) {
        auto a = call("workspace_read_text", {{"path", c.path}, {"maxBytes", c.max}});
        EXPECT_EQ(a.body(), c.expected) << c.path << " " << c.max;
    }
}

TEST(TextReads, ReadBytesAndSizeTable) {
    TempDir d;
    // The length is given explicitly, because the string would otherwise end at the NUL.
    put(d / "f", std::string("a\0b", 3));
    put(d / "empty", "");
    ASSERT_EQ(::truncate((d / "f").c_str(), 3), 0);
    ASSERT_EQ(::symlink((d / "f").c_str(), (d / "link").c_str()), 0);
    ASSERT_EQ(::symlink((d / "none").c_str(), (d / "dangling").c_str()), 0);
    // The preview limit is 24 * 1048576 = 25165824 bytes. One byte more is refused, though the
    // message still rounds to 24.0 MB.
    for (auto [name, size] : {std::pair{"exact", 25165824ll}, {"over", 25165825ll}, {"thirty", 30ll * 1048576}}) {
        int fd = ::open((d / name).c_str(), O_CREAT | O_WRONLY, 0644);
        // Extending an empty file this way gives it its size without writing any data; the gap
        // reads as zeros.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    struct Case {
        std::string path;
        std::string bytes;
        std::string size;
    } cases[] = {
        {d / "f", std::string("a\0b", 3), "3"},
        {d / "link", std::string("a\0b", 3), "3"},
        {d / "empty", "", "0"},
        {d / "over", "file is too large to preview (24.0 MB)", "25165825"},
        {d / "thirty", "file is too large to preview (30.0 MB)", "31457280"},
        {d.path(), "INVALID_ARGUMENT: not a file", "INVALID_ARGUMENT: not a file"},
        {"/dev/zero", "INVALID_ARGUMENT: not a file", "INVALID_ARGUMENT: not a file"},
        {d / "dangling", "No such file or directory (os error 2)", "No such file or directory (os error 2)"},
        {d / "a/../f", "INVALID_ARGUMENT: path must not contain '..'", "INVALID_ARGUMENT: path must not contain '..'"},
    };
    for (const auto& c : cases) {
        auto bytes = call("workspace_read_bytes", {{"path", c.path}});
        EXPECT_EQ(bytes.body(), c.bytes) << c.path;
        // Only a successful read has the Bytes kind.
        EXPECT_EQ(bytes.kind() == ipc::Answer::Kind::Bytes, !bytes.is_error()) << c.path;
        // The size command has no such limit: files too large to preview still report their size.
        // Both commands follow links, so a dangling one fails as a missing file.
        EXPECT_EQ(call("workspace_file_size", {{"path", c.path}}).body(), c.size) << c.path;
    }
    auto exact = call("workspace_read_bytes", {{"path", d / "exact"}});
    EXPECT_EQ(exact.kind(), ipc::Answer::Kind::Bytes);
    EXPECT_EQ(exact.body().size(), 25165824u);
}

TEST(TextReads, UnreadableFileAsUnprivilegedUser) {
    // Root is needed to switch to another user, and the read cannot run as root itself because
    // root normally passes permission checks even at mode 0000.
    VEK_SKIP_UNLESS_ROOT();
    TempDir d;
    open_to_all(d.path());
    put(d / "secret", "x");
    ::chmod((d / "secret").c_str(), 0000);
    std::string path = d / "secret";
    // Calls the read function directly and returns text or error as one string, so an unexpected
    // success shows up as a mismatch.
    EXPECT_EQ(as_nobody([&] {
                  auto r = workspace::read_text_body(path, 10);
                  return r ? *r : r.error();
              }),
              "Permission denied (os error 13)");
}

// A line read names the file it really read, links followed, so the caller can tell a link to
// a private file from the file itself.
TEST(LineReads, AnswerNamesTheRealFile) {
    // The link targets sit in a second folder, so a real path under it can only come from
    // following a link, be it the last component or a parent folder.
    TempDir d, other;
    put(other / "secret", "k\n");
    put(d / "plain", "p\n");
    ::mkdir((d / "sub").c_str(), 0755);
    ::symlink((other / "secret").c_str(), (d / "sub/link").c_str());
    ::symlink(other.path().c_str(), (d / "dirlink").c_str());
    struct Case {
        std::string path;
        std::string real;
    } cases[] = {
        {d / "plain", d / "plain"},
        {d / "sub/link", other / "secret"},
        {d / "dirlink/secret", other / "secret"},
    };
    for (const auto& c : cases) {
        auto answer = call("workspace_read_lines", {{"path", c.path}}).as_json();
        // The plain file must come back unchanged, which also requires the temporary folder's own
        // path to contain no links.
        EXPECT_EQ(answer["realPath"], c.real) << c.path;
    }
}
