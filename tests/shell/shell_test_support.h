// Helpers of the shell tests: a temporary folder removed at the end, scoped environment
// variables, and an application handle that records emitted events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <csignal>
#include <sys/types.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_host.h"
#include "support/scoped_env.h"

namespace vek::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vek-shell-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content, bool executable = false) const {
        auto p = file(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        if (executable) std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p;
    }

private:
    std::string path_;
};

struct RecordedEvent {
    std::string name;
    Json payload;
};

class RecordingHost : public AppHost {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(event), payload});
        cv_.notify_all();
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Waits until pred holds over the events so far.
    bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
};

// Polls cond every 10 ms until it holds or the timeout passes.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Ids of live (not zombie) processes whose command line is exactly these words.
inline std::vector<pid_t> processes_running(const std::vector<std::string>& words) {
    std::string wanted;
    for (const auto& w : words) wanted += w + '\0';
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd, stat;
        try {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            cmd.assign(std::istreambuf_iterator<char>(in), {});
            std::ifstream st(e.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(st), {});
        } catch (const std::exception&) {
            continue;  // the process ended while it was being read
        }
        if (cmd == wanted && stat.find(") Z ") == std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace vek::test
