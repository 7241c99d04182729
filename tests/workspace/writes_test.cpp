/*
 * Checks the workspace commands that write, delete and edit files by comparing their answers,
 * system error texts included, and then the state of the disk. Most tests are tables whose rows
 * run in order against one temporary folder, so a row may depend on what an earlier row did. The
 * cases centre on which path is really touched once links are followed, and on refused calls
 * leaving nothing behind.
 */
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "workspace/writes.h"

using namespace vek;
using namespace vek::test;

TEST(Writes, WriteBytesTable) {
    TempDir d;
    // The old content is there to be truncated, and the unusual mode 0640 set next shows whether
    // an overwrite keeps the permission bits.
    put(d / "existing", "old content");
    ::chmod((d / "existing").c_str(), 0640);
    ::mkdir((d / "folder").c_str(), 0755);
    // Nobody reads from this pipe, so an ordinary blocking open for writing would hang the test;
    // the command has to refuse it instead.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    // The expected answer is the number of bytes written or the full error text. A trailing slash,
    // as in "missing/", names a folder even though nothing exists there.
    struct Case {
        std::string path;
        Json contents;
        std::string answer;
    } cases[] = {
        {d / "new/deep/file.txt", Json::array({104, 105}), "2"},
        {d / "existing", Json::array(), "0"},
        {d / "folder", Json::array({1}), "Is a directory (os error 21)"},
        {d / "missing/", Json::array({1}), "Is a directory (os error 21)"},
        {d / "dotdot/../x", Json::array({1}), "INVALID_ARGUMENT: path must not contain '..'"},
        {d / "fifo", Json::array({1}), "INVALID_ARGUMENT: not a file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("workspace_write_bytes", {{"path", c.path}, {"contents", c.contents}}).body(), c.answer) << c.path;
    }
    // Bytes 104 and 105 are "hi", and the missing parents new and deep were created on the way.
    EXPECT_EQ(get(d / "new/deep/file.txt"), "hi");
    EXPECT_EQ(get(d / "existing"), "");
    EXPECT_EQ(mode_of(d / "existing"), 0640u);
    // The ".." check must come before parent folders are created, or a refused write would leave
    // this one behind.
    EXPECT_FALSE(exists(d / "dotdot"));
    // 256 does not fit in a byte and must be refused, not wrapped to 0.
    EXPECT_TRUE(call("workspace_write_bytes", {{"path", d / "x"}, {"contents", Json::array({256})}}).is_error());
}

TEST(Writes, DeleteFileTable) {
    TempDir d, outside;
    ::mkdir((d / "ws").c_str(), 0755);
    ::mkdir((d / "ws/sub").c_str(), 0755);
    ::mkdir((d / "wsx").c_str(), 0755);
    put(d / "ws/a.txt", "a");
    put(d / "ws/sub/b.txt", "b");
    // The path of wsx begins with the path of ws, so comparing them as plain strings would wrongly
    // count this file as inside the workspace.
    put(d / "wsx/c.txt", "c");
    put(outside / "o.txt", "o");
    put(d / "target.txt", "t");
    ::symlink(outside.path().c_str(), (d / "ws/out").c_str());
    ::symlink((d / "ws/sub/b.txt").c_str(), (d / "ws/blink").c_str());
    const std::string ws = d / "ws";
    // Order matters: the first row deletes a.txt, so the second finds it gone and answers "false".
    // The parent folder is resolved through links, which puts out/o.txt outside, but the last name
    // is not followed, so blink is removed as a link. A blank workspace counts as missing, while
    // one with a trailing space is looked up as it stands and not found.
    struct Case {
        std::string workspace;
        std::string path;
        std::string answer;
    } cases[] = {
        {ws, ws + "/a.txt", "true"},
        {ws, ws + "/a.txt", "false"},
        {ws, ws + "/blink", "true"},
        {ws, ws + "/sub", "INVALID_ARGUMENT: only files can be deleted, not directories"},
        {ws, ws + "/out/o.txt", "OUTSIDE_WORKSPACE: only files inside the workspace can be deleted"},
        {ws, d / "wsx/c.txt", "OUTSIDE_WORKSPACE: only files inside the workspace can be deleted"},
        {ws, ws + "/x/../a.txt", "INVALID_ARGUMENT: path must not contain '..'"},
        {ws + "/..", ws + "/a.txt", "INVALID_ARGUMENT: path must not contain '..'"},
        {"   ", ws + "/a.txt", "WORKSPACE_UNAVAILABLE: workspace is missing"},
        {ws + " ", ws + "/a.txt",
         "WORKSPACE_UNAVAILABLE: failed to resolve the workspace: No such file or directory (os error 2)"},
        {ws, "/", "INVALID_ARGUMENT: path has no parent directory"},
        {ws, "", "INVALID_ARGUMENT: path has no parent directory"},
        {ws, "rel.txt", "NOT_FOUND: failed to resolve the directory: No such file or directory (os error 2)"},
        {ws, ws + "/gone/x.txt", "NOT_FOUND: failed to resolve the directory: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("workspace_delete_file", {{"workspace", c.workspace}, {"path", c.path}}).body(), c.answer)
            << c.workspace << " " << c.path;
    }
    EXPECT_TRUE(exists(ws + "/sub/b.txt"));  // the link was removed, not its target
    EXPECT_FALSE(exists(ws + "/blink"));
    EXPECT_TRUE(exists(outside / "o.txt"));
    EXPECT_TRUE(exists(ws + "/sub"));
}

TEST(Writes, ReadOnlyFolderAsUnprivilegedUser) {
    // Root ignores permission bits, so the write has to run as another user, and only root can
    // switch to one.
    VEK_SKIP_UNLESS_ROOT();
    TempDir d;
    // The other user must be able to get through the temporary folder, so that the refusal comes
    // from the folder without write permission.
    open_to_all(d.path());
    ::mkdir((d / "ro").c_str(), 0555);
    std::string path = d / "ro/new/file.txt";
    // Creating "new" inside the 0555 folder is what fails, giving error 13. The lambda reduces
    // both outcomes to a string that can be compared.
    EXPECT_EQ(as_nobody([&] {
                  auto r = workspace::write_bytes_body(path, "x");
                  return r ? std::string("wrote") : r.error();
              }),
              "Permission denied (os error 13)");
}

// Writes and edits that name the workspace roots land only inside them, links followed: a
// link inside the workspace that points out is outside, a dangling one by what it would create.
TEST(Writes, RootsJudgeTheRealTarget) {
    TempDir d, outside;
    const std::string ws = d / "ws";
    ::mkdir(ws.c_str(), 0755);
    put(ws + "/a.txt", "one two");
    put(outside / "o.txt", "one two");
    ::symlink(outside.path().c_str(), (ws + "/outdir").c_str());
    ::symlink((outside / "o.txt").c_str(), (ws + "/olink").c_str());
    ::symlink((outside / "new.txt").c_str(), (ws + "/dangling").c_str());
    ::symlink("a.txt", (ws + "/inlink").c_str());
    ::symlink((d / "ws/loop").c_str(), (ws + "/loop").c_str());
    const Json roots = Json::array({ws});
    const std::string outside_tail = ", which is outside the workspace folders";
    // A successful write answers "3" for its three bytes. For outdir/fresh/x.txt the folder fresh
    // does not exist, so the verdict has to come from the part that does, outdir, which leads
    // outside. The loop link points at itself and gives the system's error.
    struct Case {
        std::string path;
        std::string answer;  // of the write; "" when it lands outside
    } cases[] = {
        {ws + "/a.txt", "3"},
        {ws + "/inlink", "3"},
        {ws + "/new/deep.txt", "3"},
        {ws + "/outdir/o.txt", ""},
        {ws + "/outdir/fresh/x.txt", ""},
        {ws + "/olink", ""},
        {ws + "/dangling", ""},
        {outside / "o.txt", ""},
        {ws + "/loop", "Too many levels of symbolic links (os error 40)"},
        {"rel.txt", "INVALID_ARGUMENT: path must be absolute: rel.txt"},
    };
    for (const auto& c : cases) {
        auto body = call("workspace_write_bytes", {{"path", c.path}, {"contents", Json::array({120, 121, 122})}, {"roots", roots}}).body();
        // The resolved path in the middle of the message is not compared; only the start, with the
        // path as given, and the ending are fixed.
        if (c.answer.empty()) {
            EXPECT_TRUE(body.starts_with("OUTSIDE_WORKSPACE: " + c.path + " resolves to ")) << body;
            EXPECT_TRUE(body.ends_with(outside_tail)) << body;
        } else {
            EXPECT_EQ(body, c.answer) << c.path;
        }
    }
    EXPECT_EQ(get(outside / "o.txt"), "one two");
    // Neither the dangling link's target nor the folder fresh may appear, so the roots must be
    // judged before anything is created.
    EXPECT_FALSE(exists(outside / "new.txt"));
    EXPECT_FALSE(exists(outside / "fresh"));
    EXPECT_EQ(get(ws + "/a.txt"), "xyz");

    // Null leaves the roots argument out entirely instead of sending a null value.
    auto edit = [&](const std::string& path, const Json& with_roots) {
        Json args = {{"path", path},       {"oldString", "one"}, {"newString", "three"}, {"replaceAll", false},
                     {"dryRun", false},    {"keepChars", 100},   {"previewChars", 100}};
        if (!with_roots.is_null()) args["roots"] = with_roots;
        return call("workspace_edit_text", args).body();
    };
    // The second edit call runs only if the check fails, to print the answer. The refused edit has
    // to come before the one without roots, which really changes the file.
    EXPECT_TRUE(edit(ws + "/olink", roots).starts_with("OUTSIDE_WORKSPACE: ")) << edit(ws + "/olink", roots);
    EXPECT_EQ(get(outside / "o.txt"), "one two");
    // Without roots (full access) the same edit goes through to the link's target.
    EXPECT_NE(edit(ws + "/olink", Json()).find("\"status\":\"ok\""), std::string::npos);
    EXPECT_EQ(get(outside / "o.txt"), "three two");
    // A root given through a link of its own is judged by its real path too.
    ::symlink(ws.c_str(), (d / "wslink").c_str());
    // The path goes through ws and the root through wslink. They match only when both are
    // resolved, and the answer "1" is the single byte written.
    EXPECT_EQ(call("workspace_write_bytes", {{"path", ws + "/b.txt"}, {"contents", Json::array({104})}, {"roots", Json::array({d / "wslink"})}}).body(), "1");
}
