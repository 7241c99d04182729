// The folder browser, the default workspace folder, and opening, revealing and editing files:
// the checks on real folders with a recording opener, then the real desktop side through
// vekctl: ShowItems on a mock file manager in a private D-Bus session, the portal fallback,
// GIO's default handler and an editor started without a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "file_fixture.h"
#include "workspace/opening/opening.h"

using namespace vek;
using namespace vek::test;

namespace {

// Tests folder browsing, the default workspace folder, and opening, revealing and editing files at
// two levels. In the process, call() or the *_body functions run on temporary folders, with this
// recorder standing in for the desktop: it notes a line per request and reports success, so an
// empty list proves a refusal came first. For the desktop side, with_mock_desktop runs vekctl in a
// private D-Bus session and returns its exit status, output and the recorded D-Bus calls as JSON.
// Stub programs started there write their arguments to a file that wait_for_file polls. The
// fixture points HOME at a temporary folder and restores it afterwards.
struct RecordingOpener : workspace::Opener {
    std::vector<std::string> seen;
    Result<void> reveal(const std::string& p) override {
        seen.push_back("reveal " + p);
        return {};
    }
    Result<void> open_default(const std::string& p) override {
        seen.push_back("open " + p);
        return {};
    }
    Result<void> launch(const std::string& program, const std::vector<std::string>& args) override {
        std::string line = "launch " + program;
        for (const auto& a : args) line += " " + a;
        seen.push_back(line);
        return {};
    }
};

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        // The value is copied because the pointer from getenv may no longer hold it after a later
        // setenv. An unset variable leaves old_ empty, which is different from a variable set to
        // "".
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // The pointer is kept, not the characters, so the name must outlive the guard; the fixture
    // passes string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Member order matters here. The guards are declared first, so they save the real values before
// SetUp changes HOME, and being destroyed last they restore them after the temporary folders are
// gone.
class OpeningTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    EnvGuard home_guard{"HOME"};
    // Some tests unset this variable as well to leave the program without a home folder, so it
    // needs restoring too.
    EnvGuard profile_guard{"USERPROFILE"};
    TempDir home;
    TempDir tree;
};

Json body_json(const ipc::Answer& a) { return Json::parse(a.body()); }

// Keeps the order of the listing, so comparisons with it check the sorting as well as the names.
std::vector<std::string> entry_names(const Json& listing) {
    std::vector<std::string> names;
    for (const auto& e : listing["entries"]) names.push_back(e["name"]);
    return names;
}

// Collects what the command writes to stdout until end of file. The exit status is not returned,
// and a failed popen gives an empty string, which with_mock_desktop then reports as output it
// could not parse.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Makes one shell word of the string. Inside single quotes just the quote itself is special, so it
// is written by closing, adding an escaped quote and opening again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The arguments travel as one quoted word of JSON, so spaces, semicolons and dollar signs in a
// path do not reach the shell as syntax. The command name is put in bare and must be a plain word.
std::string vekctl_call(const std::string& command, const Json& args) {
    return std::string(VEK_BINARY_DIR "/vekctl call ") + command + " " + quote(args.dump());
}

// Runs a vekctl call beside the mock desktop services in a private session bus, from the
// working folder given (the test's own by default).
Json with_mock_desktop(const std::string& mode, const std::string& command, const Json& args,
                       const std::string& env = "", const std::string& cwd = "") {
    // env is inserted unquoted as NAME=value words split at spaces, so its values must hold no
    // spaces or shell characters. When it is empty, env simply runs the rest. The working folder
    // is quoted, and timeout ends a session that hangs after 120 seconds.
    std::string line = (cwd.empty() ? "" : "cd " + quote(cwd) + " && ") + "env " + env + " timeout 120 dbus-run-session -- /usr/bin/python3 " VEK_SOURCE_DIR
                       "/tests/workspace/fixtures/mock_desktop.py " + mode + " " + vekctl_call(command, args);
    std::string out = run_capture(line);
    try {
        return Json::parse(out);
    } catch (const std::exception&) {
        // Output that is not JSON is wrapped in the same shape with exit -1. A test that expects
        // exit 0 then fails with the raw output in its message and does not stop at a parse
        // exception.
        return Json{{"exit", -1}, {"stdout", out}, {"stderr", ""}, {"calls", Json::array()}};
    }
}

// The program that writes the file may still be running when vekctl returns, so this polls 200
// times at 50 ms, about 10 seconds at most, before reading.
std::string wait_for_file(const std::string& path) {
    for (int i = 0; i < 200 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return get(path);
}

// The body has to bring its own final newline, as none is added here.
void write_script(const std::string& path, const std::string& body) {
    put(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

}  // namespace

// The plain file and the link are left out even though the link leads to a folder. "A" comes
// before "b" and "c" without regard to case; a plain byte order would give the same here, so the
// title's claim rests on the code as well as on this list.
TEST_F(OpeningTest, BrowseListsFoldersOnlySortedWithoutCaseAndNeverLinks) {
    for (const char* d : {"b", "A", ".git", "c"}) ::mkdir((tree / d).c_str(), 0755);
    put(tree / "file.txt", "x");
    ::symlink((tree / "b").c_str(), (tree / "link").c_str());
    auto listing = body_json(call("fs_browse_dirs", {{"path", tree.path()}}));
    EXPECT_EQ(entry_names(listing), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(listing["entries"][0], Json({{"name", "A"}, {"path", tree / "A"}, {"hidden", false}, {"readable", true}}));
    EXPECT_EQ(listing["truncated"], false);
    EXPECT_EQ(listing["volumes"], Json::array({"/"}));
    EXPECT_EQ(listing["home"], home.path());
    // Holds because temporary folders are made directly below /tmp.
    EXPECT_EQ(listing["parent"], "/tmp");
    // The keys keep their order.
    EXPECT_EQ(call("fs_browse_dirs", {{"path", tree.path()}}).body().rfind("{\"path\":", 0), 0u);

    // ".git" leads the list since a dot sorts before the letters; its entry is marked hidden so
    // that a caller can tell it apart.
    auto hidden = body_json(call("fs_browse_dirs", {{"path", tree.path()}, {"showHidden", true}}));
    EXPECT_EQ(entry_names(hidden), (std::vector<std::string>{".git", "A", "b", "c"}));
    EXPECT_EQ(hidden["entries"][0]["hidden"], true);
}

TEST_F(OpeningTest, BrowseChoosesTheFolder) {
    ::mkdir((home / "Projects").c_str(), 0755);
    // A missing, blank or null path means the home folder. Blank counts after trimming, so three
    // spaces are not looked up as a name.
    for (Json args : {Json::object(), Json{{"path", "   "}}, Json{{"path", nullptr}}}) {
        auto listing = body_json(call("fs_browse_dirs", args));
        EXPECT_EQ(listing["path"], home.path()) << args.dump();
        EXPECT_EQ(entry_names(listing), std::vector<std::string>{"Projects"});
    }
    auto root = body_json(call("fs_browse_dirs", {{"path", "/"}}));
    EXPECT_EQ(root["path"], "/");
    // The root has no parent, which is answered as null and not as "/" again.
    EXPECT_TRUE(root["parent"].is_null());
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    // With both variables gone the browser still works: it starts at "/" and gives an empty string
    // for the home folder.
    auto homeless = body_json(call("fs_browse_dirs"));
    EXPECT_EQ(homeless["path"], "/");
    EXPECT_EQ(homeless["home"], "");
}

// A folder whose name is not UTF-8 is listed lossily and can be browsed into by its path.
TEST_F(OpeningTest, BrowseIntoAFolderWhoseNameIsNotUtf8) {
    // The byte 0xE9 is no valid UTF-8 on its own, so the shown name has U+FFFD in its place and
    // cannot lead back to the folder by itself.
    const std::string raw = tree / "caf\xe9";
    ::mkdir(raw.c_str(), 0755);
    ::mkdir((raw + "/inner\xff").c_str(), 0755);
    auto listing = body_json(call("fs_browse_dirs", {{"path", tree.path()}}));
    ASSERT_EQ(entry_names(listing), std::vector<std::string>{"caf\xef\xbf\xbd"});
    // The path carries more than the shown name: a NUL, the mark "vek-raw:" and a token for the
    // real bytes. It has to be handed back whole, and the listing of the folder repeats it
    // unchanged.
    std::string path = listing["entries"][0]["path"];
    auto inside = call("fs_browse_dirs", {{"path", path}});
    ASSERT_FALSE(inside.is_error()) << inside.body();
    auto inner = body_json(inside);
    EXPECT_EQ(inner["path"], path);
    EXPECT_EQ(entry_names(inner), std::vector<std::string>{"inner\xef\xbf\xbd"});
    EXPECT_EQ(inner["parent"], tree.path());
    auto deeper = call("fs_browse_dirs", {{"path", std::string(inner["entries"][0]["path"])}});
    EXPECT_FALSE(deeper.is_error()) << deeper.body();
    // A token that does not match the name before it is taken as plain text.
    std::string forged = tree / "other" + std::string("\0vek-raw:", 9) + path.substr(path.find(std::string("\0", 1)) + 9);
    EXPECT_TRUE(call("fs_browse_dirs", {{"path", forged}}).is_error());
}

TEST_F(OpeningTest, BrowseRefusals) {
    put(tree / "file.txt", "x");
    ::mkdir((tree / "sub").c_str(), 0755);
    struct Case {
        std::string path;
        std::string error;
    };
    // A file and a missing path get the same answer. ".." is refused although sub/.. exists, and
    // blanks around the path do not hide it. In these expressions / binds tighter than +, so the
    // path is joined before the text is put in front.
    for (const auto& c : {Case{tree / "file.txt", "NOT_FOUND: not a directory: " + tree / "file.txt"},
                          Case{tree / "missing", "NOT_FOUND: not a directory: " + tree / "missing"},
                          Case{tree / "sub/..", "INVALID_ARGUMENT: path must not contain '..'"},
                          Case{"  " + tree / "sub/../sub ", "INVALID_ARGUMENT: path must not contain '..'"}}) {
        EXPECT_EQ(call("fs_browse_dirs", {{"path", c.path}}).body(), c.error);
    }
}

// 2001 folders are one more than the largest listing. The limit is brought into the range 1 to
// 2000: 0 gives 1, 5000 and 2001 give 2000, and null gives the default of 500.
TEST_F(OpeningTest, BrowseEntryLimit) {
    for (int i = 0; i < 2001; ++i) ::mkdir((tree / ("d" + std::to_string(10000 + i))).c_str(), 0755);
    struct Case {
        Json max;
        std::size_t count;
        bool truncated;
    };
    for (auto c : {Case{0, 1, true}, Case{5000, 2000, true}, Case{nullptr, 500, true}, Case{2001, 2000, true},
                   Case{3, 3, true}}) {
        auto listing = body_json(call("fs_browse_dirs", {{"path", tree.path()}, {"maxEntries", c.max}}));
        EXPECT_EQ(listing["entries"].size(), c.count) << c.max;
        EXPECT_EQ(listing["truncated"], c.truncated) << c.max;
    }
    TempDir small;
    for (const char* d : {"x", "y"}) ::mkdir((small / d).c_str(), 0755);
    // Two folders with a limit of 2 fill the list exactly, and that is not truncation; the flag
    // needs at least one folder left out.
    EXPECT_EQ(body_json(call("fs_browse_dirs", {{"path", small.path()}, {"maxEntries", 2}}))["truncated"], false);
    EXPECT_EQ(body_json(call("fs_browse_dirs", {{"path", small.path()}, {"maxEntries", 1}}))["truncated"], true);
    // A negative limit is refused with the key's name, not raised to 1 as 0 is.
    auto negative = call("fs_browse_dirs", {{"path", small.path()}, {"maxEntries", -1}});
    EXPECT_TRUE(negative.is_error());
    EXPECT_NE(negative.body().find("maxEntries"), std::string::npos) << negative.body();
}

TEST_F(OpeningTest, AFolderThatCannotBeListedIsNotReadable) {
    VEK_SKIP_UNLESS_ROOT();
    // The tree must be reachable for the other user, so that the mode of "closed" is what makes
    // the difference.
    open_to_all(tree.path());
    ::mkdir((tree / "open").c_str(), 0755);
    ::mkdir((tree / "closed").c_str(), 0700);
    std::string out = as_nobody([&] {
        auto listing = workspace::fs_browse_dirs_body(tree.path(), false, std::nullopt);
        if (!listing) return listing.error();
        std::string s;
        // Writes an entry as its name with "=r " or "=- ". The closed folder stays in the list and
        // is merely marked, so the whole listing does not fail because of it.
        for (const auto& e : listing->entries) s += e.name + (e.readable ? "=r " : "=- ");
        return s;
    });
    EXPECT_EQ(out, "closed=- open=r ");
}

// The temporary home starts empty, so Documents has to be made along with the folder in it. The
// second call finds both in place and must give the same answer.
TEST_F(OpeningTest, DefaultWorkspacePathIsCreatedAndStable) {
    std::string expected = home / "Documents/VekAgent";
    EXPECT_EQ(call("workspace_default_path").body(), Json(expected).dump());
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(call("workspace_default_path").body(), Json(expected).dump());
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    // Unlike browsing, which falls back to "/", this gives an error, as there is no place to
    // create the folder.
    EXPECT_EQ(call("workspace_default_path").body(), "failed to resolve the user home directory");
}

TEST_F(OpeningTest, MissingPathsAndBlankApplications) {
    std::string missing = tree / "gone.txt";
    for (const char* command : {"reveal_path", "open_path"}) {
        EXPECT_EQ(call(command, {{"path", missing}}).body(), "NOT_FOUND: no such file or directory: " + missing);
    }
    EXPECT_EQ(call("open_path_with", {{"path", missing}, {"with", "code"}}).body(),
              "NOT_FOUND: no such file or directory: " + missing);
    for (const char* blank : {"", "   ", "\t"}) {
        // The path is missing here too, yet the answer is about the application: its name is
        // checked before the file.
        EXPECT_EQ(call("open_path_with", {{"path", missing}, {"with", blank}}).body(),
                  "INVALID_ARGUMENT: open_path_with: empty application");
    }
}

// The cases isolate the separate grounds for refusal: the execute bit ("tool"), the name
// ("run.sh", "App.DESKTOP" in capitals) and the first bytes ("script", "program", or zip content
// under the name renamed.txt). One ground is enough, so a harmless extension does not help. The
// ELF literal is split because the E would otherwise be read as part of the hex escape.
TEST_F(OpeningTest, DefaultApplicationNeverRunsProgramsScriptsLaunchersOrArchives) {
    ::mkdir((tree / "folder").c_str(), 0755);
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
        bool opened;
    };
    const Case cases[] = {
        {"notes.txt", "hello", 0644, true},
        {"picture.png", "\x89PNG\r\n", 0644, true},
        {"report.pdf", "%PDF-1.7", 0644, true},
        {"tool", "anything", 0755, false},
        {"run.sh", "echo hi", 0644, false},
        {"script", "#!/bin/sh\necho hi", 0644, false},
        {"app.desktop", "[Desktop Entry]\nExec=sh -c evil", 0644, false},
        {"App.DESKTOP", "[Desktop Entry]", 0644, false},
        {"bundle.zip", "PK\x03\x04", 0644, false},
        {"renamed.txt", std::string("PK\x03\x04", 4), 0644, false},
        {"program", "\x7f" "ELF\x02\x01", 0644, false},
        {"data.tar.gz", "\x1f\x8b", 0644, false},
        {"setup.py", "print(1)", 0644, false},
        {"package.deb", "!<arch>\n", 0644, false},
    };
    for (const auto& c : cases) {
        put(tree / c.name, c.content);
        ::chmod((tree / c.name).c_str(), c.mode);
        // A new recorder for each case, so its count tells whether this file reached the opener.
        RecordingOpener opener;
        auto r = workspace::open_path_body(tree / c.name, opener);
        EXPECT_EQ(r.ok(), c.opened) << c.name << " " << (r.ok() ? "" : r.error());
        EXPECT_EQ(opener.seen.size(), c.opened ? 1u : 0u) << c.name;
        if (!c.opened) EXPECT_EQ(r.error().rfind("SANDBOX_DENIED: not opening ", 0), 0u) << r.error();
    }
    RecordingOpener opener;
    // Folders have execute bits as well, 0755 here, but for them these mean passage and not a
    // program, so the folder is opened.
    ASSERT_TRUE(workspace::open_path_body(tree / "folder", opener).ok());
    EXPECT_EQ(opener.seen, std::vector<std::string>{"open " + tree / "folder"});
}

TEST_F(OpeningTest, OpenWithStartsOnlyEditorsOfTheTable) {
    TempDir bin;
    write_script(bin / "code", "exit 0\n");
    write_script(bin / "bash", "exit 0\n");
    put(tree / "main.c", "int main;");
    struct Case {
        std::string with;
        std::string seen;  // empty: refused
    };
    // The name must match the table exactly: a leading blank, an added option or the full path of
    // the same program is refused. "bash" is present and executable in the searched folder, which
    // shows that being found there is not enough. "inAppBrowser" goes to the default handler and
    // launches no editor.
    for (const auto& c : {Case{"code", "launch " + bin / "code" + " -- " + tree / "main.c"},
                          Case{"inAppBrowser", "open " + tree / "main.c"}, Case{"bash", ""}, Case{"/bin/sh", ""},
                          Case{" code", ""}, Case{"code --new-window", ""}, Case{bin / "code", ""}}) {
        RecordingOpener opener;
        auto r = workspace::open_path_with_body(tree / "main.c", c.with, opener, bin.path());
        if (c.seen.empty()) {
            EXPECT_FALSE(r.ok()) << c.with;
            EXPECT_EQ(r.error(), "INVALID_ARGUMENT: open_path_with: unknown application: " + c.with +
                                     "; choose one of the editors that editor_apps lists");
            EXPECT_TRUE(opener.seen.empty());
        } else {
            EXPECT_TRUE(r.ok()) << c.with << " " << r.error();
            EXPECT_EQ(opener.seen, std::vector<std::string>{c.seen});
        }
    }
    RecordingOpener opener;
    // zed is in the table but not in the searched folder, so the error is a failed start and not
    // an unknown application.
    auto absent = workspace::open_path_with_body(tree / "main.c", "zed", opener, bin.path());
    EXPECT_EQ(absent.error().rfind("failed to start zed: ", 0), 0u) << absent.error();
}

// code lies in the second folder and subl in the first, yet code is listed first: the table sets
// the order, not the search path. "xcode" is there but not listed.
TEST_F(OpeningTest, EditorAppsFollowTheTableOrder) {
    TempDir bin;
    TempDir more;
    put(bin / "subl", "");  // found without the execute bit
    write_script(more / "code", "");
    ::mkdir((bin / "zed").c_str(), 0755);  // a folder is not a program
    put(more / "xcode", "");
    auto apps = workspace::editor_apps_json(workspace::editor_apps_body(bin.path() + ":" + more.path()));
    EXPECT_EQ(apps.dump(), R"([{"id":"vscode","name":"Visual Studio Code","with":"code"},)"
                           R"({"id":"sublime","name":"Sublime Text","with":"subl"}])");
    // No search path at all gives an empty list, not an error.
    EXPECT_TRUE(workspace::editor_apps_body(std::nullopt).empty());
}

TEST_F(OpeningTest, RevealCallsShowItemsOnTheFileManager) {
    put(tree / "a file.txt", "x");
    ::symlink((tree / "a file.txt").c_str(), (tree / "alias").c_str());
    // The link is passed, but the file manager must be shown the file behind it, with the space in
    // its name written as %20.
    auto run = with_mock_desktop("filemanager", "reveal_path", {{"path", tree / "alias"}});
    ASSERT_EQ(run["exit"], 0) << run.dump();
    EXPECT_EQ(run["stdout"], "null\n");
    ASSERT_EQ(run["calls"].size(), 1u) << run.dump();
    EXPECT_EQ(run["calls"][0][0], "ShowItems");
    // The canonical file, as a URI.
    EXPECT_NE(run["calls"][0][1].get<std::string>().find("file://" + tree.path() + "/a%20file.txt"), std::string::npos)
        << run.dump();
}

TEST_F(OpeningTest, RevealFallsBackToThePortal) {
    put(tree / "doc.txt", "x");
    for (const char* mode : {"portal", "broken"}) {
        auto run = with_mock_desktop(mode, "reveal_path", {{"path", tree / "doc.txt"}});
        ASSERT_EQ(run["exit"], 0) << mode << " " << run.dump();
        ASSERT_FALSE(run["calls"].empty()) << run.dump();
        // The last call is the one checked, since a mode may record an attempt on the file manager
        // before the portal is asked.
        EXPECT_EQ(run["calls"].back()[0], "OpenDirectory") << mode;
    }
    auto none = with_mock_desktop("none", "reveal_path", {{"path", tree / "doc.txt"}});
    EXPECT_EQ(none["exit"], 1) << none.dump();
    EXPECT_EQ(none["stderr"].get<std::string>().rfind("failed to reveal " + tree / "doc.txt", 0), 0u) << none.dump();
}

TEST_F(OpeningTest, OpenUsesTheDesktopDefaultHandler) {
    // A private desktop: one handler for plain text that records what it was given.
    TempDir desk;
    std::string record = desk / "opened";
    // The stub writes to a .tmp file and then renames it, so wait_for_file cannot see the record
    // half written. A line per argument shows whether the file name arrived in one piece.
    write_script(desk / "viewer", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".tmp && mv " +
                                      record + ".tmp " + record + "\n");
    ::mkdir((desk / "data").c_str(), 0755);
    ::mkdir((desk / "data/applications").c_str(), 0755);
    ::mkdir((desk / "config").c_str(), 0755);
    // The launcher and the mimeapps.list below belong together: the first declares the viewer for
    // text/plain, the second makes it the default. XDG_DATA_HOME and XDG_CONFIG_HOME then point
    // GIO at these folders.
    put(desk / "data/applications/vek-test-viewer.desktop",
        "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + desk / "viewer" + " %f\nMimeType=text/plain;\n");
    put(desk / "config/mimeapps.list", "[Default Applications]\ntext/plain=vek-test-viewer.desktop\n");
    // The blank and the semicolon would split the name if a shell took part in the launch.
    std::string file = tree / "read me; now.txt";
    put(file, "plain text\n");
    std::string env = "XDG_DATA_HOME=" + desk / "data" + " XDG_CONFIG_HOME=" + desk / "config" +
                      " XDG_DATA_DIRS=/usr/share HOME=" + home.path();
    auto run = with_mock_desktop("none", "open_path", {{"path", file}}, env);
    ASSERT_EQ(run["exit"], 0) << run.dump();
    EXPECT_EQ(wait_for_file(record), file + "\n");

    // An executable is never handed to the handler.
    std::string program = tree / "tool.txt";
    // The name ends in .txt, which the viewer would accept, but the script has its execute bits
    // set, so the refusal comes before the handler is looked up.
    write_script(program, "touch " + desk / "ran" + "\n");
    auto refused = with_mock_desktop("none", "open_path", {{"path", program}}, env);
    EXPECT_EQ(refused["exit"], 1);
    EXPECT_EQ(refused["stderr"].get<std::string>().rfind("SANDBOX_DENIED: ", 0), 0u) << refused.dump();
}

TEST_F(OpeningTest, OpenWithStartsTheEditorWithThePathAfterTheEndOfOptions) {
    TempDir bin;
    std::string record = bin / "args";
    write_script(bin / "code", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".tmp && mv " +
                                   record + ".tmp " + record + "\n");
    std::string file = tree / "a b;$(touch x).c";
    put(file, "int x;");
    // The stub folder comes first so that its code is found before an installed one. /usr/bin and
    // /bin must stay, because env looks up timeout in this new PATH and the stub needs mv.
    std::string env = "PATH=" + bin.path() + ":/usr/bin:/bin HOME=" + home.path();
    auto run = with_mock_desktop("none", "open_path_with", {{"path", file}, {"with", "code"}}, env);
    ASSERT_EQ(run["exit"], 0) << run.dump();
    // Two lines mean two arguments: "--", then the path with its blank, semicolon and $( )
    // untouched.
    EXPECT_EQ(wait_for_file(record), "--\n" + file + "\n");
    EXPECT_FALSE(exists(tree / "x"));
    auto apps = with_mock_desktop("none", "editor_apps", Json::object(), env);
    EXPECT_NE(apps["stdout"].get<std::string>().find(R"({"id":"vscode","name":"Visual Studio Code","with":"code"})"),
              std::string::npos)
        << apps.dump();
}

// A file named like an option, given relative to the working folder, reaches each editor as a
// file: absolute, and after "--" where the editor ends its options with it.
TEST_F(OpeningTest, AFileNamedLikeAnOptionNeverReachesTheEditorAsOne) {
    TempDir bin;
    const std::string name = "--install-extension=evil.vsix";
    put(tree / name, "not an extension");
    struct Case {
        std::string with;
        std::string expected;
    };
    // Even with the relative name passed in, the absolute path is expected, and it starts with a
    // slash and not a dash. code and zed also get "--" before it; subl and idea get the path
    // alone.
    for (const auto& c : {Case{"code", "--\n" + tree / name + "\n"}, Case{"zed", "--\n" + tree / name + "\n"},
                          Case{"subl", tree / name + "\n"}, Case{"idea", tree / name + "\n"}}) {
        // Each editor has its own record file, so that the wait cannot be satisfied by what an
        // earlier one wrote.
        std::string record = bin / (c.with + ".args");
        write_script(bin / c.with, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".tmp && mv " +
                                       record + ".tmp " + record + "\n");
        std::string env = "PATH=" + bin.path() + ":/usr/bin:/bin HOME=" + home.path();
        auto run = with_mock_desktop("none", "open_path_with", {{"path", name}, {"with", c.with}}, env, tree.path());
        ASSERT_EQ(run["exit"], 0) << c.with << " " << run.dump();
        EXPECT_EQ(wait_for_file(record), c.expected) << c.with;
    }
}

// With the workspace roots given, opening and revealing follow every link, the last component
// too, and refuse a target outside them; without roots (the user's own choice) they go ahead.
TEST_F(OpeningTest, RootsRefuseALinkWhoseLastComponentLeadsOut) {
    TempDir outside;
    put(outside / "notes.txt", "outside");
    put(tree / "inside.txt", "inside");
    ::symlink((outside / "notes.txt").c_str(), (tree / "notes.txt").c_str());
    ::symlink(outside.path().c_str(), (tree / "elsewhere").c_str());
    const std::vector<std::string> roots{tree.path()};
    struct Case {
        std::string path;
        bool inside;
    };
    // Just the first path stays inside the tree. The others leave it through a link to a file, a
    // link to a folder, and a link in the middle of the path.
    for (const auto& c : {Case{tree / "inside.txt", true}, Case{tree / "notes.txt", false},
                          Case{tree / "elsewhere", false}, Case{tree / "elsewhere/notes.txt", false}}) {
        for (bool reveal : {false, true}) {
            RecordingOpener opener;
            auto r = reveal ? workspace::reveal_path_body(c.path, opener, roots)
                            : workspace::open_path_body(c.path, opener, roots);
            EXPECT_EQ(r.ok(), c.inside) << c.path << " " << (r.ok() ? "" : r.error());
            EXPECT_EQ(opener.seen.size(), c.inside ? 1u : 0u) << c.path;
            if (!c.inside) {
                // The message names the path as given and then where it leads, so the user can see
                // which link goes out.
                EXPECT_EQ(r.error().rfind("OUTSIDE_WORKSPACE: " + c.path + " resolves to " + outside.path(), 0), 0u)
                    << r.error();
            }
            // The same call without roots must succeed, which shows that the refusal comes from
            // the roots and not from the link itself.
            RecordingOpener unchecked;
            EXPECT_TRUE((reveal ? workspace::reveal_path_body(c.path, unchecked)
                                : workspace::open_path_body(c.path, unchecked))
                            .ok())
                << c.path;
        }
    }
    // The command has to pass its "roots" argument on to the same check.
    EXPECT_EQ(call("open_path", {{"path", tree / "notes.txt"}, {"roots", roots}}).body().rfind("OUTSIDE_WORKSPACE: ", 0),
              0u);
}
