// The fs, dialog and process plugins without a window: the fs plugin confined to its scope
// on real files, and what dialog and restart answer in a process that has no window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/desktop/desktop_shell.h"
#include "app/desktop/quit.h"
#include "host/plugins/dialog/dialog_options.h"
#include "host/plugins/fs/fs_scope.h"
#include "plugin_call.h"

namespace vek {
// Checks the plugins at two levels: the path and option functions called directly, and the
// commands as a page would invoke them. The fs tests build their own router whose capability opens
// one temporary folder, while app_call uses the application's surface, where fs commands are
// granted but no path is. The dialog and restart tests depend on the installed desktop shell,
// which outlives a single test, so each installs the state it needs before it calls.
void register_fs_plugin(ipc::CommandTable&, ipc::PluginRouter&);

namespace {

namespace fs = std::filesystem;

// The surface is built on first use and shared by the later calls. The label names the calling
// window, and the access check depends on it: `preview` is refused a command that `main` may call.
ipc::Answer app_call(const std::string& name, Json args, std::string label = "main") {
    static auto surface = make_command_surface();
    return surface->invoke_blocking(test::make_call(name, std::move(args), nullptr, std::move(label)));
}

// The path is made canonical because scopes are compared with resolved paths: if /tmp were a
// symbolic link, patterns built from the unresolved name would not match.
std::string temp_dir() {
    std::string t = "/tmp/vek-fs-XXXXXX";
    return fs::canonical(::mkdtemp(t.data())).string();
}

TEST(FsScope, PatternsMatchAsGlobs) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/data/**", "/data/a/b/c.txt", true},   {"/data/**", "/data", false},
        {"/data/*", "/data/a", true},            {"/data/*", "/data/a/b", false},
        {"/data/?.txt", "/data/a.txt", true},    {"/data/?.txt", "/data//.txt", false},
        {"/data/*.txt", "/data/x.txt.bak", false}, {"/data", "/data", true},
        {"/data/**", "/database/x", false},      {"**", "/anything/at/all", true},
    };
    for (const auto& c : cases) EXPECT_EQ(plugins::path_pattern_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(FsScope, PathsAreResolvedBeforeTheyAreJudged) {
    std::string root = temp_dir();
    std::string outside = temp_dir();
    fs::create_directory(root + "/in");
    fs::create_symlink(outside, root + "/in/link");
    // A scope entry may be an object with a `path` or a plain string; both forms are used here.
    std::vector<Json> allow = {Json{{"path", root + "/in/**"}}, Json(root + "/in")};
    std::vector<Json> deny = {Json{{"path", root + "/in/secret*"}}};
    // Neither `new` nor the file exists, so a path can be judged before it is created, as mkdir
    // needs.
    EXPECT_EQ(*plugins::scoped_path(allow, deny, root + "/in/new/file.txt"), root + "/in/new/file.txt");
    EXPECT_EQ(*plugins::scoped_path(allow, deny, root + "/in/"), root + "/in");
    // One refusal for each rule: `..` leaving the folder, a link leading out, a deny entry
    // outranking an allow entry, a relative path, an empty path and a plain outside path.
    for (std::string refused : {root + "/in/../other", root + "/in/link/x", root + "/in/secret.txt",
                                std::string("in/file"), std::string(""), outside + "/x"}) {
        auto r = plugins::scoped_path(allow, deny, refused);
        ASSERT_FALSE(r) << refused;
        // The message quotes the path as the caller wrote it, not the resolved form.
        EXPECT_TRUE(r.error().starts_with("forbidden path: " + refused)) << r.error();
    }
    // An empty scope grants nothing.
    EXPECT_FALSE(plugins::scoped_path({}, {}, root + "/in/a"));
    fs::remove_all(root);
    fs::remove_all(outside);
}

// A router that grants the fs commands to "main" with a scope of one folder.
class FsPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp_dir();
        ipc::Capability cap;
        for (auto c : {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next"}) {
            cap.grants[std::string("plugin:fs|") + c].push_back(ipc::Grant{{"main"}, std::nullopt});
        }
        // The folder itself and everything below it, as separate grants.
        cap.global_scopes["fs"] =
            ipc::Scope{{Json{{"path", root}}, Json{{"path", root + "/**"}}}, {Json{{"path", root + "/private/**"}}}};
        router = std::make_unique<ipc::PluginRouter>(cap);
        ipc::CommandTable table;
        register_fs_plugin(table, *router);
    }
    void TearDown() override { fs::remove_all(root); }
    ipc::Answer call(const std::string& command, Json args) {
        return test::dispatch(*router, test::make_call("plugin:fs|" + command, std::move(args)));
    }
    std::string root;
    std::unique_ptr<ipc::PluginRouter> router;
};

TEST_F(FsPluginTest, ReadsListsAndCreatesInsideItsScope) {
    // Mixes both line endings, an empty line and a last line without a newline, so the line reader
    // below meets each case.
    std::ofstream(root + "/a.txt") << "one\r\ntwo\n\nlast";
    EXPECT_EQ(call("exists", {{"path", root + "/a.txt"}}).body(), "true");
    EXPECT_EQ(call("exists", {{"path", root + "/missing"}}).body(), "false");
    EXPECT_EQ(call("read_text_file", {{"path", root + "/a.txt"}}).as_json(), "one\r\ntwo\n\nlast");
    EXPECT_EQ(call("read_file", {{"path", root + "/a.txt"}}).body(), "one\r\ntwo\n\nlast");

    EXPECT_EQ(call("mkdir", {{"path", root + "/d"}}).body(), "null");
    EXPECT_TRUE(call("mkdir", {{"path", root + "/d"}}).is_error());  // already there
    EXPECT_TRUE(call("mkdir", {{"path", root + "/x/y"}}).is_error());
    // Without `recursive` the same call failed just above, because the parent `x` did not exist.
    EXPECT_EQ(call("mkdir", {{"path", root + "/x/y"}, {"options", {{"recursive", true}}}}).body(), "null");
    EXPECT_TRUE(fs::is_directory(root + "/x/y"));

    auto listing = call("read_dir", {{"path", root}}).as_json();
    // Indexing by name keeps the test independent of the order in which the directory is listed.
    // The three entries are a.txt, d and x; `x/y` is not among them because the listing is not
    // recursive.
    std::map<std::string, Json> by_name;
    for (const auto& e : listing) by_name[e["name"]] = e;
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_EQ(by_name["a.txt"]["isFile"], true);
    EXPECT_EQ(by_name["d"]["isDirectory"], true);

    auto rid = call("read_text_file_lines", {{"path", root + "/a.txt"}}).as_json();
    std::vector<Json> lines;
    // Six calls for four lines: both line endings are stripped, the empty line comes back as an
    // empty string, and after the end the resource keeps answering null instead of failing.
    for (int i = 0; i < 6; ++i) lines.push_back(call("read_text_file_lines_next", {{"rid", rid}}).as_json());
    EXPECT_EQ(lines, (std::vector<Json>{"one", "two", "", "last", nullptr, nullptr}) );
}

TEST_F(FsPluginTest, RefusesWhatItsScopeDoesNotGrant) {
    fs::create_directory(root + "/private");
    std::ofstream(root + "/private/key") << "k";
    // The byte 0xFF never occurs in UTF-8, so this file can be read as bytes but not as text.
    std::ofstream(root + "/bad.txt") << std::string("\xff\xfe", 2);
    ::mkfifo((root + "/pipe").c_str(), 0600);
    for (const auto& path : {root + "/private/key", root + "/../etc", std::string("/etc/passwd"), std::string("a.txt")}) {
        EXPECT_TRUE(call("read_file", {{"path", path}}).body().starts_with("forbidden path: ")) << path;
        // exists refuses as well, rather than answering true or false, so a caller learns nothing
        // about files outside its scope.
        EXPECT_TRUE(call("exists", {{"path", path}}).body().starts_with("forbidden path: ")) << path;
    }
    EXPECT_TRUE(call("mkdir", {{"path", "/tmp/vek-not-granted"}}).body().starts_with("forbidden path: "));
    EXPECT_FALSE(fs::exists("/tmp/vek-not-granted"));
    EXPECT_EQ(call("read_text_file", {{"path", root + "/bad.txt"}}).body(), "stream did not contain valid UTF-8");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    EXPECT_TRUE(call("read_file", {{"path", root + "/pipe"}}).is_error());  // answers, never blocks
    EXPECT_TRUE(call("read_text_file_lines", {{"path", root + "/pipe"}}).is_error());
    EXPECT_EQ(call("read_text_file_lines_next", {{"rid", 999999}}).body(), "resource id 999999 is invalid");
}

// Two separate refusals: these commands are granted but find no path in scope, while
// write_text_file is not granted at all and fails before its path matters.
TEST(FsPlugin, TheApplicationGrantsNoPath) {
    for (const char* command : {"exists", "read_dir", "read_text_file", "mkdir"}) {
        EXPECT_EQ(app_call(std::string("plugin:fs|") + command, {{"path", "/tmp"}}).body(), "forbidden path: /tmp") << command;
    }
    EXPECT_EQ(app_call("plugin:fs|write_text_file", {{"path", "/tmp/x"}}).body(),
              "Command plugin:fs|write_text_file not allowed by ACL");
}

TEST(DialogOptions, DecodeWhatTheInterfaceSends) {
    auto open = plugins::open_request({{"title", "Pick"}, {"multiple", true}, {"directory", true},
                                       {"filters", {{{"name", "Text"}, {"extensions", {"txt", "md"}}}}}});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->kind, plugins::FileDialogKind::OpenFolder);
    EXPECT_TRUE(open->multiple);
    EXPECT_EQ(open->filters.at(0).extensions, (std::vector<std::string>{"txt", "md"}));
    auto save = plugins::save_request({{"defaultPath", "/tmp/out.csv"}});
    ASSERT_TRUE(save);
    EXPECT_EQ(save->kind, plugins::FileDialogKind::Save);
    // No button set is named here; the cancel label alone is enough to turn the message into an OK
    // and Cancel question.
    auto ask = plugins::message_request({{"message", "Sure?"}, {"kind", "warning"}, {"cancelButtonLabel", "No"}});
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->buttons, plugins::MessageButtons::OkCancel);
    EXPECT_EQ(ask->kind, plugins::MessageKind::Warning);

    EXPECT_EQ(plugins::open_request({{"multiple", "yes"}}).error(), "INVALID_ARGUMENT: dialog option `multiple` must be a boolean");
    // A filter without extensions, an unknown message kind and a message request without its text
    // are each refused, not filled with defaults.
    EXPECT_FALSE(plugins::open_request({{"filters", {{{"name", "x"}}}}}));
    EXPECT_FALSE(plugins::message_request({{"message", "m"}, {"kind", "loud"}}));
    EXPECT_FALSE(plugins::message_request({{"title", "no message"}}));
}

TEST(DialogPlugin, WithoutAWindowAnswersThatNoneCanShowIt) {
    app::install_desktop_shell({nullptr, nullptr});
    for (auto [command, args] : {std::pair{"open", Json::object()}, std::pair{"save", Json::object()},
                                 std::pair{"message", Json{{"message", "hello"}}}}) {
        EXPECT_TRUE(app_call(std::string("plugin:dialog|") + command, args).body().starts_with("UNAVAILABLE: no application window"))
            << command;
    }
    // A wrong option type is reported even though no window exists, so options are decoded before
    // the window is looked for.
    EXPECT_TRUE(app_call("plugin:dialog|open", {{"options", {{"multiple", 1}}}}).body().starts_with("INVALID_ARGUMENT"));
    EXPECT_EQ(app_call("plugin:dialog|open", Json::object(), "preview").body(),
              "Command plugin:dialog|open not allowed by ACL");
}

// Counts quit calls and ignores the rest. The counter is atomic because the test polls it while
// quit may arrive on another thread.
class QuitRecordingWindow : public app::MainWindow {
public:
    void show() override {}
    void hide() override {}
    void apply_background(app::Rgb) override {}
    Result<void> request_attention() override { return {}; }
    void quit() override { ++quits; }
    std::atomic<int> quits{0};
};

TEST(ProcessPlugin, RestartIsTheOrderlyQuitThenAFreshStart) {
    app::install_desktop_shell({nullptr, nullptr});
    // A refused restart must leave no relaunch request behind, or a later ordinary quit could
    // start the application again.
    EXPECT_TRUE(app_call("plugin:process|restart", Json::object()).body().starts_with("UNAVAILABLE: restart needs the application window"));
    EXPECT_FALSE(app::relaunch_requested());
    EXPECT_EQ(app_call("plugin:process|exit", {{"code", 0}}).body(), "Command plugin:process|exit not allowed by ACL");

    auto host = std::make_shared<test::RecordingHost>();
    auto window = std::make_shared<QuitRecordingWindow>();
    app::install_desktop_shell({window, host});
    EXPECT_EQ(app_call("plugin:process|restart", Json::object()).body(), "null");
    // The request is already recorded when restart answers, while the window is still open and
    // waiting for the interface.
    EXPECT_TRUE(app::relaunch_requested());
    // The interface hears the quit first and saves; its answer lets the window quit.
    ASSERT_EQ(host->events().size(), 1u);
    EXPECT_EQ(host->events()[0]["event"], "app-will-quit");
    EXPECT_EQ(window->quits, 0);
    app::interface_event_emitted("app-quit-ready");
    // Waits up to two seconds, 200 steps of 10 ms, and stops as soon as the quit is counted, since
    // it need not happen within the call above.
    for (int i = 0; i < 200 && window->quits == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(window->quits, 1);
    // Takes the recording window out again, so that later tests in this process do not find a
    // desktop.
    app::install_desktop_shell({nullptr, nullptr});
}

}  // namespace
}  // namespace vek
