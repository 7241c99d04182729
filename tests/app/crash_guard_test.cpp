// The crash guard's records, reload plan and black box against real files in a temporary
// home, and the two commands through the real command surface.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/command_registry.h"
#include "app/crash/crash_guard.h"
#include "core/files.h"
#include "support/calls.h"

namespace vek::app {
namespace {

namespace fs = std::filesystem;
using Action = ReloadPlan::Action;

class TempHome : public AppHost {
public:
    TempHome() {
        char tmpl[] = "/tmp/vek-crash-XXXXXX";
        root_ = ::mkdtemp(tmpl);
    }
    ~TempHome() override { fs::remove_all(root_); }
    Result<std::string> app_home_dir() const override { return root_ + "/.vek-agent"; }
    void emit(std::string_view, const Json&) override {}
    std::string logs() const { return root_ + "/.vek-agent/logs"; }

private:
    std::string root_;
};

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CrashGuard, ReloadsTwiceAtOnceThenAfter15sThenShowsTheCrashPage) {
    CrashGuard guard;
    struct Step {
        std::uint64_t at;
        Action action;
        std::uint64_t delay;
    };
    const Step steps[] = {
        {1000, Action::Reload, 0},          // the first within a minute
        {2000, Action::Reload, 0},          // the second
        {31000, Action::Reload, 15000},     // the third waits 15 s
        {62000, Action::Reload, 0},         // 1 s and 2 s have aged out: one recent
        {70000, Action::Reload, 15000},     // two recent
        {75000, Action::ShowCrashPage, 0},  // three recent: no further reload
        {200000, Action::Reload, 0},        // all aged out
    };
    for (const auto& s : steps) {
        auto plan = guard.note_crash("main", s.at);
        EXPECT_EQ(plan.action, s.action) << s.at;
        EXPECT_EQ(plan.delay_ms, s.delay) << s.at;
    }
    // Views are counted apart; a time in the future counts as recent.
    EXPECT_EQ(guard.note_crash("other", 999999).delay_ms, 0u);
    EXPECT_EQ(guard.note_crash("other", 1000).delay_ms, 0u);
    EXPECT_EQ(guard.note_crash("other", 2000).delay_ms, 15000u);
}

TEST(CrashGuard, FourthCrashAfterAMinuteCountsOnlyTheRecentOne) {
    CrashGuard guard;
    EXPECT_EQ(guard.note_crash("main", 0).delay_ms, 0u);
    EXPECT_EQ(guard.note_crash("main", 1000).delay_ms, 0u);
    EXPECT_EQ(guard.note_crash("main", 30000).delay_ms, 15000u);
    auto fourth = guard.note_crash("main", 61000);
    EXPECT_EQ(fourth.action, Action::Reload);
    EXPECT_EQ(fourth.delay_ms, 0u);
}

TEST(CrashGuard, PoisonedLocksStillReloadAndRecordNothing) {
    CrashGuard guard;
    guard.poison_for_test();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(guard.note_crash("main", 1000 + i).action, Action::Reload);
    EXPECT_FALSE(guard.note_heartbeat("main", 5));
    EXPECT_EQ(guard.last_heartbeat("main"), std::nullopt);
}

TEST(CrashGuard, BlackboxNamesReplaceEverythingButLettersDigitsAndDash) {
    const std::pair<std::string, std::string> cases[] = {
        {"main", "main"}, {"a.b c", "a_b_c"}, {"x-Y_9", "x-Y_9"}, {"../e", "___e"}, {"é", "__"}, {"", ""}};
    for (const auto& [label, name] : cases) EXPECT_EQ(blackbox_name(label), name) << label;
}

TEST(CrashGuard, RecordsAreWrittenInOrderAndReadBackWithoutMalformedLines) {
    TempHome home;
    CrashGuard guard;
    auto logs = logs_dir_of(home);
    put_blackbox_scene(guard, "main", R"({"route":"/chat"})", logs, 10000);
    handle_web_process_crash(guard, "main", kKindRenderExited, std::string("reason=Crashed"), logs, 12500);
    handle_web_process_crash(guard, "side.view", kKindMemoryLimit, std::nullopt, logs, 13000);
    // A heartbeat in the future gives 0.
    put_blackbox_scene(guard, "late", "{}", logs, 20000);
    handle_web_process_crash(guard, "late", kKindRenderExited, std::string("reason=Crashed"), logs, 14000);

    std::string log = read(home.logs() + "/webview-crashes.jsonl");
    EXPECT_EQ(log,
              "{\"atMs\":12500,\"webview\":\"main\",\"kind\":\"render_exited\",\"detail\":\"reason=Crashed\",\"beatAgoMs\":2500}\n"
              "{\"atMs\":13000,\"webview\":\"side.view\",\"kind\":\"memory_limit\"}\n"
              "{\"atMs\":14000,\"webview\":\"late\",\"kind\":\"render_exited\",\"detail\":\"reason=Crashed\",\"beatAgoMs\":0}\n");
    struct stat st {};
    ASSERT_EQ(::stat((home.logs() + "/webview-crashes.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        std::ofstream more(home.logs() + "/webview-crashes.jsonl", std::ios::app);
        more << "not json\n{\"atMs\":1,\"webview\":\"main\"}\n[1,2]\n\n{\"atMs\":\"x\",\"webview\":\"main\",\"kind\":\"k\"}\n"
             << "{\"atMs\":15000,\"webview\":\"main\",\"kind\":\"render_exited\"}";
    }
    auto taken = take_crash_scene("main", logs);
    ASSERT_EQ(taken["records"].size(), 4u);
    EXPECT_EQ(taken["records"][0]["atMs"], 12500);
    EXPECT_EQ(taken["records"][1]["webview"], "side.view");
    EXPECT_FALSE(taken["records"][1].contains("detail"));
    EXPECT_FALSE(taken["records"][1].contains("beatAgoMs"));
    EXPECT_EQ(taken["records"][3]["atMs"], 15000);
    EXPECT_EQ(taken["blackbox"], R"({"route":"/chat"})");
    EXPECT_FALSE(fs::exists(home.logs() + "/webview-crashes.jsonl"));

    auto again = take_crash_scene("main", logs);
    EXPECT_TRUE(again["records"].empty());
    EXPECT_EQ(again["blackbox"], R"({"route":"/chat"})");
    EXPECT_EQ(take_crash_scene("never", logs)["blackbox"], nullptr);
    // No stray temporaries are left in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.logs())) ++files;
    EXPECT_EQ(files, 2u);  // blackbox-main.json and blackbox-late.json
}

TEST(CrashGuard, TakesTheLast50Of120) {
    TempHome home;
    CrashGuard guard;
    auto logs = logs_dir_of(home);
    for (std::uint64_t i = 0; i < 120; ++i) {
        handle_web_process_crash(guard, "main", kKindRenderExited, std::nullopt, logs, 1000000 + i * 100000);
    }
    auto taken = take_crash_scene("main", logs);
    ASSERT_EQ(taken["records"].size(), 50u);
    EXPECT_EQ(taken["records"][0]["atMs"], 1000000 + 70 * 100000);
    EXPECT_EQ(taken["records"][49]["atMs"], 1000000 + 119 * 100000);
    EXPECT_TRUE(take_crash_scene("main", logs)["records"].empty());
}

TEST(CrashGuard, SceneOfExactly64KiBIsKeptAndOneMoreIsIgnored) {
    TempHome home;
    CrashGuard guard;
    auto logs = logs_dir_of(home);
    const std::string fits(65536, 's');
    put_blackbox_scene(guard, "a.b c", fits, logs, 100);
    EXPECT_EQ(read(home.logs() + "/blackbox-a_b_c.json"), fits);
    EXPECT_EQ(guard.last_heartbeat("a.b c"), 100u);
    put_blackbox_scene(guard, "a.b c", std::string(65537, 't'), logs, 200);
    EXPECT_EQ(read(home.logs() + "/blackbox-a_b_c.json"), fits);
    EXPECT_EQ(guard.last_heartbeat("a.b c"), 100u);
    put_blackbox_scene(guard, "a.b c", "new", logs, 300);
    EXPECT_EQ(read(home.logs() + "/blackbox-a_b_c.json"), "new");
    struct stat st {};
    ASSERT_EQ(::stat(home.logs().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CrashGuard, WithoutALogsFolderNothingIsWrittenButTheCrashStillCounts) {
    CrashGuard guard;
    put_blackbox_scene(guard, "main", "{}", std::nullopt, 5);
    EXPECT_EQ(guard.last_heartbeat("main"), 5u);
    EXPECT_EQ(handle_web_process_crash(guard, "main", kKindMemoryLimit, std::nullopt, std::nullopt, 10).action,
              Action::Reload);
    auto taken = take_crash_scene("main", std::nullopt);
    EXPECT_TRUE(taken["records"].empty());
    EXPECT_EQ(taken["blackbox"], nullptr);
}

TEST(CrashGuard, SceneThatIsNotUtf8ComesBackAsValidText) {
    TempHome home;
    CrashGuard guard;
    auto logs = logs_dir_of(home);
    put_blackbox_scene(guard, "main", "a\xff" "b", logs, 1);
    EXPECT_EQ(take_crash_scene("main", logs)["blackbox"], "a\xEF\xBF\xBD" "b");
}

TEST(CrashCommands, BlackboxPutThenCrashSceneTakeForTheCallingView) {
    auto home = std::make_shared<TempHome>();
    auto surface = make_command_surface();
    auto call = [&](const char* name, Json args, const char* label) {
        return surface->invoke_blocking(test::make_call(name, std::move(args), home, label));
    };
    EXPECT_EQ(call("blackbox_put", {{"scene", "{\"v\":1}"}}, "main").body(), "null");
    EXPECT_EQ(call("blackbox_put", {{"scene", std::string(70000, 'x')}}, "main").body(), "null");
    EXPECT_EQ(call("blackbox_put", {{"scene", "other"}}, "side").body(), "null");
    handle_web_process_crash(crash_guard(), "main", kKindRenderExited, std::string("reason=Crashed"),
                             logs_dir_of(*home), 1234);
    auto taken = call("crash_scene_take", Json::object(), "main").as_json();
    ASSERT_EQ(taken["records"].size(), 1u);
    EXPECT_EQ(taken["records"][0]["detail"], "reason=Crashed");
    EXPECT_EQ(taken["blackbox"], "{\"v\":1}");
    EXPECT_EQ(call("crash_scene_take", Json::object(), "side").as_json()["blackbox"], "other");
    auto missing = call("blackbox_put", Json::object(), "main");
    EXPECT_TRUE(missing.is_error());
    EXPECT_TRUE(missing.body().ends_with("command blackbox_put missing required key scene")) << missing.body();
}

}  // namespace
}  // namespace vek::app
