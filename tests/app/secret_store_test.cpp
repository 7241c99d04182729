/*
 * Checks secret storage at three levels: a FileStore on a folder of its own, the process-wide
 * store reached through the command table, and KeyringStore against a private gnome-keyring. The
 * command tests share process state, the XDG_DATA_HOME variable and the choice of backend, so
 * their fixture sets both before it builds the command surface. The start-up test changes the same
 * state inside a child process and reports back through its exit code. A missing secret is nullopt
 * from the stores and the JSON text null from the commands.
 */
#include <gtest/gtest.h>

#include <thread>

#include <future>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/command_registry.h"
#include "app/secrets/secret_store.h"
#include "core/paths.h"
#include "support/private_keyring.h"
#include "support/calls.h"

using namespace vek;
using namespace vek::app;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const std::string& path) {
    // Zeroed so that a failed stat yields mode 0, which cannot match the 0600 or 0700 the tests
    // expect.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: a folder's
    // 040700 becomes 0700.
    return st.st_mode & 07777;
}

std::string read_raw(const std::string& path) {
    // A file that cannot be opened reads as empty, so a test looking for absent text must also
    // show that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary folder removed at the end of the test.
struct TempDir {
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/vek-secrets-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

class FileStoreTest : public ::testing::Test {
protected:
    // Members are built in this order: dir needs tmp.path, and store needs dir.
    TempDir tmp;
    // Neither folder level exists yet, so the first set has to create both.
    std::string dir = tmp.path + "/nested/dev-secrets";
    FileStore store{dir};
};

}  // namespace

TEST_F(FileStoreTest, RoundTripEmptyValueAndMissingKey) {
    EXPECT_EQ(store.get("never").value(), std::nullopt);
    // Removing a key that was never stored counts as success, even before the folder exists.
    EXPECT_TRUE(store.remove("never").ok());
    ASSERT_TRUE(store.set("token", "s3cret \xE2\x9C\x93").ok());
    EXPECT_EQ(store.get("token").value(), "s3cret \xE2\x9C\x93");
    ASSERT_TRUE(store.set("empty", "").ok());
    // An empty value is a stored value: the optional is engaged, unlike the nullopt of a missing
    // key.
    EXPECT_EQ(store.get("empty").value(), std::optional<std::string>(""));
    // Scrambling adds no header or padding, so zero bytes of value give a zero-byte file.
    EXPECT_EQ(fs::file_size(dir + "/empty.bin"), 0u);
    ASSERT_TRUE(store.remove("token").ok());
    EXPECT_EQ(store.get("token").value(), std::nullopt);
}

TEST_F(FileStoreTest, ModesAndNoCleartextOrLeftovers) {
    ASSERT_TRUE(store.set("k", "visible-value").ok());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir + "/k.bin"), 0600u);
    EXPECT_EQ(read_raw(dir + "/k.bin").find("visible"), std::string::npos);
    ASSERT_TRUE(store.set("k", "second").ok());
    EXPECT_EQ(store.get("k").value(), "second");
    // After an overwrite the folder must hold the final file alone, with no temporary file left
    // beside it.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        ++files;
        EXPECT_EQ(e.path().filename(), "k.bin");
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(FileStoreTest, FileNamesShareMappedKeys) {
    // Letters, digits, dash, dot and underscore stay; another character becomes one underscore,
    // counted per character and not per byte. The two bytes C3 A9 give a single underscore, and so
    // do the four bytes of the last key.
    struct Case {
        const char* key;
        const char* file;
    } cases[] = {{"a/b", "a_b.bin"},          {"a b", "a_b.bin"},   {"a_b", "a_b.bin"},
                 {"Dev-1.x_y", "Dev-1.x_y.bin"}, {"\xC3\xA9t\xC3\xA9", "_t_.bin"}, {"\xF0\x9F\x94\x91", "_.bin"}};
    for (const auto& c : cases) EXPECT_EQ(FileStore::file_name_for_key(c.key), c.file) << c.key;
    // Both keys map to a_b.bin, so the second set overwrites the first and a third spelling reads
    // its value.
    ASSERT_TRUE(store.set("a/b", "first").ok());
    ASSERT_TRUE(store.set("a b", "second").ok());
    EXPECT_EQ(store.get("a_b").value(), "second");
}

TEST_F(FileStoreTest, CorruptFileIsAnErrorNotNull) {
    // ofstream does not create folders, so the folder must exist before the raw files are written.
    ASSERT_TRUE(store.prepare_dir().ok());
    // Bytes that unscramble to 'o', 'k', 0xFF.
    std::ofstream(dir + "/bad.bin", std::ios::binary) << FileStore::scramble(std::string("ok\xFF", 3));
    EXPECT_EQ(store.get("bad").error(), "dev secret corrupt: invalid utf-8 sequence of 1 bytes from index 2");
    // E2 opens a three-byte sequence and only two bytes are there, so the text is cut short at
    // index 2 and not invalid, which gives the other message.
    std::ofstream(dir + "/cut.bin", std::ios::binary) << FileStore::scramble(std::string("ab\xE2\x9C", 4));
    EXPECT_EQ(store.get("cut").error(), "dev secret corrupt: incomplete utf-8 byte sequence from index 2");
}

TEST_F(FileStoreTest, TightenModesNarrowsOlderFiles) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    std::ofstream(dir + "/old.bin") << "x";
    ::chmod((dir + "/old.bin").c_str(), 0644);
    // A subfolder among the files must not make the tightening fail.
    fs::create_directory(dir + "/sub");
    ASSERT_TRUE(store.tighten_modes().ok());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir + "/old.bin"), 0600u);
}

TEST(SecretScramble, IsItsOwnInverseAndUserBound) {
    std::string plain(1000, 'a');
    std::string once = FileStore::scramble(plain);
    EXPECT_NE(once, plain);
    EXPECT_EQ(FileStore::scramble(once), plain);
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/somewhere/else", 1);
    // The scrambling depends on HOME and reads it anew on a later call: with another HOME the same
    // bytes no longer unscramble to the plain text.
    EXPECT_NE(FileStore::scramble(once), plain);
    ::setenv("HOME", home.c_str(), 1);
}

namespace {

// The process-wide store on the file fallback, its data folder under a temporary XDG_DATA_HOME.
class SecretCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // saved_ stays empty when the variable was unset, which tells TearDown to unset it again
        // instead of restoring a value.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
        secrets_switch_to_file_store();
        surface = make_command_surface();
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // Blocks until the answer is there, so successive calls in a test take effect one after the
    // other.
    ipc::Answer call(const std::string& name, Json args) {
        return surface->invoke_blocking(test::make_call(name, std::move(args)));
    }
    TempDir tmp;
    std::optional<std::string> saved_;
    std::unique_ptr<CommandSurface> surface;
};

}  // namespace

TEST_F(SecretCommandsTest, SetGetDeleteThroughTheFileStore) {
    EXPECT_EQ(call("secret_get", {{"key", "device.token"}}).body(), "null");
    EXPECT_EQ(call("secret_set", {{"key", "device.token"}, {"value", "tok"}}).body(), "null");
    EXPECT_EQ(call("secret_get", {{"key", "device.token"}}).body(), "\"tok\"");
    EXPECT_EQ(mode_of(dev_secrets_dir().value()), 0700u);
    EXPECT_EQ(mode_of(dev_secrets_dir().value() + "/device.token.bin"), 0600u);
    EXPECT_EQ(call("secret_delete", {{"key", "device.token"}}).body(), "null");
    // A second delete of the same key still answers null, not an error.
    EXPECT_EQ(call("secret_delete", {{"key", "device.token"}}).body(), "null");
    EXPECT_EQ(call("secret_get", {{"key", "device.token"}}).body(), "null");
}

TEST_F(SecretCommandsTest, ReservedPrefixIsRefusedByEveryCommand) {
    for (const char* cmd : {"secret_set", "secret_get", "secret_delete"}) {
        // The extra value argument does not get in the way of secret_get and secret_delete: they
        // reach the prefix check as well.
        Json args = {{"key", "gateway-key.openai"}, {"value", "x"}};
        EXPECT_EQ(call(cmd, args).body(), "INVALID_ARGUMENT: reserved secret key: gateway-key.openai") << cmd;
    }
    // The refusal sits in the commands; the store function accepts the reserved key, and so can
    // show that the refused set wrote nothing.
    EXPECT_EQ(secret_store_get("gateway-key.openai").value(), std::nullopt);
    // Near misses that must pass: no dot after the prefix, a capital letter, and the prefix not at
    // the start. The match is case-sensitive, anchored, and includes the dot.
    for (const char* near : {"gateway-key", "Gateway-key.x", "my.gateway-key.x"}) {
        EXPECT_EQ(call("secret_set", {{"key", near}, {"value", "v"}}).body(), "null") << near;
        EXPECT_EQ(call("secret_get", {{"key", near}}).body(), "\"v\"") << near;
    }
}

// The window dispatches on its main loop: a keyring call (D-Bus, maybe an unlock prompt) must
// answer from another thread, never on the dispatching one.
TEST_F(SecretCommandsTest, KeyringCallsAnswerOffTheDispatchingThread) {
    const std::vector<std::pair<std::string, Json>> calls = {
        {"secret_set", {{"key", "thread.check"}, {"value", "v"}}},
        {"secret_get", {{"key", "thread.check"}}},
        {"secret_delete", {{"key", "thread.check"}}},
        {"gateway_key_status", {{"id", "thread-check"}}},
        {"gateway_key_set", {{"id", "thread-check"}, {"key", "k"}}},
        {"gateway_key_delete", {{"id", "thread-check"}}},
        {"gateway_sync", {{"routes", Json::array()}}},
    };
    for (const auto& [cmd, args] : calls) {
        ipc::Call c;
        c.name = cmd;
        c.args = args;
        std::promise<std::thread::id> answered_on;
        auto answered = answered_on.get_future();
        // The callback records the thread it runs on. The get below waits for it, so the promise
        // captured by reference outlives the call.
        surface->invoke(std::move(c), [&](ipc::Answer) { answered_on.set_value(std::this_thread::get_id()); });
        EXPECT_NE(answered.get(), std::this_thread::get_id()) << cmd;
    }
}

TEST_F(SecretCommandsTest, MissingArgumentIsTheDecodingError) {
    // Error answers carry plain text in the body, without the JSON quotes a string result has.
    EXPECT_EQ(call("secret_set", {{"key", "k"}}).body(),
              "invalid args `value` for command `secret_set`: command secret_set missing required key value");
}

TEST(SecretStartup, FallsBackToTheFileStoreWithoutSecretService) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // threads already running here cannot leave it with held locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir tmp;
    // Passing takes both exit code 0 and the fallback message on the child's stderr. The child
    // plants a file with mode 0666 first, to show that start-up also narrows what an earlier run
    // left behind.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vek-no-bus", 1);
            ::setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
            fs::create_directories(tmp.path + "/com.brumsko.vekagent/dev-secrets");
            std::string old = tmp.path + "/com.brumsko.vekagent/dev-secrets/old.bin";
            std::ofstream(old) << "x";
            ::chmod(old.c_str(), 0666);
            struct NoEvents : AppHost {
                void emit(std::string_view, const Json&) override {}
            } host;
            secrets_startup(host);
            bool ok = secrets_use_file_store() && mode_of(tmp.path + "/com.brumsko.vekagent/dev-secrets") == 0700 &&
                      mode_of(old) == 0600 && secret_store_set("k", "v").ok() && secret_store_get("k").value() == "v";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "secrets fall back to app-data file store");
}

namespace {

// The Secret Service of a private, unlocked gnome-keyring. Started once per process and
// stopped at exit: the session bus connection of libsecret lives as long as the process.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // private_keyring_once returns the reason it failed, or an empty string on success.
        // Skipping in SetUp keeps the test body from running.
        if (const auto& why = vek::testing::private_keyring_once(); !why.empty()) {
            GTEST_SKIP() << "no session bus for a keyring: " << why;
        }
    }
};

}  // namespace

TEST_F(KeyringTest, StoresReadsAndDeletesInTheSecretService) {
    ASSERT_TRUE(KeyringStore::open().ok()) << KeyringStore::open().error();
    EXPECT_EQ(KeyringStore::get("never-stored").value(), std::nullopt);
    EXPECT_TRUE(KeyringStore::remove("never-stored").ok());

    ASSERT_TRUE(KeyringStore::set("device.token", "tok-1").ok());
    EXPECT_EQ(KeyringStore::get("device.token").value(), "tok-1");
    ASSERT_TRUE(KeyringStore::set("device.token", "tok-2").ok());
    EXPECT_EQ(KeyringStore::get("device.token").value(), "tok-2");
    // The explicit length keeps the NUL and the b; built from the bare literal, the string would
    // end after a.
    ASSERT_TRUE(KeyringStore::set("nul", std::string("a\0b", 3)).ok());
    EXPECT_EQ(KeyringStore::get("nul").value(), std::string("a\0b", 3));
    ASSERT_TRUE(KeyringStore::set("empty", "").ok());
    EXPECT_EQ(KeyringStore::get("empty").value(), std::optional<std::string>(""));

    // Unlike the file store, these are three separate entries.
    ASSERT_TRUE(KeyringStore::set("a/b", "slash").ok());
    ASSERT_TRUE(KeyringStore::set("a b", "blank").ok());
    ASSERT_TRUE(KeyringStore::set("a_b", "under").ok());
    EXPECT_EQ(KeyringStore::get("a/b").value(), "slash");
    EXPECT_EQ(KeyringStore::get("a b").value(), "blank");
    EXPECT_EQ(KeyringStore::get("a_b").value(), "under");

    ASSERT_TRUE(KeyringStore::remove("device.token").ok());
    EXPECT_EQ(KeyringStore::get("device.token").value(), std::nullopt);
}
