// The key-value store plugin through the application's own command surface, with real
// documents under a private HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "plugin_call.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

// Runs the store commands end to end: a test loads a document, gets a numeric resource id back and
// passes it to later commands as `rid`. SetUp points HOME at a fresh directory before it builds
// the surface, so the documents land there and TearDown can delete them all. Tests look at the
// written files through data_file, and at change events through the recording host that goes with
// each call.
class KvStore : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vek-kv-XXXXXX";
        home_ = mkdtemp(tmpl);
        setenv("HOME", home_.c_str(), 1);
        // By the XDG convention this variable outranks HOME for data files, so an inherited value
        // could send documents outside the private directory.
        unsetenv("XDG_DATA_HOME");
        surface_ = make_command_surface();
        host_ = std::make_shared<test::RecordingHost>();
    }
    void TearDown() override { fs::remove_all(home_); }

    ipc::Answer call(const std::string& command, Json args) {
        return surface_->invoke_blocking(test::make_call("plugin:store|" + command, std::move(args), host_));
    }
    // Searches the whole tree by bare file name, so a test need not know which directory the
    // plugin picks. An empty result means the file does not exist, which is how a test shows that
    // nothing has been written yet.
    std::string data_file(const std::string& name) {
        for (const auto& e : fs::recursive_directory_iterator(home_)) {
            if (e.path().filename() == name) return e.path();
        }
        return {};
    }

    std::string home_;
    std::unique_ptr<CommandSurface> surface_;
    std::shared_ptr<test::RecordingHost> host_;
};

TEST_F(KvStore, SavesDocumentsPrivatelyAndReadsThemBack) {
    auto rid = call("load", {{"path", "kv-a.json"}, {"options", {{"autoSave", false}}}}).as_json();
    ASSERT_TRUE(rid.is_number());
    EXPECT_EQ(call("set", {{"rid", rid}, {"key", "vek-agent.lang"}, {"value", "zh-CN"}}).as_json(), nullptr);
    EXPECT_EQ(data_file("kv-a.json"), "") << "autoSave off writes only on save";
    EXPECT_EQ(call("save", {{"rid", rid}}).as_json(), nullptr);
    auto file = data_file("kv-a.json");
    ASSERT_NE(file, "");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto text = read_regular_file(file);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(Json::parse(*text), (Json{{"vek-agent.lang", "zh-CN"}}));
    // get answers a pair of value and presence, so a missing key, [null, false], can be told from
    // a key that holds null.
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "vek-agent.lang"}}).as_json(), Json::array({"zh-CN", true}));
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "missing"}}).as_json(), Json::array({nullptr, false}));
    EXPECT_EQ(call("get_store", {{"path", "kv-a.json"}}).as_json(), rid);
    // get_store only looks up what is loaded: an unknown path answers null and does not create a
    // store.
    EXPECT_EQ(call("get_store", {{"path", "kv-unknown.json"}}).as_json(), nullptr);
    EXPECT_EQ(call("load", {{"path", "kv-a.json"}}).as_json(), rid) << "one resource per document";
}

TEST_F(KvStore, AnnouncesChangesAndAutoSaves) {
    auto rid = call("load", {{"path", "kv-b.json"}}).as_json();
    call("set", {{"rid", rid}, {"key", "k"}, {"value", {{"n", 1}}}});
    call("delete", {{"rid", rid}, {"key", "k"}});
    // The key is already gone, so this answers false and announces nothing. That is why set and
    // two deletes leave two events.
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "k"}}).as_json(), false);
    auto events = host_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Json{{"event", "store://change"},
                               {"payload", {{"resourceId", rid}, {"key", "k"}, {"exists", true}, {"value", {{"n", 1}}}}}}));
    EXPECT_EQ(events[1]["payload"]["exists"], false);
    // The test neither calls save nor waits, so with the default options the file must be on disk
    // by this point.
    ASSERT_NE(data_file("kv-b.json"), "");
    EXPECT_EQ(Json::parse(*read_regular_file(data_file("kv-b.json"))), Json::object());
}

TEST_F(KvStore, ListsClearsResetsAndReloads) {
    auto rid = call("load", {{"path", "kv-c.json"}, {"options", {{"defaults", {{"d", 1}}}}}}).as_json();
    call("set", {{"rid", rid}, {"key", "x"}, {"value", 2}});
    EXPECT_EQ(call("keys", {{"rid", rid}}).as_json(), Json::array({"d", "x"}));
    EXPECT_EQ(call("values", {{"rid", rid}}).as_json(), Json::array({1, 2}));
    EXPECT_EQ(call("entries", {{"rid", rid}}).as_json(), Json::parse(R"([["d",1],["x",2]])"));
    EXPECT_EQ(call("length", {{"rid", rid}}).as_json(), 2);
    EXPECT_EQ(call("has", {{"rid", rid}, {"key", "x"}}).as_json(), true);
    // reset goes back to the defaults, dropping x and keeping d. clear drops the defaults as well,
    // so the length afterwards is 0 and not 1.
    call("reset", {{"rid", rid}});
    EXPECT_EQ(call("entries", {{"rid", rid}}).as_json(), Json::parse(R"([["d",1]])"));
    call("clear", {{"rid", rid}});
    EXPECT_EQ(call("length", {{"rid", rid}}).as_json(), 0);
    // Changes the file behind the loaded store, which shows that reload reads the disk again. It
    // relies on auto-save having created the file, since data_file must find it.
    ASSERT_TRUE(write_file_atomic(data_file("kv-c.json"), R"({"outside":true})", 0600).ok());
    call("reload", {{"rid", rid}});
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "outside"}}).as_json(), Json::array({true, true}));
}

TEST_F(KvStore, RefusesPathsOutsideTheDataDirectoryAndBrokenDocuments) {
    // The third path starts below the data directory, but its two `..` steps climb one level above
    // it.
    for (const char* path : {"../escape.json", "/etc/passwd", "a/../../b.json", ""}) {
        auto answer = call("load", {{"path", path}});
        EXPECT_TRUE(answer.is_error()) << path;
        EXPECT_TRUE(answer.body().starts_with("INVALID_ARGUMENT: store path")) << answer.body();
    }
    auto rid = call("load", {{"path", "kv-d.json"}}).as_json();
    // The set makes auto-save create the file, and the folder of that file tells the test where to
    // put the broken document.
    call("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    auto dir = fs::path(data_file("kv-d.json")).parent_path();
    ASSERT_TRUE(write_file_atomic(dir / "kv-broken.json", "{not json", 0600).ok());
    auto broken = call("load", {{"path", "kv-broken.json"}});
    ASSERT_TRUE(broken.is_error());
    EXPECT_NE(broken.body().find("is not a JSON object"), std::string::npos) << broken.body();
    EXPECT_EQ(call("get", {{"rid", 999999}, {"key", "k"}}).body(), "store resource 999999 is not loaded");
}

}  // namespace
}  // namespace vek
