// The whole command table: every one of the application's 165 command names, and every plugin
// command the interface's sources call by name, has a body; none answers "not found". What is
// still left to build is listed below with its reason, and the list may only shrink.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "app/command_registry.h"
#include "ipc/command_names.h"
#include "support/calls.h"

using namespace vek;

namespace {

// Names still answering "not found", each with why. Empty: every name has its body.
const std::map<std::string, std::string> kNotYetBuilt = {
    {"plugin:updater|check", "the updater (signed update feed) is not built yet"},
    {"plugin:updater|download_and_install", "the updater (signed update feed) is not built yet"},
};

CommandSurface& surface() {
    static auto s = make_command_surface();
    return *s;
}

bool answers_not_found(const std::string& name) {
    if (ipc::PluginRouter::is_plugin_call(name)) return !surface().plugins().has(name);
    auto names = surface().table().registered_names();
    return std::find(names.begin(), names.end(), name) == names.end();
}

// "plugin:<plugin>|<command>" literals in the interface's sources, tests left out.
std::set<std::string> plugin_calls_of_interface() {
    std::set<std::string> out;
    const std::regex literal(R"(plugin:[a-z-]+\|[a-z_]+)");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(VEK_SOURCE_DIR) + "/ui/src")) {
        auto name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.find(".test.") != std::string::npos) continue;
        if (!name.ends_with(".ts") && !name.ends_with(".tsx")) continue;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) out.insert(it->str());
    }
    return out;
}

}  // namespace

TEST(CommandTable, EveryOneOfTheCommandsHasABody) {
    ASSERT_EQ(ipc::command_infos().size(), 165u);
    for (const auto& info : ipc::command_infos()) {
        std::string name(info.name);
        if (kNotYetBuilt.contains(name)) continue;
        EXPECT_FALSE(answers_not_found(name)) << name << " answers \"Command " << name << " not found\"";
    }
}

TEST(CommandTable, EveryPluginCommandTheInterfaceCallsHasABody) {
    auto calls = plugin_calls_of_interface();
    ASSERT_GT(calls.size(), 10u) << "the interface's sources were not found";
    for (const auto& key : calls) {
        if (kNotYetBuilt.contains(key)) continue;
        EXPECT_TRUE(surface().plugins().has(key)) << key << " answers \"Command " << key << " not found\"";
        EXPECT_TRUE(surface().plugins().capability().grants.contains(key)) << key << " is not granted to the window";
    }
}

TEST(CommandTable, TheAllowanceOnlyNamesWhatIsReallyMissing) {
    // A name that gained its body leaves the list.
    for (const auto& [name, why] : kNotYetBuilt) EXPECT_TRUE(answers_not_found(name)) << name << " is built: remove it";
}

TEST(CommandTable, NotFoundAndNotAllowedAnswers) {
    auto call = [](const std::string& name) { return surface().invoke_blocking(test::make_call(name, Json::object())).body(); };
    EXPECT_EQ(call("no_such_command"), "Command no_such_command not found");
    // Launch at login is switched by the application's own commands; the window is not granted
    // the autostart plugin's.
    for (const char* key : {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}) {
        EXPECT_EQ(call(key), std::string("Command ") + key + " not allowed by ACL");
    }
}
