// The hooks files through the real command surface, against real files under a private
// HOME: sources and their refusals, reads of missing, empty, odd and invalid files, writes
// that replace the whole file, and appends to log files; one round trip through vekctl.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "surface_fixture.h"

using namespace vek;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// Exercises hooks_read, hooks_write and hooks_append_line on real files and then checks the disk
// directly with slurp and stat, so a wrong answer and a wrong file are both noticed. The source
// "user" leads to a file under HOME, which the fixture makes private, and "project" to one under
// the given workspaceRoot. A read gives null when there is no file and an error when something
// unreadable is in its place. The last test repeats a write and a read through vekctl in a process
// of its own.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty second iterator marks the end of the stream. A file that cannot be opened gives an
    // empty string, so this cannot tell a missing file from an empty one.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HooksFilesTest : public vek::test::SurfaceTest {
protected:
    TempDir home_;
    // Reads home_ while being constructed and must stay declared after it.
    ScopedEnv home_env_{"HOME", home_.path()};
    // The path expected in answers. Nothing creates the file in advance, so each test starts
    // without one.
    std::string user_file() const { return home_.path() + "/.vek-agent/hooks.json"; }
};

TEST_F(HooksFilesTest, SourcesAndTheirRefusals) {
    struct Case {
        Json args;
        std::string error;
    };
    // Source names are matched exactly, including case. An absent and a null workspaceRoot give
    // one message and a blank one another; U+3000, the ideographic space, counts as blank.
    const Case cases[] = {
        {{{"source", "User"}}, "INVALID_ARGUMENT: unknown hooks source: User"},
        {{{"source", "global"}}, "INVALID_ARGUMENT: unknown hooks source: global"},
        {{{"source", "project"}}, "WORKSPACE_UNAVAILABLE: project-level hooks require workspaceRoot"},
        {{{"source", "project"}, {"workspaceRoot", nullptr}},
         "WORKSPACE_UNAVAILABLE: project-level hooks require workspaceRoot"},
        {{{"source", "project"}, {"workspaceRoot", "  "}}, "WORKSPACE_UNAVAILABLE: workspaceRoot is empty"},
        {{{"source", "project"}, {"workspaceRoot", "\u3000"}}, "WORKSPACE_UNAVAILABLE: workspaceRoot is empty"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"hooks_read", "hooks_write"}) {
            auto args = c.args;
            // The write gets valid content so that the source is the only thing left to refuse,
            // and both commands must answer with the same text.
            if (std::string(command) == "hooks_write") args["content"] = "{}";
            auto a = call(command, args);
            ASSERT_TRUE(a.is_error()) << command << " " << args.dump();
            EXPECT_EQ(a.body(), c.error) << command << " " << args.dump();
        }
    }
    auto missing = call("hooks_write", {{"source", "user"}});
    ASSERT_TRUE(missing.is_error());
    EXPECT_NE(missing.body().find("content"), std::string::npos) << missing.body();
}

TEST_F(HooksFilesTest, UserFileRoundTrip) {
    EXPECT_TRUE(ok("hooks_read", {{"source", "user"}}).is_null());
    const std::string content = "{\n  \"version\": 1,\n  \"hooks\": {}\n}\n";
    // For the user source the workspaceRoot has no effect: the answer names the file under HOME.
    auto path = ok("hooks_write", {{"source", "user"}, {"content", content}, {"workspaceRoot", "/ignored"}});
    EXPECT_EQ(path, user_file());
    auto read = ok("hooks_read", {{"source", "user"}});
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read["content"], content);
    EXPECT_EQ(read["path"], user_file());
    EXPECT_GT(read["mtimeMs"].get<std::uint64_t>(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(user_file().c_str(), &st), 0);
    // Seconds and nanoseconds are joined into whole milliseconds, rounding down: 5 s and 250999999
    // ns give 5250.
    EXPECT_EQ(read["mtimeMs"].get<std::uint64_t>(),
              static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    // The answer keeps its field order.
    auto raw = call("hooks_read", {{"source", "user"}}).body();
    // Looks at the raw text, since the lookups above would succeed in any order.
    EXPECT_LT(raw.find("\"content\""), raw.find("\"mtimeMs\""));
    EXPECT_LT(raw.find("\"mtimeMs\""), raw.find("\"path\""));
}

TEST_F(HooksFilesTest, ProjectFileCreatesItsFolderAndReplacesWholeContent) {
    TempDir ws;
    auto root = ws.path() + "/repo";  // the root itself need not exist
    Json args{{"source", "project"}, {"workspaceRoot", root}};
    EXPECT_TRUE(ok("hooks_read", args).is_null());
    auto w = args;
    w["content"] = std::string(100000, 'x');
    // This single write has to create both the root and the .vek-agent folder inside it.
    EXPECT_EQ(ok("hooks_write", w), root + "/.vek-agent/hooks.json");
    // Much shorter than the content before it: overwriting in place without truncating would leave
    // 99995 of the old characters behind "short".
    w["content"] = "short";
    ok("hooks_write", w);
    EXPECT_EQ(slurp(root + "/.vek-agent/hooks.json"), "short");
    EXPECT_EQ(ok("hooks_read", args)["content"], "short");
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(root + "/.vek-agent")) entries += e.exists();
    EXPECT_EQ(entries, 1u);
    // An existing file keeps its mode across a replacement.
    ::chmod((root + "/.vek-agent/hooks.json").c_str(), 0600);
    ok("hooks_write", w);
    struct stat st {};
    ASSERT_EQ(::stat((root + "/.vek-agent/hooks.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A hooks file that is a symbolic link is replaced by a file of its own: the file the link
// named keeps its content and mode, and lends the new file nothing.
TEST_F(HooksFilesTest, WriteOverASymbolicLinkTakesANewFilesMode) {
    TempDir ws, elsewhere;
    const std::string folder = ws.path() + "/.vek-agent";
    std::filesystem::create_directories(folder);
    // The target is executable and has different content, so both a write through the link and a
    // copied mode would be visible.
    const std::string target = elsewhere.path() + "/script.sh";
    { std::ofstream(target) << "#!/bin/sh\n"; }
    ::chmod(target.c_str(), 0755);
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/hooks.json").c_str()), 0);
    // The umask can only be read by setting it, so it is changed for a moment and put back on the
    // next line.
    mode_t mask = ::umask(022);
    ::umask(mask);
    ok("hooks_write", {{"source", "project"}, {"workspaceRoot", ws.path()}, {"content", "{}\n"}});
    struct stat st {};
    // lstat does not follow links, so a regular file here means that the link itself was replaced.
    ASSERT_EQ(::lstat((folder + "/hooks.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mode of an ordinary new file: with a umask of 022 this is 0644, without the execute bits
    // of the target's 0755.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(slurp(target), "#!/bin/sh\n");
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(HooksFilesTest, OddFilesAreReadOrRefused) {
    TempDir ws;
    Json args{{"source", "project"}, {"workspaceRoot", ws.path()}};
    auto file = ws.path() + "/.vek-agent/hooks.json";
    ws.write(".vek-agent/hooks.json", "");
    // An empty file gives an object with empty content, not the null that stands for a missing
    // file.
    auto empty = ok("hooks_read", args);
    EXPECT_EQ(empty["content"], "");
    EXPECT_GT(empty["mtimeMs"].get<std::uint64_t>(), 0u);

    // The bytes FF and FE never occur in UTF-8. The read refuses them instead of substituting
    // characters, so content that differs from the file is not handed out.
    ws.write(".vek-agent/hooks.json", std::string("{\"a\":\"\xff\xfe\"}"));
    auto bad = call("hooks_read", args);
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.body(), "failed to read hooks.json: stream did not contain valid UTF-8");

    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    auto dir = call("hooks_read", args);
    ASSERT_TRUE(dir.is_error());
    EXPECT_EQ(dir.body(), "failed to read hooks.json: Is a directory (os error 21)");

    std::filesystem::remove(file);
    // Opening a FIFO for reading normally blocks until a writer appears, and this test provides
    // none; a plain open would hang here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto fifo = call("hooks_read", args);  // must not wait for a writer
    ASSERT_TRUE(fifo.is_error());
    EXPECT_EQ(fifo.body(), "failed to read hooks.json: not a regular file");

    // A folder on the way that is a file: no file, not an error.
    TempDir other;
    other.write("blocker", "x");
    // The root is a regular file, so nothing can exist below it. Reading treats that like a
    // missing file, while the write that follows must fail because it cannot create the folder.
    EXPECT_TRUE(ok("hooks_read", {{"source", "project"}, {"workspaceRoot", other.file("blocker")}}).is_null());
    auto w = call("hooks_write", {{"source", "project"}, {"workspaceRoot", other.file("blocker")}, {"content", "{}"}});
    ASSERT_TRUE(w.is_error());
    // Only the start is compared; the rest of the message is left open.
    EXPECT_EQ(w.body().rfind("failed to create directory: ", 0), 0u) << w.body();
}

TEST_F(HooksFilesTest, AppendLine) {
    TempDir logs;
    auto path = logs.path() + "/deep/er/hooks.log";
    // Neither "deep" nor "er" exists yet, so the first append must create the folders as well as
    // the file.
    EXPECT_TRUE(ok("hooks_append_line", {{"path", path}, {"line", "a"}}).is_null());
    ok("hooks_append_line", {{"path", path}, {"line", "b"}});
    EXPECT_EQ(slurp(path), "a\nb\n");
    ok("hooks_append_line", {{"path", path}, {"line", ""}});
    // A newline is added even if the line already ends in one, so "c\n" leaves a blank line after
    // it, just as the empty line before it adds a lone newline.
    ok("hooks_append_line", {{"path", path}, {"line", "c\n"}});
    EXPECT_EQ(slurp(path), "a\nb\n\nc\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // logs are private

    struct Case {
        std::string path;
        std::string prefix;
    };
    // Relative and empty paths are refused before the file system is touched. A folder passes the
    // check for an absolute path and fails only when it is opened.
    const Case refused[] = {
        {"logs/x.log", "INVALID_ARGUMENT: append_log requires an absolute path"},
        {"", "INVALID_ARGUMENT: append_log requires an absolute path"},
        {"/", "failed to open the log file: Is a directory (os error 21)"},
        {logs.path(), "failed to open the log file: Is a directory (os error 21)"},
    };
    for (const auto& c : refused) {
        auto a = call("hooks_append_line", {{"path", c.path}, {"line", "x"}});
        ASSERT_TRUE(a.is_error()) << c.path;
        EXPECT_EQ(a.body(), c.prefix) << c.path;
    }
}

TEST(HooksFilesVekctl, WriteThenReadInOneRun) {
    TempDir home;
    // One call per line, run in order by one process: the read must see what the write before it
    // stored.
    std::string script = home.write("calls.jsonl",
                                    "{\"call\":\"hooks_write\",\"args\":{\"source\":\"user\",\"content\":\"{}\\n\"}}\n"
                                    "{\"call\":\"hooks_read\",\"args\":{\"source\":\"user\"}}\n");
    std::string cmd = "HOME=" + home.path() + " " VEK_BINARY_DIR "/vekctl run " + script;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    // Each call answers on a line of its own, so the first newline separates the two results; each
    // is wrapped in an object under "ok".
    auto nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    EXPECT_EQ(Json::parse(out.substr(0, nl))["ok"], home.path() + "/.vek-agent/hooks.json");
    auto second = Json::parse(out.substr(nl + 1));
    EXPECT_EQ(second["ok"]["content"], "{}\n");
}

}  // namespace
