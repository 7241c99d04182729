// What the language-server suites share: a home directory of their own (with the servers of
// tests/fixtures/lsp installed under lsp-servers and clangd configured for C), a recording
// application handle kept for the process, workspaces in temporary folders, and calls through
// the area's real command table.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_host.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "core/json.h"
#include "support/calls.h"

namespace vek {
// Gives the language-server suites a private HOME, one recording application host and a blocking
// way to call commands by name. The environment must be set up before any command runs, because it
// points HOME at the fixture servers and registers the host. Commands then go through a table
// shared by the suites, and the events they emit collect in the host. Tests tell their own events
// apart by workspace path, since the record is never cleared.
void register_lsp_commands(ipc::CommandTable& table, ipc::PluginRouter& plugins);
}

namespace vek::test {

namespace fs = std::filesystem;

inline std::string fixtures_dir() { return std::string(VEK_SOURCE_DIR) + "/tests/fixtures/lsp"; }
inline std::string fake_server() { return std::string(VEK_SOURCE_DIR) + "/tests/lsp/fixtures/fake_lsp.py"; }
// Only pyright's launcher is looked for; the other npm servers are taken to be installed along
// with it. A dangling link counts as missing because exists follows links.
inline bool npm_servers_installed() { return fs::exists(fixtures_dir() + "/node_modules/.bin/pyright-langserver"); }

class RecordingHost : public AppHost {
public:
    void emit(std::string_view event, const Json& payload) override {
        // The lock lets other threads emit while a test reads the list.
        std::lock_guard lock(mu_);
        events_.push_back({std::string(event), payload});
        cv_.notify_all();
    }
    struct Event {
        std::string name;
        Json payload;
    };
    // The statuses reported for one project root, in order.
    std::vector<std::string> statuses_for(const std::string& root) {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e.name == "lsp-server-status" && e.payload["workspace"] == root) out.push_back(e.payload["status"]);
        return out;
    }
    // Counts the matching statuses since the process began, so times is a running total for the
    // root and not a number of new events. With times at 0 it returns true at once.
    bool wait_for_status(const std::string& root, const std::string& status, std::size_t times,
                         std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // statuses_for locks mu_ itself, so it has to be called before the lock below is
            // taken; the mutex is not recursive.
            auto s = statuses_for(root);
            if (static_cast<std::size_t>(std::count(s.begin(), s.end(), status)) >= times) return true;
            std::unique_lock lock(mu_);
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
        }
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

inline std::shared_ptr<RecordingHost>& recording_host() {
    static auto host = std::make_shared<RecordingHost>();
    return host;
}

inline void write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // server is asked about it. An existing file is replaced, and a failed write is not reported.
    std::ofstream(path, std::ios::binary) << text;
}

// HOME for the whole test program: lsp-servers holds the fixture servers, lsp.json names clangd.
class LspHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/vek-lsp-home-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ::setenv("HOME", home_.c_str(), 1);
        fs::create_directories(home_ + "/.vek-agent/lsp-servers");
        if (npm_servers_installed())
            fs::create_directory_symlink(fixtures_dir() + "/node_modules", home_ + "/.vek-agent/lsp-servers/node_modules");
        write_file(home_ + "/.vek-agent/lsp.json",
                   R"({"clangd": {"command": "clangd", "args": ["--log=error"], "extensions": {".c": "c", ".h": "c"}}})");
        keep_process_app_host(recording_host());
    }
    // remove_all unlinks the node_modules link without following it, so the fixtures themselves
    // stay.
    void TearDown() override { fs::remove_all(home_); }

private:
    std::string home_;
};

// A workspace in a temporary folder (its real path), removed afterwards.
class TempWorkspace {
public:
    TempWorkspace() {
        char tmpl[] = "/tmp/vek-lsp-ws-XXXXXX";
        // Statuses are matched by comparing path strings, so links are resolved here, for instance
        // where /tmp is itself a link.
        path_ = fs::canonical(::mkdtemp(tmpl)).string();
    }
    ~TempWorkspace() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& rel, const std::string& text) const {
        write_file(path_ + "/" + rel, text);
        return path_ + "/" + rel;
    }

private:
    std::string path_;
};

class LspSurface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for each suite built on this fixture, yet they share one table_, so later
        // suites keep the first table and whatever its commands hold.
        if (table_) return;
        table_ = new ipc::CommandTable();
        static ipc::PluginRouter plugins{ipc::Capability{}};
        register_lsp_commands(*table_, plugins);
    }
    ipc::Answer call(const std::string& name, Json args) {
        return table_->call_blocking(make_call(name, std::move(args), recording_host()));
    }
    // A failed call is recorded but does not stop the test: the caller gets a null Json and goes
    // on. ASSERT cannot be used here because the method returns a value.
    Json ok(const std::string& name, Json args) {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.is_error()) << a.body();
        return a.is_error() ? Json() : a.as_json();
    }
    std::string err(const std::string& name, Json args) {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a.is_error()) << a.body();
        return a.body();
    }
    static inline ipc::CommandTable* table_ = nullptr;
};

}  // namespace vek::test
