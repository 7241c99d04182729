// Machine facts against the real machine: the answer's shape and order, the workspace forms
// with real folders and links, tools found on the real PATH (checked with bash's own lookup),
// stand-in tools that print odd output or never finish, and the command through vekctl.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/command_registry.h"
#include "core/text.h"
#include "shell/env/child_env.h"
#include "shell/env/login_env.h"
#include "shell/env/machine_info.h"
#include "shell_test_support.h"
#include "support/calls.h"

using namespace vek;
using namespace vek::shell;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

constexpr const char* kTableOrder[] = {"git", "node", "pnpm", "npm", "python3", "python", "rustc", "cargo", "go"};

struct Popen {
    int status = 0;
    std::string out;
};

Popen run_popen(const std::string& cmd) {
    Popen r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

// Where bash finds the program on the given PATH, or empty.
std::string bash_lookup(const std::string& name, const std::string& path) {
    auto r = run_popen("PATH='" + path + "' bash -c 'type -P " + name + "'");
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

std::string current_dir() { return std::filesystem::current_path().string(); }

// A clean environment for lookups: no login shell, a private HOME, a PATH starting with the
// test's own folder of stand-in tools.
class MachineInfoTest : public ::testing::Test {
protected:
    void SetUp() override { surface_ = make_command_surface(); }
    void TearDown() override { surface_.reset(); }

    ipc::Answer call(Json args) { return surface_->invoke_blocking(vek::test::make_call("machine_info", std::move(args))); }
    Json ok(Json args) {
        auto a = call(std::move(args));
        EXPECT_FALSE(a.is_error()) << a.body();
        return a.is_error() ? Json() : a.as_json();
    }
    std::string tool(const std::string& name, const std::string& script) {
        return dir_.write("bin/" + name, "#!/bin/sh\n" + script + "\n", true);
    }
    std::string stand_in_path() const { return dir_.file("bin") + ":/usr/bin:/bin"; }

    TempDir dir_;
    ScopedEnv shell_{"SHELL", std::nullopt};
    ScopedEnv home_{"HOME", dir_.file("home")};
    ScopedEnv path_{"PATH", dir_.file("bin") + ":/usr/bin:/bin"};
    std::unique_ptr<CommandSurface> surface_;
};

std::vector<std::string> tool_names(const Json& info) {
    std::vector<std::string> names;
    for (const auto& t : info["tools"]) names.push_back(t["name"]);
    return names;
}

const Json* find_tool(const Json& info, const std::string& name) {
    for (const auto& t : info["tools"]) {
        if (t["name"] == name) return &t;
    }
    return nullptr;
}

}  // namespace

TEST_F(MachineInfoTest, AnswersTheRealMachineInItsOrder) {
    std::filesystem::create_directories(dir_.file("bin"));
    auto a = call(Json::object());
    ASSERT_FALSE(a.is_error()) << a.body();
    EXPECT_EQ(a.body().rfind(R"({"os":"linux","arch":"x86_64","defaultShell":)", 0), 0u) << a.body();
    OrderedJson ordered = OrderedJson::parse(a.body());
    std::vector<std::string> keys;
    for (const auto& [k, _] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "defaultShell", "cwd", "workspace", "tools"}));
    for (const auto& t : ordered["tools"]) {
        std::vector<std::string> tkeys;
        for (const auto& [k, _] : t.items()) tkeys.push_back(k);
        EXPECT_EQ(tkeys, (std::vector<std::string>{"name", "path", "version"}));
    }
    Json body = a.as_json();
    EXPECT_EQ(body["cwd"], current_dir());
    EXPECT_TRUE(body["workspace"].is_null());
    EXPECT_EQ(body["defaultShell"], select_shell().program);

    // Every tool of the table that bash finds on the same PATH is listed, in table order, at
    // the path bash names; nothing else is.
    std::string path = effective_path().value_or("");
    std::vector<std::string> expected;
    for (const char* name : kTableOrder) {
        std::string where = bash_lookup(name, path);
        if (where.empty()) continue;
        expected.push_back(name);
        const Json* t = find_tool(body, name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ((*t)["path"], where);
    }
    EXPECT_EQ(tool_names(body), expected);
    // git is on every machine that builds this project; its version is its own line's tail.
    const Json* git = find_tool(body, "git");
    ASSERT_NE(git, nullptr);
    auto line = run_popen("git --version").out;
    EXPECT_EQ("git version " + (*git)["version"].get<std::string>() + "\n", line);
}

TEST_F(MachineInfoTest, WorkspaceForms) {
    std::filesystem::create_directories(dir_.file("bin"));
    std::string real = std::filesystem::canonical(dir_.path()).string();
    std::filesystem::create_directories(real + "/ws/sub");
    std::filesystem::create_directory_symlink(real + "/ws", real + "/link");
    std::string odd = real + "/odd-\xff\xfe";
    std::filesystem::create_directories(odd);
    std::filesystem::create_directory_symlink(odd, real + "/to-odd");
    struct Case {
        Json args;
        Json workspace;
    } cases[] = {
        {Json::object(), nullptr},
        {{{"workspace", nullptr}}, nullptr},
        {{{"workspace", real + "/ws"}}, real + "/ws"},
        {{{"workspace", real + "/link"}}, real + "/ws"},
        {{{"workspace", real + "/link/sub/../."}}, real + "/ws"},
        {{{"workspace", real + "/missing/../x"}}, real + "/missing/../x"},
        {{{"workspace", "relative/nowhere"}}, "relative/nowhere"},
        {{{"workspace", "."}}, current_dir()},
        {{{"workspace", real + "/to-odd"}}, real + "/odd-\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        auto a = call(c.args);
        ASSERT_FALSE(a.is_error()) << a.body();
        EXPECT_TRUE(is_valid_utf8(a.body())) << a.body();
        EXPECT_EQ(a.as_json()["workspace"], c.workspace) << c.args.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

TEST_F(MachineInfoTest, StandInToolsWithOddOutput) {
    std::string long_text(300, 'x');
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
    tool("go", "echo 'go version go1.22.0 linux/amd64'");
    tool("pnpm", "echo 9.1.0; echo second line");
    tool("python", "echo 'Python 2.7.18' >&2");
    tool("python3", "echo 'Python 3.12.1'; exit 3");
    tool("rustc", "printf 'rustc 1.80.0 (\\377\\376 build)\\n'");
    tool("cargo", "echo 'cargo " + accents + "'");
    tool("npm", "echo");
    tool("node", "exit 0");
    auto a = call(Json::object());
    ASSERT_FALSE(a.is_error()) << a.body();
    EXPECT_TRUE(is_valid_utf8(a.body()));
    auto info = a.as_json();
    struct Case {
        std::string name;
        std::optional<std::string> version;
    } cases[] = {
        {"go", "1.22.0 linux/amd64"},
        {"pnpm", "9.1.0"},
        {"python", "2.7.18"},          // standard error only
        {"python3", "3.12.1"},         // a failing exit status does not matter
        {"rustc", "1.80.0 (\xef\xbf\xbd\xef\xbf\xbd build)"},
        {"cargo", accents.substr(0, 320)},  // 160 characters
        {"npm", ""},                   // an empty first line
        {"node", std::nullopt},        // no output at all
    };
    for (const auto& c : cases) {
        const Json* t = find_tool(info, c.name);
        if (!c.version) {
            EXPECT_EQ(t, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ((*t)["version"], *c.version) << c.name;
        EXPECT_EQ((*t)["path"], dir_.file("bin/" + c.name));
    }
    auto names = tool_names(info);
    std::vector<std::string> ordered;
    for (const char* n : kTableOrder) {
        if (std::find(names.begin(), names.end(), n) != names.end()) ordered.push_back(n);
    }
    EXPECT_EQ(names, ordered);
}

TEST_F(MachineInfoTest, ToolsAreProbedAtTheSameTime) {
    for (const char* name : kTableOrder) tool(name, "sleep 2; echo 1.0");
    auto start = std::chrono::steady_clock::now();
    auto info = ok(Json::object());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(info["tools"].size(), 9u);
    // One after another would take 18 s.
    EXPECT_LT(took, std::chrono::seconds(12));
}

TEST_F(MachineInfoTest, ErrorTexts) {
    auto bad = call({{"workspace", 5}});
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.body(), "invalid args `workspace` for command `machine_info`: invalid type: integer `5`, expected a string");

    // A deleted current directory fails the whole call with the bare system text.
    std::string before = current_dir();
    std::string gone = dir_.file("gone");
    std::filesystem::create_directories(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    std::filesystem::remove(gone);
    auto failed = call({{"workspace", "/tmp"}});
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.body(), "No such file or directory (os error 2)");
}

// A tool that never exits, or whose child keeps its output open, is left out instead of
// holding the call; the call runs through vekctl as a child process, which is stopped if it
// hangs, and no stand-in process outlives it.
TEST_F(MachineInfoTest, HangingToolsAreLeftOutThroughVekctl) {
    tool("node", "exec sleep 613");
    tool("npm", "sleep 613 &\necho 10.1.0");
    tool("git", "echo 'git version 9.9.9'");
    auto r = run_popen(std::string("timeout 90 " VEK_BINARY_DIR "/vekctl call machine_info '{\"workspace\":\"/\"}'"));
    ASSERT_TRUE(WIFEXITED(r.status));
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    auto info = Json::parse(r.out);
    EXPECT_EQ(info["workspace"], "/");
    EXPECT_EQ(find_tool(info, "node"), nullptr);
    EXPECT_EQ(find_tool(info, "npm"), nullptr);
    const Json* git = find_tool(info, "git");
    ASSERT_NE(git, nullptr);
    EXPECT_EQ((*git)["version"], "9.9.9");
    EXPECT_TRUE(vek::test::eventually([] { return vek::test::processes_running({"sleep", "613"}).empty(); },
                                      std::chrono::seconds(10)));
}
