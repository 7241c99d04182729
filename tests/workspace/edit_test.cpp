/*
 * Checks the text edit tool: which status it answers, what it writes, and what it shows of the
 * change. A Row carries the arguments of one edit and, for the decision table, the expected
 * outcome; edit_args turns it into the JSON arguments of the call. Later tests reuse Row just for
 * its arguments and check the hunk, the clipping, the failures and the file mode on their own.
 * Refused calls come back as plain error text, other outcomes as a JSON object with a status, so
 * the checks differ for the two.
 */
#include <gtest/gtest.h>

#include <optional>

#include "file_fixture.h"
#include "workspace/edit.h"

using namespace vek;
using namespace vek::test;
using workspace::clip_chars;
using workspace::line_context_range;

namespace {

// Rows are filled by position, so adding or moving a field shifts the meaning of the values in the
// table.
struct Row {
    const char* name;
    std::optional<std::string> initial;  // none: the file does not exist
    std::string old_s, new_s;
    bool replace_all = false, dry_run = false;
    // Expected: status (or the error text), occurrences, replaced, line, eolAligned, diagnosis, file after.
    std::string status;
    // `occurrences` counts the matches found, `replaced` those changed, so an ambiguous edit has 2
    // and 0. `line` is the first line of the hunk shown, not of the match, and 0 when there is no
    // hunk.
    std::uint64_t occurrences = 0, replaced = 0, line = 0;
    // True when the old string matched only after its line endings were converted to those of the
    // file.
    bool eol = false;
    std::optional<std::string> diagnosis;
    // None means that the file must not exist afterwards, which is different from an empty file.
    std::optional<std::string> after;
};

// Only the input half of the row is used. The default limits are far above the size of the texts
// here, so nothing is clipped unless a test asks for it.
Json edit_args(const std::string& path, const Row& r, std::uint64_t keep = 4000, std::uint64_t preview = 4000) {
    return {{"path", path},          {"oldString", r.old_s}, {"newString", r.new_s}, {"replaceAll", r.replace_all},
            {"dryRun", r.dry_run},   {"keepChars", keep},    {"previewChars", preview}};
}

std::optional<std::string> file_or_none(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    return get(path);
}

const std::string kCr = "a carriage return (this file uses CRLF line endings)";

}  // namespace

TEST(Edit, DecisionTable) {
    // Matches are counted without overlap: in "aaaa" the string "aa" is found at 0 and 2, giving
    // "bb", while "aaa" holds just one and gives "ba". An empty old string may create a file or
    // fill one that holds nothing but blanks, wide and no-break spaces included; other content is
    // never overwritten that way. Text found as given is used as it is, even in a file with mixed
    // line endings.
    const Row rows[] = {
        {"create dry run", std::nullopt, "", "hi", false, true, "created", 0, 0, 1, false, std::nullopt, std::nullopt},
        {"create", std::nullopt, "", "hi", false, false, "created", 0, 0, 1, false, std::nullopt, "hi"},
        {"no-op missing", std::nullopt, "x", "x", false, false, "no_op", 0, 0, 0, false, std::nullopt, std::nullopt},
        {"no-op both empty", "abc", "", "", false, false, "no_op", 0, 0, 0, false, std::nullopt, "abc"},
        {"create over blanks", " \n\t\r\n\u3000\u00a0", "", "new", false, false, "created", 0, 0, 1, false,
         std::nullopt, "new"},
        {"would overwrite", "x", "", "y", false, false, "would_overwrite", 0, 0, 0, false, std::nullopt, "x"},
        {"would overwrite invalid utf-8", "\xff", "", "y", false, false, "would_overwrite", 0, 0, 0, false,
         std::nullopt, "\xff"},
        {"lf string, crlf file", "a\r\nb\r\nc\r\n", "a\nb", "A\nB", false, false, "ok", 1, 1, 1, true, std::nullopt,
         "A\r\nB\r\nc\r\n"},
        {"crlf string, lf file", "a\nb\nc\n", "a\r\nb", "X\r\nY", false, false, "ok", 1, 1, 1, true, std::nullopt,
         "X\nY\nc\n"},
        {"found as given in mixed file", "a\r\nb\nc\n", "b\nc", "B\nC", false, false, "ok", 1, 1, 1, false,
         std::nullopt, "a\r\nB\nC\n"},
        {"dry run ok", "one two", "two", "2", false, true, "ok", 1, 1, 1, false, std::nullopt, "one two"},
        {"ambiguous", "aaaa", "aa", "b", false, false, "ambiguous", 2, 0, 0, false, std::nullopt, "aaaa"},
        {"replace all", "aaaa", "aa", "b", true, false, "ok", 2, 2, 1, false, std::nullopt, "bb"},
        {"no overlap", "aaa", "aa", "b", true, false, "ok", 1, 1, 1, false, std::nullopt, "ba"},
        {"look-alike apostrophe", "it\u2019s\n", "it's", "it is", false, false, "not_found", 0, 0, 0, false,
         "Closest match is at line 1, which agrees with the first 2 character(s) of old_string and then differs: "
         "the file has `\u2019` (U+2019) where old_string has `'` (U+0027).",
         "it\u2019s\n"},
        {"first character absent with look-alike", "x\n\u2019y", "'s", "s", false, false, "not_found", 0, 0, 0,
         false,
         "old_string was not found, and its character `'` (U+0027) does not appear anywhere in this file. The file "
         "does use `\u2019` (U+2019), which looks similar \u2014 copy the file's actual characters.",
         "x\n\u2019y"},
        {"first character absent", "e", "\u00e9", "x", false, false, "not_found", 0, 0, 0, false,
         "old_string was not found, and its character `\u00e9` (U+00E9) does not appear anywhere in this file.",
         "e"},
        {"space without look-alike", "x\ty", " y", "y", false, false, "not_found", 0, 0, 0, false,
         "old_string was not found, and its character a space does not appear anywhere in this file.", "x\ty"},
        {"end of file", "p\nabc", "abcd", "x", false, false, "not_found", 0, 0, 0, false,
         "Closest match is at line 2, which agrees with the first 3 character(s) of old_string and then differs: "
         "the file has end of file where old_string has `d` (U+0064).",
         "p\nabc"},
        {"tab versus space", "x\ty", "x y", "z", false, false, "not_found", 0, 0, 0, false,
         "Closest match is at line 1, which agrees with the first 1 character(s) of old_string and then differs: "
         "the file has a tab where old_string has a space.",
         "x\ty"},
        {"crlf file, aligned text absent", "a\r\nb\r\n", "a\nq", "x", false, false, "not_found", 0, 0, 0, false,
         "Closest match is at line 1, which agrees with the first 1 character(s) of old_string and then differs: "
         "the file has " + kCr + " where old_string has a newline.",
         "a\r\nb\r\n"},
        {"one-line miss is not aligned", "a\r\nb", "b\r", "x", false, false, "not_found", 0, 0, 0, false,
         "Closest match is at line 2, which agrees with the first 1 character(s) of old_string and then differs: "
         "the file has end of file where old_string has " + kCr + ".",
         "a\r\nb"},
        {"dot-dot path", "x", "x", "y", false, true, "INVALID_ARGUMENT: path must not contain '..'", 0, 0, 0, false,
         std::nullopt, "x"},
    };
    for (const auto& r : rows) {
        // A new folder for each row, so no row sees what an earlier one wrote.
        TempDir d;
        std::string path = d / "sub/f.txt";
        // The parent folder is made only for rows with a file, so the "create" row also checks
        // that the edit creates the parent.
        if (r.initial) {
            ::mkdir((d / "sub").c_str(), 0755);
            put(path, *r.initial);
        }
        // Chosen by the row's name: renaming that row would silently send it down the normal path.
        std::string called = std::string(r.name) == "dot-dot path" ? d / "sub/../sub/f.txt" : path;
        auto a = call("workspace_edit_text", edit_args(called, r));
        if (a.is_error()) {
            EXPECT_EQ(a.body(), r.status) << r.name;
        } else {
            auto j = a.as_json();
            EXPECT_EQ(j["status"], r.status) << r.name;
            EXPECT_EQ(j["occurrences"], r.occurrences) << r.name;
            EXPECT_EQ(j["replaced"], r.replaced) << r.name;
            EXPECT_EQ(j["line"], r.line) << r.name;
            EXPECT_EQ(j["eolAligned"], r.eol) << r.name;
            EXPECT_EQ(j["diagnosis"], r.diagnosis ? Json(*r.diagnosis) : Json(nullptr)) << r.name;
            // Outcomes that write nothing still report the size of the file as it stands, such as
            // 1 for a refused overwrite of "x", and 0 when there is no file. Dry runs are left out
            // here; the next test covers their count.
            std::uint64_t expected_bytes = r.after && !r.dry_run ? r.after->size() : 0;
            if (!r.dry_run) EXPECT_EQ(j["bytes"], expected_bytes) << r.name;
            EXPECT_EQ(j.size(), 11u) << r.name;
        }
        EXPECT_EQ(file_or_none(path), r.after) << r.name;
        if (std::string(r.name) == "create dry run") EXPECT_FALSE(exists(d / "sub")) << "dry run created the folder";
    }
}

TEST(Edit, OutcomeKeysAndDryRunBytes) {
    TempDir d;
    put(d / "f", "one two");
    Row r{"", "", "two", "2", false, true};
    auto j = call("workspace_edit_text", edit_args(d / "f", r));
    // Comparing the body as text also fixes the order of the keys. The 5 bytes are the size of
    // "one 2", which the dry run would have written.
    EXPECT_EQ(j.body(),
              "{\"status\":\"ok\",\"occurrences\":1,\"replaced\":1,\"line\":1,\"before\":\"one two\",\"after\":\"one "
              "2\",\"truncated\":false,\"preview\":\"one 2\",\"bytes\":5,\"eolAligned\":false,\"diagnosis\":null}");
}

TEST(Edit, HunkAroundTheMatch) {
    TempDir d;
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line" + std::to_string(i) + "\n";
    put(d / "f", text);
    Row r{"", "", "line10\n", "TEN\n", false, true};
    auto j = call("workspace_edit_text", edit_args(d / "f", r)).as_json();
    EXPECT_EQ(j["line"], 7);
    // The old string ends with a line feed, so the line after the match is the one holding `to`.
    EXPECT_EQ(j["before"], "line7\nline8\nline9\nline10\nline11\nline12\nline13\nline14");
    EXPECT_EQ(j["after"], "line7\nline8\nline9\nTEN\nline11\nline12\nline13\nline14");
    Row second{"", "", "line2\n", "two\n", false, true};
    EXPECT_EQ(call("workspace_edit_text", edit_args(d / "f", second)).as_json()["line"], 1);
    // With both limits at 0 the texts come back empty, and the truncated flag tells that apart
    // from an empty hunk.
    auto clipped = call("workspace_edit_text", edit_args(d / "f", r, 0, 0)).as_json();
    EXPECT_EQ(clipped["before"], "");
    EXPECT_EQ(clipped["after"], "");
    EXPECT_EQ(clipped["truncated"], true);
    EXPECT_EQ(clipped["preview"], "");
}

TEST(Edit, ClipCharsKeepsWholeCharacters) {
    // The limit counts characters, not bytes: the first two take 6 of the 9 bytes.
    EXPECT_EQ(clip_chars("\u4e2d\u6587\u5b57", 2), std::make_pair(std::string("\u4e2d\u6587"), true));
    // A four-byte character counts as one, not as two UTF-16 units.
    EXPECT_EQ(clip_chars("\U0001F600\U0001F601", 1), std::make_pair(std::string("\U0001F600"), true));
    EXPECT_EQ(clip_chars("ab", 2), std::make_pair(std::string("ab"), false));
    // The invalid byte becomes U+FFFD, which does not count as truncation. The literal is split
    // because the hex escape would otherwise swallow the b.
    EXPECT_EQ(clip_chars("a\xff" "b", 5), std::make_pair(std::string("a\uFFFDb"), false));
    EXPECT_EQ(clip_chars("abcdefghij", 2), std::make_pair(std::string("ab"), true));
    // Four times this limit wraps to 0 in 64 bits, so a byte bound computed naively from it would
    // cut off the whole text.
    EXPECT_EQ(clip_chars("abc", std::uint64_t{1} << 62), std::make_pair(std::string("abc"), false));
}

TEST(Edit, LineContextRange) {
    std::string t = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9";
    auto at = [&](std::size_t p) { return p; };
    // Each line takes 3 bytes, so l5 spans offsets 12 to 14. The range grows by three lines on
    // both sides and leaves out the final line feed.
    auto [s, e] = line_context_range(t, at(t.find("l5")), at(t.find("l5") + 2));
    EXPECT_EQ(t.substr(s, e - s), "l2\nl3\nl4\nl5\nl6\nl7\nl8");
    auto [s2, e2] = line_context_range(t, 0, 1);
    EXPECT_EQ(t.substr(s2, e2 - s2), "l1\nl2\nl3\nl4");
    // Offsets beyond the 26 bytes of text are brought back to its end, which leaves the last line
    // and the three before it.
    auto [s3, e3] = line_context_range(t, t.size(), t.size() + 5);
    EXPECT_EQ(t.substr(s3, e3 - s3), "l6\nl7\nl8\nl9");
    // Only a carriage return directly before a line feed is dropped. A lone one stays, and of two
    // in a row the first stays.
    EXPECT_EQ(workspace::crlf_to_lf("a\r\nb\rc\r\r\n"), "a\nb\rc\r\n");
    // Line feeds that already follow a carriage return are left alone, so converting does not
    // double it.
    EXPECT_EQ(workspace::lf_to_crlf("a\nb\r\nc\r\n\n"), "a\r\nb\r\nc\r\n\r\n");
}

TEST(Edit, FailuresKeepTheFile) {
    TempDir d;
    ::mkdir((d / "dir").c_str(), 0755);
    // Opening a pipe for reading would normally block until a writer appears, so the edit has to
    // refuse it rather than wait.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    Row r{"", "", "a", "b"};
    EXPECT_EQ(call("workspace_edit_text", edit_args(d / "dir", r)).body(), "Is a directory (os error 21)");
    EXPECT_EQ(call("workspace_edit_text", edit_args(d / "fifo", r)).body(), "INVALID_ARGUMENT: not a file");
    VEK_SKIP_UNLESS_ROOT();
    open_to_all(d.path());
    put(d / "locked", "a");
    ::chmod((d / "locked").c_str(), 0000);
    std::string locked = d / "locked";
    EXPECT_EQ(as_nobody([&] {
                  // An empty old string asks to create the file. One that exists but cannot be
                  // read must give an error, not pass for missing or blank.
                  workspace::EditRequest req{locked, "", "new", false, false, 10, 10};
                  auto o = workspace::edit_text_body(req);
                  return o ? std::string(workspace::edit_status_name(o->status)) : o.error();
              }),
              "Permission denied (os error 13)");
    // Read as root again, which the mode 0000 does not stop.
    EXPECT_EQ(get(locked), "a");
}

// The new content is written aside and renamed over the file, which keeps its mode.
TEST(Edit, WriteKeepsModeAndLeavesNoTemporaryFile) {
    TempDir d;
    put(d / "f", "alpha beta");
    ::chmod((d / "f").c_str(), 0751);
    Row r{"", "", "beta", "gamma"};
    EXPECT_EQ(call("workspace_edit_text", edit_args(d / "f", r)).as_json()["status"], "ok");
    EXPECT_EQ(get(d / "f"), "alpha gamma");
    // 0751 is not a mode that a newly created file would get by default, so it must have been
    // carried over from the old one.
    EXPECT_EQ(mode_of(d / "f"), 0751u);
    // The folder holds exactly one entry, so nothing written aside is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Edit, InvalidBytesShowAsReplacementInHunkAndPreview) {
    TempDir d;
    put(d / "f", "a\xff\nkey\n");
    Row r{"", "", "key", "door", false, true};
    auto j = call("workspace_edit_text", edit_args(d / "f", r)).as_json();
    // No line feed follows the last one, so the hunk runs to the end of the content.
    EXPECT_EQ(j["before"], "a\uFFFD\nkey\n");
    EXPECT_EQ(j["after"], "a\uFFFD\ndoor\n");
    EXPECT_EQ(j["preview"], "a\uFFFD\ndoor\n");
    // The replacement character belongs to the returned texts only; after the dry run the file
    // still has its raw byte.
    EXPECT_EQ(get(d / "f"), "a\xff\nkey\n");
}
