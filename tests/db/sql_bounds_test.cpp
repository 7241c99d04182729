// Bounds on the SQL the page sends: a clock and a cancel on every statement, answers capped
// in rows and bytes, values capped in size, blob answers written without a tree of numbers,
// and callers that wait for a connection without holding a thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/runtime.h"
#include "db_fixture.h"
#include "host/plugins/sql/pool.h"

using namespace vek;
using namespace vek::testing;

namespace {

// The recursion has no stopping condition, and count(*) gives its single row only after the last
// input row, so this query never produces anything. It can end only by the time limit or a cancel.
constexpr const char* kEndlessCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";
// The same recursion without the aggregate hands out rows one by one, so here the row cap can end
// the query.
constexpr const char* kEndlessRows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
// A liveness guard only: a call that has not answered by then never will.
constexpr auto kNoAnswerYet = std::chrono::seconds(120);

// Builds the object that sql_batch takes both as an entry of "statements" and as its closing
// "select"; without values it carries an empty array.
Json stmt(const std::string& query, Json values = Json::array()) { return {{"query", query}, {"values", values}}; }

// Answers of calls made without waiting, collected as they arrive.
class Answers {
public:
    // Makes room for the answer before handing out the callback: slot(3) on an empty collector
    // creates four empty entries. The callback keeps a pointer to this object, so the collector
    // has to outlive every call it was given to.
    ipc::Responder slot(std::size_t index) {
        {
            std::lock_guard lock(mu_);
            if (answers_.size() <= index) answers_.resize(index + 1);
        }
        return [this, index](ipc::Answer a) {
            // Storing and counting happen under one lock, so a waiter that sees the new count also
            // finds the answer in place. The count goes up per answer, whichever slot it lands in.
            std::lock_guard lock(mu_);
            answers_[index] = std::move(a);
            ++arrived_;
            cv_.notify_all();
        };
    }
    // True when `count` answers arrived before the guard ran out.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mu_);
        // The condition is tested before sleeping, so answers that came in earlier are not missed;
        // when the guard runs out, the result is whatever the condition says then.
        return cv_.wait_for(lock, kNoAnswerYet, [&] { return arrived_ >= count; });
    }
    std::size_t arrived() {
        std::lock_guard lock(mu_);
        return arrived_;
    }
    // Returns a copy made under the lock. The slot must already be answered, since an empty entry
    // is dereferenced unchecked; callers therefore first wait for as many answers as they handed
    // out slots.
    ipc::Answer at(std::size_t index) {
        std::lock_guard lock(mu_);
        return *answers_.at(index);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::optional<ipc::Answer>> answers_;
    std::size_t arrived_ = 0;
};

// Linux lists one directory per thread of the process here, so the count includes the calling
// thread.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class SqlBounds : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        load();
        // Looked up after load(), by the URL the calls also name, so that leases taken by a test
        // come out of the pool that serves those calls.
        pool_ = sql::open_databases().find(kUrl);
        ASSERT_TRUE(pool_);
    }

    // Returns without the answer, which goes to the responder; one test thread can thus have many
    // calls in flight.
    void invoke(const std::string& name, Json args, ipc::Responder respond) const {
        surface_->invoke(test::make_call(name, std::move(args)), std::move(respond));
    }

    Json select_args(const std::string& query) const { return {{"db", kUrl}, {"query", query}}; }

    // Every connection of the pool, lent to the test.
    std::vector<sql::PooledConnection> hold_every_connection() const {
        // Tests rely on four leases leaving the pool nothing to lend: with a spare connection,
        // later calls would run and the waiting count would not be reached. Clearing or destroying
        // the vector gives the connections back.
        std::vector<sql::PooledConnection> held;
        for (int i = 0; i < 4; ++i) {
            auto lease = pool_->acquire();
            EXPECT_TRUE(lease) << lease.error();
            if (lease) held.push_back(std::move(*lease));
        }
        return held;
    }

    // Polls every 5 ms and then demands the exact count, so one waiter too many fails as well. The
    // assertion leaves only this helper; the calling test goes on.
    void wait_until_waiting(std::size_t count) const {
        auto give_up = std::chrono::steady_clock::now() + kNoAnswerYet;
        while (pool_->waiting() < count && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(pool_->waiting(), count);
    }

    std::shared_ptr<sql::ConnectionPool> pool_;
};

}  // namespace

// Four endless counts are sent first, one for each connection, so the batch depends on the time
// limit freeing one of them.
TEST_F(SqlBounds, EndlessQueriesOnEveryConnectionAreStoppedAndACheckpointStillLands) {
    Answers endless;
    for (std::size_t i = 0; i < 4; ++i) invoke("plugin:sql|select", select_args(kEndlessCount), endless.slot(i));
    Answers checkpoint;
    invoke("sql_batch",
           {{"db", kUrl},
            {"statements", {stmt("INSERT INTO local_conversations (id, title, created_at, updated_at) "
                                 "VALUES ('c1', 't', 1, 1)")}},
            {"select", stmt("SELECT id FROM local_conversations")}},
           checkpoint.slot(0));
    ASSERT_TRUE(checkpoint.wait_for(1));
    // The closing select runs after the batch's statements and sees the row just inserted.
    EXPECT_EQ(checkpoint.at(0).body(), R"([{"id":"c1"}])");
    ASSERT_TRUE(endless.wait_for(4));
    for (std::size_t i = 0; i < 4; ++i) {
        // The expected text is built from the default limits, so changing the time limit needs no
        // edit here.
        EXPECT_EQ(endless.at(i).body(), sql::statement_timed_out(sql::StatementLimits{}.time_limit)) << i;
    }
}

TEST_F(SqlBounds, ThePageCancelsARunningOrWaitingCallByItsId) {
    Answers running;
    auto args = select_args(kEndlessCount);
    args["cancelId"] = "endless-1";
    invoke("plugin:sql|select", args, running.slot(0));
    auto batch_args = Json{{"db", kUrl}, {"statements", {stmt(kEndlessCount)}}, {"cancelId", "endless-2"}};
    invoke("sql_batch", batch_args, running.slot(1));
    // Nothing waits for the two calls to start, so a cancel may find its call at any stage; the
    // answer has to be the same.
    ok("native_cancel", {{"id", "endless-1"}});
    ok("native_cancel", {{"id", "endless-2"}});
    ASSERT_TRUE(running.wait_for(2));
    EXPECT_EQ(running.at(0).body(), sql::kStatementCancelled);
    EXPECT_EQ(running.at(1).body(), sql::kStatementCancelled);

    // A call still waiting for a connection leaves the queue and never runs.
    auto held = hold_every_connection();
    Answers waiting;
    invoke("sql_batch",
           {{"db", kUrl},
            {"statements", {stmt("INSERT INTO local_conversations (id, title, created_at, updated_at) "
                                 "VALUES ('never', 't', 1, 1)")}},
            {"cancelId", "queued"}},
           waiting.slot(0));
    // The batch must be in the queue before the cancel goes out, otherwise this would not test
    // leaving the queue.
    wait_until_waiting(1);
    ok("native_cancel", {{"id", "queued"}});
    ASSERT_TRUE(waiting.wait_for(1));
    EXPECT_EQ(waiting.at(0).body(), sql::kStatementCancelled);
    // The connections are still held here, so the queue is empty because of the cancel and not
    // because a lease came free.
    EXPECT_EQ(pool_->waiting(), 0u);
    held.clear();
    // With the connections returned, a batch that had merely been delayed could now run; a count
    // of 0 shows its row was not written.
    EXPECT_EQ(ok("plugin:sql|select", select_args("SELECT count(*) AS n FROM local_conversations")),
              Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlBounds, AnswersAndValuesStayWithinTheirCaps) {
    const sql::StatementLimits limits;
    struct Case {
        const char* what;
        std::string query;
        std::string error;
    };
    // Each case aims at one cap. Three blobs of 30,000,000 bytes each pass the value cap but total
    // 90,000,000, so the byte cap answers. hex() doubles its input, turning 40,000,000 bytes into
    // 80,000,000 characters, which the value cap stops. The shift by 20 turns bytes into whole
    // megabytes for the message.
    const Case cases[] = {
        {"rows of an endless query", kEndlessRows,
         "INVALID_ARGUMENT: the query's answer holds more than " + std::to_string(limits.max_rows) +
             " rows; add a LIMIT or read the rows in pages."},
        {"three blobs past the byte cap", "SELECT zeroblob(30000000) AS b FROM (VALUES (1), (2), (3))",
         "INVALID_ARGUMENT: the query's answer is larger than " + std::to_string(limits.max_bytes >> 20) +
             " MB; select fewer or smaller columns, or add a LIMIT."},
        {"a blob past the value cap", "SELECT zeroblob(1e8) AS b",
         "error returned from database: (code: 18) string or blob too big"},
        {"a text past the value cap", "SELECT hex(zeroblob(40000000)) AS t",
         "error returned from database: (code: 18) string or blob too big"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err("plugin:sql|select", select_args(c.query)), c.error) << c.what;
        // The same query as the closing select of an empty batch must fail with the same words.
        EXPECT_EQ(batch_error(Json::array(), stmt(c.query)), c.error) << c.what;
    }
    // The statement that made a value past the cap wrote nothing.
    EXPECT_EQ(batch_error({stmt("INSERT INTO local_conversations (id, title, created_at, updated_at) "
                                "VALUES ('big', zeroblob(1e8), 1, 1)")}),
              "error returned from database: (code: 18) string or blob too big");
}

TEST_F(SqlBounds, BlobAnswersKeepTheirShape) {
    auto answer = call("plugin:sql|select",
                       select_args("SELECT x'00ff10' AS b, zeroblob(0) AS e, x'' AS z, 1.5 AS f, 'a\"' AS t, "
                                   "NULL AS n, 2 AS d, 3 AS d"));
    ASSERT_FALSE(answer.is_error()) << answer.body();
    // Compared as text, so key order and number format count too. Bytes become decimal numbers (ff
    // is 255), both ways of writing an empty blob give [], and of the two columns named d the
    // later value, 3, is kept.
    EXPECT_EQ(answer.body(), R"([{"b":[0,255,16],"d":3,"e":[],"f":1.5,"n":null,"t":"a\"","z":[]}])");
    auto big = call("plugin:sql|select", select_args("SELECT zeroblob(1000) AS b"));
    Json expected = Json::array({Json{{"b", std::vector<int>(1000, 0)}}});
    EXPECT_EQ(big.as_json(), expected);
}

// Runs in a child process because peak memory is kept per process: whatever the test program used
// earlier would otherwise count.
TEST_F(SqlBounds, ABlobAnswerCostsItsTextNotATreeOfNumbers) {
    // 20 MB of blob is about 40 MB of answer text (the whole run stays near 150 MB); a tree of
    // numbers first costs 16 bytes a byte, over 320 MB, in the process that builds it.
    std::string script = R"({"call":"plugin:sql|load","args":{"db":"sqlite:vek-agent.db"}})"
                         "\n"
                         R"({"call":"plugin:sql|select","args":{"db":"sqlite:vek-agent.db","query":"SELECT zeroblob(20000000) AS b"}})"
                         "\n";
    std::string input = root_ + "/script.jsonl";
    std::ofstream(input) << script;
    std::string out = root_ + "/answers.jsonl";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input and output are files rather than pipes, since nobody reads while wait4 blocks and a
    // full pipe would stall the child.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = VEK_BINARY_DIR "/vekctl";
    std::vector<char*> argv = {program.data(), const_cast<char*>("run"), const_cast<char*>("-"), nullptr};
    // Under AddressSanitizer freed blocks wait in a quarantine of 256 MB by default, which would
    // count as resident here; a small one measures what the answer itself costs.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        // The old entry is left out so that the child gets a single ASAN_OPTIONS: "a=1" becomes
        // "a=1:quarantine_size_mb=1".
        if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env_text.emplace_back(*e);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_text.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=1");
    std::vector<char*> envp;
    // The pointers refer into env_text, so they are taken only once it has stopped growing.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // Reaps the child and reports the usage of that child alone.
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto answers = lines([&] {
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_EQ(answers.size(), 2u);
    // Cut to 200 characters, because a failed check would otherwise print a huge answer.
    ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump().substr(0, 200);
    EXPECT_EQ(answers[1]["ok"][0]["b"].size(), 20000000u);
    // Linux reports ru_maxrss in kilobytes, so this is 300 MB: above the expected run, below the
    // cost of a number tree. Parsing the answer happens in the test process and is not counted.
    constexpr long kMaxResidentKb = 300 * 1024;
    EXPECT_LT(usage.ru_maxrss, kMaxResidentKb);
}

TEST_F(SqlBounds, CallsWaitingForAConnectionHoldNoThread) {
    constexpr std::size_t kWaiting = 600;
    auto held = hold_every_connection();
    auto threads_before = thread_count();
    Answers answers;
    for (std::size_t i = 0; i < kWaiting; ++i) {
        // Alternates the two entry points, so both have to queue without a thread: call 0 selects
        // the literal 0, call 1 binds 1 as a parameter.
        if (i % 2 == 0) {
            invoke("plugin:sql|select", select_args("SELECT " + std::to_string(i) + " AS i"), answers.slot(i));
        } else {
            invoke("sql_batch", {{"db", kUrl}, {"statements", Json::array()}, {"select", stmt("SELECT ? AS i", {i})}},
                   answers.slot(i));
        }
    }
    wait_until_waiting(kWaiting);
    // The blocking pool would have grown by a thread per waiting call.
    EXPECT_LT(thread_count(), threads_before + 50);
    // While the leases are held no call may be answered, not even with an error.
    EXPECT_EQ(answers.arrived(), 0u);
    held.clear();
    ASSERT_TRUE(answers.wait_for(kWaiting));
    for (std::size_t i = 0; i < kWaiting; ++i) {
        auto a = answers.at(i);
        ASSERT_FALSE(a.is_error()) << i << ": " << a.body();
        // Every call asked for its own index, so an answer delivered to the wrong caller shows up
        // here.
        EXPECT_EQ(a.as_json()[0]["i"], i) << i;
    }
}
