// A flood of slow commands through the real command surface: hundreds of run_shell calls
// waiting on child processes must leave reads, sql_batch, plain async work and cancels
// answering at once, and every slow call still answers afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/command_registry.h"
#include "core/json.h"
#include "db/schema.h"
#include "host/plugins/sql/databases.h"
#include "support/calls.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace std::chrono_literals;

namespace {

// More slow calls than the async pool has workers (256).
constexpr int kSlowCalls = 300;
// Each slow call waits until the test opens its gate (a file appearing), so none ends before
// the test lets them, however long a loaded machine takes to start all of them; a test killed
// on the way (a time limit) leaves no loop behind, since each also ends with the test process.
std::string slow_command(const std::string& gate) {
    return "until [ -e '" + gate + "' ] || ! kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do sleep 3; done";
}
// Past every bound below, so each slow call ends with its command.
constexpr std::uint64_t kSlowTimeoutMs = 400'000;
// Generous: a stalled pool makes these wait for the slow calls (seconds), a free one answers
// in milliseconds.
constexpr auto kPrompt = 5s;
// A stalled pool starts the last call only after a first one has ended, so the proof is that the
// last call runs while none has answered yet (none can before the gate opens); the bound only
// ends a test that hangs.
constexpr auto kAllStarted = 190s;
constexpr auto kSlowCallsDone = 200s;
// A cancelled run answers once its process group has ended, which a machine busy with the other
// slow runs can take seconds to schedule; the bound only tells "late" from "never".
constexpr auto kCancelledAnswers = 60s;

// Answers of calls in flight, counted as they arrive from pool threads.
struct Pending {
    std::mutex mu;
    std::vector<ipc::Answer> answers;
    std::atomic<int> count{0};
};

// Held by the responder, so answers arriving after a failed test still land somewhere.
ipc::Responder collect_into(std::shared_ptr<Pending> pending) {
    return [pending](ipc::Answer a) {
        std::lock_guard lock(pending->mu);
        pending->answers.push_back(std::move(a));
        ++pending->count;
    };
}

// Dispatches one call and waits at most `bound` for its answer.
std::optional<ipc::Answer> answer_within(const CommandSurface& surface, ipc::Call call, std::chrono::seconds bound) {
    auto promise = std::make_shared<std::promise<ipc::Answer>>();
    auto future = promise->get_future();
    surface.invoke(std::move(call), [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
    if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// Cancels every slow run when the test ends early, so no run outlives the test's state.
struct CancelFloodOnExit {
    const CommandSurface& surface;
    std::shared_ptr<Pending> slow;
    bool finished = false;
    ~CancelFloodOnExit() {
        if (finished) return;
        for (int i = 0; i < kSlowCalls; ++i) {
            surface.invoke_blocking(test::make_call("shell_cancel", {{"runId", "flood-" + std::to_string(i)}}));
        }
        auto until = std::chrono::steady_clock::now() + kSlowCallsDone;
        while (slow->count.load() < kSlowCalls - 1 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
        }
    }
};

}  // namespace

TEST(BlockingFlood, SlowRunsLeaveQuickCommandsAndCancelsPrompt) {
    std::string root = (std::filesystem::temp_directory_path() / "vek-flood-XXXXXX").string();
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    test::ScopedEnv home("HOME", root);
    test::ScopedEnv config("XDG_CONFIG_HOME", root + "/config");
    test::ScopedEnv no_pty("VEK_AGENT_NO_PTY", "1");
    test::ScopedEnv shell("SHELL", "/bin/bash");
    std::ofstream(root + "/note.txt") << "hello";
    auto surface = make_command_surface();
    const std::string db(db::kDatabaseUrl);
    ASSERT_FALSE(surface->invoke_blocking(test::make_call("plugin:sql|load", {{"db", db}})).is_error());

    const std::string gate = root + "/gate";
    auto slow = std::make_shared<Pending>();
    CancelFloodOnExit cancel_on_exit{*surface, slow};
    auto last = std::make_shared<std::promise<ipc::Answer>>();
    auto last_answer = last->get_future();
    const std::string last_id = "flood-" + std::to_string(kSlowCalls - 1);
    for (int i = 0; i < kSlowCalls; ++i) {
        Json args = {{"runId", "flood-" + std::to_string(i)},
                     {"command", slow_command(gate)},
                     {"workspace", root},
                     {"approvedRisk", "critical"},
                     {"timeoutMs", kSlowTimeoutMs}};
        ipc::Responder respond = collect_into(slow);
        if (i == kSlowCalls - 1) respond = [last](ipc::Answer a) { last->set_value(std::move(a)); };
        surface->invoke(test::make_call("run_shell", std::move(args)), std::move(respond));
    }

    struct Quick {
        const char* name;
        Json args;
        const char* expected;  // the answer's body
    };
    const Quick quick[] = {
        {"workspace_read_text", {{"path", root + "/note.txt"}, {"maxBytes", 100}}, nullptr},
        {"sql_batch", {{"db", db}, {"statements", Json::array()}, {"select", {{"query", "SELECT 7 AS n"}}}}, "[{\"n\":7}]"},
        {"native_cancel", {{"id", "flood-cancel"}}, "null"},
        {"platform_capabilities", Json::object(), nullptr},
    };
    for (const auto& q : quick) {
        auto answer = answer_within(*surface, test::make_call(q.name, q.args), kPrompt);
        ASSERT_TRUE(answer) << q.name << " waited behind the slow calls";
        EXPECT_FALSE(answer->is_error()) << q.name << ": " << answer->body();
        if (q.expected) EXPECT_EQ(answer->body(), q.expected) << q.name;
    }

    // The last slow call is running too, so cancelling it ends it at once.
    bool cancelled = false;
    auto start_until = std::chrono::steady_clock::now() + kAllStarted;
    while (!cancelled && slow->count.load() == 0 && std::chrono::steady_clock::now() < start_until) {
        auto answer = answer_within(*surface, test::make_call("shell_cancel", {{"runId", last_id}}), kPrompt);
        ASSERT_TRUE(answer) << "shell_cancel waited behind the slow calls";
        cancelled = answer->body() == "true";
        if (!cancelled) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(cancelled) << last_id << (slow->count.load() > 0 ? " started only after earlier calls ended" : " never started");
    ASSERT_EQ(last_answer.wait_for(kCancelledAnswers), std::future_status::ready) << "the cancelled run did not answer";
    auto cancelled_answer = last_answer.get();
    EXPECT_FALSE(cancelled_answer.is_error()) << cancelled_answer.body();
    EXPECT_NE(cancelled_answer.as_json()["exitCode"], 0) << cancelled_answer.body();

    // The others answer once their command ends at the gate.
    std::ofstream(gate) << "open";
    auto until = std::chrono::steady_clock::now() + kSlowCallsDone;
    while (slow->count.load() < kSlowCalls - 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(slow->count.load(), kSlowCalls - 1);
    cancel_on_exit.finished = true;
    std::lock_guard lock(slow->mu);
    for (const auto& a : slow->answers) {
        EXPECT_FALSE(a.is_error()) << a.body();
        EXPECT_EQ(a.as_json()["exitCode"], 0) << a.body();
    }
    sql::open_databases().close_all();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
