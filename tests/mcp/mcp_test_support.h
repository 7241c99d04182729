// Shared by the MCP suites: a temporary HOME with a global mcp.json, policies that trust what
// they configure, the fixture servers' paths, and waits on the catalog.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_registry.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_connections.h"
#include "mcp/mcp_policy.h"
#include "mcp/mcp_requests.h"
#include "support/calls.h"
#include "support/scoped_env.h"

namespace vek::mcp::test_support {

namespace fs = std::filesystem;

// The root comes from a build-time macro, so the path doesn't depend on the directory the tests
// are run from.
inline std::string fixtures_dir() { return std::string(VEK_SOURCE_DIR) + "/tests/fixtures/mcp"; }
inline std::string test_server() { return fixtures_dir() + "/test-server.mjs"; }
inline std::string everything() {
    return fixtures_dir() + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}
// The entry script of the reference server stands for the whole npm install; the other packages
// are not looked at.
inline bool fixtures_installed() { return fs::exists(everything()); }

// Each test gets a HOME and a command surface of its own, but the registry and the time limits are
// shared by the process, so TearDown has to put those back.
class McpHome : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns here with dir_ empty and surface_ null. TearDown still runs after it
        // and must cope with both.
        if (!fixtures_installed()) GTEST_SKIP() << "run scripts/install-deps: the MCP test servers are missing";
        char tmpl[] = "/tmp/vek-mcp-home-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable array, not
        // a string literal.
        dir_ = ::mkdtemp(tmpl);
        home_ = std::make_unique<vek::test::ScopedEnv>("HOME", dir_);
        surface_ = make_command_surface();
    }
    // Connections are dropped before the directory they were configured from is deleted, and HOME
    // is restored before that directory goes.
    void TearDown() override {
        mcp_registry_clear_for_test();
        mcp_set_call_limit_for_test(kCallLimitSecs);
        mcp_set_start_limits_for_test(MCP_HANDSHAKE_TIMEOUT_SECS, MCP_LIST_TOOLS_TIMEOUT_SECS);
        home_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Writes the servers to the global file; the policy trusts each of them.
    McpPolicy configure(const Json& servers, const std::string& file = ".vek-agent/mcp.json") {
        fs::path p = fs::path(dir_) / file;
        fs::create_directories(p.parent_path());
        std::string text = Json{{"mcpServers", servers}}.dump();
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before a catalog call reads it.
        std::ofstream(p) << text;
        McpPolicy policy;
        // Fingerprints are taken from the same text that was written, under the source "global". A
        // test that writes a project file has to take its approval from the catalog instead.
        for (const auto& entry : mcp_server_fingerprints(text, "global")) policy.trusted.push_back(entry.fingerprint);
        policy.connect = true;
        return policy;
    }

    static Json node_server(std::vector<std::string> args, Json env = Json::object()) {
        return Json{{"command", "node"}, {"args", args}, {"env", env}};
    }

    // An unset workspace is sent as an explicit null, not left out.
    static Json policy_json(const McpPolicy& p) {
        return Json{{"workspace", p.workspace ? Json(*p.workspace) : Json(nullptr)},
                    {"workspaceRoots", p.workspace_roots},
                    {"trusted", p.trusted},
                    {"disabled", p.disabled},
                    {"connect", p.connect}};
    }

    // Not a plain read: with connect set, asking for the catalog also starts approved servers that
    // have not run yet.
    Json catalog(const McpPolicy& policy) {
        auto answer = surface_->invoke_blocking(vek::test::make_call("mcp_catalog", Json{{"policy", policy_json(policy)}}));
        EXPECT_FALSE(answer.is_error()) << answer.body();
        return Json::parse(answer.body());
    }

    // An unknown name gives a null Json, which settled() hands on to its caller.
    static Json server_of(const Json& cat, const std::string& name) {
        for (const auto& s : cat["servers"]) {
            if (s["name"] == name) return s;
        }
        return Json();
    }

    // Polls the catalog until the server leaves "starting".
    Json settled(const McpPolicy& policy, const std::string& name, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Json s = server_of(catalog(policy), name);
            // On timeout the last entry is returned still "starting", and a missing server comes
            // back null, so callers must check the state themselves.
            if (s.is_null() || s["state"] != "starting" || std::chrono::steady_clock::now() >= end) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Blocks until the call ends. A test that cancels by id therefore does so beforehand or from
    // another thread.
    ipc::Answer call(const McpPolicy& policy, const std::string& server, const std::string& tool, Json args,
                     std::optional<std::string> cancel_id = std::nullopt) {
        Json a{{"policy", policy_json(policy)}, {"server", server}, {"tool", tool}, {"args", args}};
        if (cancel_id) a["cancelId"] = *cancel_id;
        return surface_->invoke_blocking(vek::test::make_call("mcp_call", a));
    }

    Json logs(const std::string& server) {
        auto answer = surface_->invoke_blocking(vek::test::make_call("mcp_logs", Json{{"server", server}}));
        return Json::parse(answer.body());
    }

    void restart(const std::string& server) {
        auto answer = surface_->invoke_blocking(vek::test::make_call("mcp_restart", Json{{"server", server}}));
        // A command with nothing to return answers with the JSON text null, so an error text fails
        // here.
        EXPECT_EQ(answer.body(), "null");
    }

    std::string dir_;
    std::unique_ptr<vek::test::ScopedEnv> home_;
    std::unique_ptr<CommandSurface> surface_;
};

}  // namespace vek::mcp::test_support
