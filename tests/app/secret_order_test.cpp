// The secret store's one serial queue, through the command table as the window dispatches:
// keyring commands and gateway key changes take effect in the order they arrived, in the
// Secret Service (a private gnome-keyring) and in the file store alike; a gateway sync never
// undoes a key change sent after it; the start-up never waits for the Secret Service on the
// thread that starts the application.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/command_registry.h"
#include "app/gateway/gateway_registry.h"
#include "app/secrets/secret_store.h"
#include "support/private_keyring.h"
#include "support/calls.h"

using namespace vek;
using namespace vek::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

enum class Store { File, Keyring };

std::string store_name(const ::testing::TestParamInfo<Store>& info) {
    return info.param == Store::File ? "FileStore" : "SecretService";
}

const std::string kGatewayUrl = "http://gw.example/v1/chat";

// The process-wide store on the chosen backend, an empty gateway registry, data under a
// temporary XDG_DATA_HOME.
class StoreOrderTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vek-order-XXXXXX";
        tmp_ = ::mkdtemp(tmpl);
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", tmp_.c_str(), 1);
        secrets_switch_to_file_store();
        if (GetParam() == Store::Keyring) {
            if (const auto& why = vek::testing::private_keyring_once(); !why.empty()) {
                GTEST_SKIP() << "no session bus for a keyring: " << why;
            }
            ASSERT_TRUE(KeyringStore::open().ok());
            secrets_use_keyring_for_test();
        }
        gateway_registry_reset_for_test();
        surface_ = make_command_surface();
    }
    void TearDown() override {
        secrets_switch_to_file_store();
        gateway_registry_reset_for_test();
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    // Dispatches through the command table as the window's main loop does, without waiting.
    std::future<ipc::Answer> send(const std::string& name, Json args) {
        auto promise = std::make_shared<std::promise<ipc::Answer>>();
        auto answer = promise->get_future();
        bool handled = surface_->table().dispatch(test::make_call(name, std::move(args)),
                                                  [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
        EXPECT_TRUE(handled) << name;
        return answer;
    }
    // The gateway "gw" on kGatewayUrl's origin, and `others` gateways whose keys the sync
    // has to read from the store.
    static Json routes(int others) {
        Json out = Json::array({{{"id", "gw"}, {"bases", {"http://gw.example/"}}, {"proxy", {{"mode", "direct"}}}}});
        for (int i = 0; i < others; ++i) {
            out.push_back({{"id", "other-" + std::to_string(i)},
                           {"bases", {"http://other.example/"}},
                           {"proxy", {{"mode", "direct"}}}});
        }
        return out;
    }
    // The key the relay would inject for "gw" now, or nothing.
    static std::optional<std::string> injected_key() {
        auto route = resolve_gateway_route("gw", kGatewayUrl, [] { return std::optional<std::string>(); });
        if (!route) return std::nullopt;
        return route->key;
    }

    std::string tmp_;
    std::optional<std::string> saved_;
    std::unique_ptr<CommandSurface> surface_;
};

}  // namespace

// A sign-out deletes what a write just stored: sent back to back, the delete must run after
// the write, and a read sent after both sees nothing.
TEST_P(StoreOrderTest, SetThenDeleteOfOneKeyLeavesNothingStored) {
    constexpr int kPairs = 300;
    std::vector<std::future<ipc::Answer>> answers;
    for (int i = 0; i < kPairs; ++i) {
        std::string key = "order.token-" + std::to_string(i);
        answers.push_back(send("secret_set", {{"key", key}, {"value", "value-" + std::to_string(i)}}));
        answers.push_back(send("secret_delete", {{"key", key}}));
        answers.push_back(send("secret_get", {{"key", key}}));
    }
    int not_null = 0;
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        if (answer.get().body() != "null") ++not_null;
    }
    int still_stored = 0;
    for (int i = 0; i < kPairs; ++i) {
        if (secret_store_get("order.token-" + std::to_string(i)).value()) ++still_stored;
    }
    EXPECT_EQ(not_null, 0) << "answers other than null (a read that saw a value, or a failure)";
    EXPECT_EQ(still_stored, 0) << "of " << kPairs << " keys written then deleted";
}

// A sync copies the cached keys and reads the others from the store before it swaps the map
// in: a key deleted or set while it does so must be neither brought back nor lost, whichever
// of the two was sent first.
TEST_P(StoreOrderTest, SyncNeverUndoesAKeyChange) {
    constexpr int kRounds = 50;
    // Gateways without a key make each sync read the store: the file store's reads are quick,
    // so it gets more of them.
    const int kOtherGateways = GetParam() == Store::File ? 32 : 4;
    ASSERT_EQ(send("gateway_key_set", {{"id", "gw"}, {"key", "key-at-start"}}).get().as_json()["present"], true);
    ASSERT_EQ(send("gateway_sync", {{"routes", routes(kOtherGateways)}}).get().body(), "null");
    // Sends a key command and a sync back to back, in the given order, and waits for both.
    auto change_and_sync = [&](bool sync_first, const std::string& command, Json args) {
        Json sync_args = {{"routes", routes(kOtherGateways)}};
        std::vector<std::future<ipc::Answer>> answers;
        if (sync_first) answers.push_back(send("gateway_sync", sync_args));
        answers.push_back(send(command, std::move(args)));
        if (!sync_first) answers.push_back(send("gateway_sync", sync_args));
        for (auto& answer : answers) EXPECT_FALSE(answer.get().is_error());
    };
    int deletes_undone = 0;
    int sets_undone = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (bool sync_first : {false, true}) {
            change_and_sync(sync_first, "gateway_key_delete", {{"id", "gw"}});
            if (injected_key()) ++deletes_undone;
            std::string key = "key-" + std::to_string(round) + (sync_first ? "-after-sync" : "-before-sync");
            change_and_sync(sync_first, "gateway_key_set", {{"id", "gw"}, {"key", key}});
            if (injected_key() != key) ++sets_undone;
        }
    }
    EXPECT_EQ(deletes_undone, 0) << "of " << 2 * kRounds << " deleted keys were still injected";
    EXPECT_EQ(sets_undone, 0) << "of " << 2 * kRounds << " new keys were lost";
    EXPECT_EQ(send("gateway_key_delete", {{"id", "gw"}}).get().body(), "null");
}

INSTANTIATE_TEST_SUITE_P(BothStores, StoreOrderTest, ::testing::Values(Store::File, Store::Keyring), store_name);

// The registry functions themselves, called from two threads at once (no queue between them):
// a key change that lands while a sync is between its copy and its swap still wins.
TEST(GatewayRegistryRace, KeyChangeDuringASyncWins) {
    char tmpl[] = "/tmp/vek-race-XXXXXX";
    std::string tmp = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", tmp.c_str(), 1);
    secrets_switch_to_file_store();
    gateway_registry_reset_for_test();
    std::vector<GatewayRoute> routes = {{"gw", {"http://gw.example/"}, {}}};
    for (int i = 0; i < 8; ++i) routes.push_back({"other-" + std::to_string(i), {"http://other.example/"}, {}});
    ASSERT_TRUE(gateway_sync(routes).ok());

    constexpr int kRounds = 300;
    int undone = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(gateway_key_set("gw", "key-" + std::to_string(round)).ok());
        std::promise<void> go;
        auto ready = go.get_future().share();
        auto sync = std::async(std::launch::async, [&] {
            ready.wait();
            return gateway_sync(routes).ok();
        });
        auto removed = std::async(std::launch::async, [&] {
            ready.wait();
            return gateway_key_delete("gw").ok();
        });
        go.set_value();
        ASSERT_TRUE(sync.get());
        ASSERT_TRUE(removed.get());
        auto route = resolve_gateway_route("gw", kGatewayUrl, [] { return std::optional<std::string>(); });
        if (route.ok()) ++undone;
    }
    EXPECT_EQ(undone, 0) << "of " << kRounds << " deleted keys were still injected";
    gateway_registry_reset_for_test();
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

namespace {

struct NoEvents : AppHost {
    void emit(std::string_view, const Json&) override {}
};

// A session bus address whose socket accepts connections and never answers them: a Secret
// Service that hangs, as one waiting for an unlock would.
std::string silent_bus(const std::string& dir) {
    std::string path = dir + "/silent-bus";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return {};
    return "unix:path=" + path;  // the socket stays open until the process ends
}

}  // namespace

// The start-up is queued, not run by the caller: a Secret Service that never answers does not
// hold the thread that starts the window, and keyring commands wait behind it in the queue.
TEST(SecretStartup, NeverHoldsTheStartingThreadWhileTheServiceHangs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/vek-startup-XXXXXX";
    std::string tmp = ::mkdtemp(tmpl);
    EXPECT_EXIT(
        {
            ::alarm(20);  // a start-up that blocks its caller ends the child by SIGALRM
            std::string bus = silent_bus(tmp);
            if (bus.empty()) ::_exit(2);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            ::setenv("XDG_DATA_HOME", tmp.c_str(), 1);
            auto before = std::chrono::steady_clock::now();
            secrets_startup_in_background(std::make_shared<NoEvents>());
            bool returned_at_once = std::chrono::steady_clock::now() - before < 5s;
            auto surface = make_command_surface();
            std::promise<ipc::Answer> answered;
            auto answer = answered.get_future();
            surface->table().dispatch(test::make_call("secret_get", {{"key", "k"}}),
                                      [&](ipc::Answer a) { answered.set_value(std::move(a)); });
            bool waits_behind_startup = answer.wait_for(500ms) == std::future_status::timeout;
            ::_exit(returned_at_once && waits_behind_startup ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

// Without any session bus the queued start-up falls back to the file store before the first
// command runs, even one sent right after the start-up was queued.
TEST(SecretStartup, CommandsSentRightAfterStartUpUseTheStoreItChose) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/vek-startup-XXXXXX";
    std::string tmp = ::mkdtemp(tmpl);
    EXPECT_EXIT(
        {
            ::alarm(20);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vek-no-bus", 1);
            ::setenv("XDG_DATA_HOME", tmp.c_str(), 1);
            secrets_startup_in_background(std::make_shared<NoEvents>());
            auto surface = make_command_surface();
            auto set = surface->invoke_blocking(test::make_call("secret_set", {{"key", "k"}, {"value", "v"}}));
            auto get = surface->invoke_blocking(test::make_call("secret_get", {{"key", "k"}}));
            bool ok = set.body() == "null" && get.body() == "\"v\"" && secrets_use_file_store() &&
                      fs::exists(tmp + "/com.brumsko.vekagent/dev-secrets/k.bin");
            ::_exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "secrets fall back to app-data file store");
    std::error_code ec;
    fs::remove_all(tmp, ec);
}
