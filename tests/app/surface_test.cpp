/*
 * Holds the registered commands, the plugin grants and the list of known plugins against each
 * other, then pins the answers to calls that are unknown, not granted or have nothing to act on.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/command_registry.h"
#include "app/config.h"
#include "support/calls.h"

using namespace vek;

namespace {
// Calls come from the label main unless a test names another one.
ipc::Answer invoke(const CommandSurface& s, const std::string& name, Json args = Json::object(),
                   const std::string& label = "main") {
    return s.invoke_blocking(test::make_call(name, std::move(args), nullptr, label));
}
}  // namespace

TEST(CommandSurface, EveryRegisteredNameIsOnTheSurface) {
    auto s = make_command_surface();
    for (const auto& name : s->table().registered_names()) EXPECT_TRUE(ipc::known_command_mode(name)) << name;
}

TEST(CommandSurface, EveryPluginCommandIsGrantedAndBelongsToAKnownPlugin) {
    auto s = make_command_surface();
    const auto& cap = s->plugins().capability();
    std::set<std::string> plugins(app::plugin_order().begin(), app::plugin_order().end());
    plugins.insert(app::core_plugins().begin(), app::core_plugins().end());
    for (const auto& key : s->plugins().registered_keys()) {
        EXPECT_TRUE(cap.grants.contains(key)) << key;
        // The prefix "plugin:" is 7 characters long: in "plugin:sql|load" the bar is at 10, so 3
        // characters from 7 give "sql".
        auto plugin = key.substr(7, key.find('|') - 7);
        EXPECT_TRUE(plugins.contains(plugin)) << key;
    }
    // The other direction: a grant may lack a registered handler, but it must still name a known
    // plugin.
    for (const auto& [key, _] : cap.grants) {
        auto plugin = key.substr(7, key.find('|') - 7);
        EXPECT_TRUE(plugins.contains(plugin)) << key;
    }
}

TEST(CommandSurface, UnknownAndUngrantedCalls) {
    auto s = make_command_surface();
    EXPECT_EQ(invoke(*s, "no_such_command").body(), "Command no_such_command not found");
    EXPECT_EQ(invoke(*s, "plugin:window|set_size").body(), "Command plugin:window|set_size not allowed by ACL");
    // Sent under the label other, the call is refused by the ACL.
    EXPECT_EQ(invoke(*s, "plugin:sql|load", Json::object(), "other").body(),
              "Command plugin:sql|load not allowed by ACL");
}

TEST(CommandSurface, NativeCancelAnswersNull) {
    auto s = make_command_surface();
    // Cancelling an id nobody registered is not an error.
    EXPECT_EQ(invoke(*s, "native_cancel", {{"id", "never-registered"}}).body(), "null");
}
