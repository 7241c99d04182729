/*
 * Exercises the command table and the plugin router from registration to answer: which names and
 * modes may be registered, how a call finds its body, where that body runs and how its result or
 * failure becomes an Answer. Tests usually register a small body on a fresh table under a listed
 * name, because other names are refused, and then dispatch a call to it. Where only the answer
 * matters they use call_blocking; where handover, timing or repeated answers matter they pass
 * their own responder. The adapter tests at the end run the same bodies through both the table and
 * the router.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <set>
#include <thread>

#include "core/runtime.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "support/calls.h"

using namespace vek;
using namespace vek::ipc;

// Pins the totals, so adding a command or changing its mode means updating these numbers. A
// repeated name would count once in the set but each time in the sync sum.
TEST(CommandNames, TheSurfaceHas165UniqueNames) {
    std::set<std::string_view> names;
    int sync = 0;
    for (const auto& c : command_infos()) {
        names.insert(c.name);
        sync += c.mode == Mode::Sync;
    }
    EXPECT_EQ(names.size(), 165u);
    EXPECT_EQ(sync, 74);
    for (auto n : {"model_fetch_start", "workspace_read_bytes", "gateway_auth", "get_app_urls", "lsp_install"}) {
        EXPECT_TRUE(names.contains(n)) << n;
    }
}

TEST(CommandTable, RefusesNamesOutsideTheSurfaceAndDuplicates) {
    CommandTable t;
    EXPECT_THROW(t.add("no_such", Mode::Sync, [](const Args&) { return Answer::null(); }), std::logic_error);
    // The name is listed, but as synchronous, so the mode has to agree as well. The next add
    // succeeds, which shows that a refused one does not take the name.
    EXPECT_THROW(t.add("diag_platform", Mode::Async, [](const Args&) { return Answer::null(); }), std::logic_error);
    t.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::null(); });
    EXPECT_THROW(t.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::null(); }), std::logic_error);
}

TEST(CommandTable, ExactNameMatchOnly) {
    CommandTable t;
    t.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::json("ok"); });
    // Wrong case, a trailing space, a missing last letter and an empty name: nothing is trimmed or
    // folded, and the error repeats the name as it came.
    for (const char* name : {"Diag_platform", "diag_platform ", "diag_platfor", ""}) {
        Call c;
        c.name = name;
        EXPECT_EQ(t.call_blocking(c).body(), "Command " + std::string(name) + " not found");
    }
    Call c;
    c.name = "diag_platform";
    EXPECT_EQ(t.call_blocking(c).body(), "\"ok\"");
}

// The surface answers an unknown name itself with the call and responder it handed over.
TEST(CommandTable, AnUnhandledCallStaysWithTheCaller) {
    CommandTable t;
    t.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::json("sync"); });
    t.add("notify_permission", Mode::Async, [](const Args&) { return Answer::json("async"); });
    for (const char* name : {"diag_platform", "notify_permission"}) {
        std::promise<std::string> answered;
        int answers = 0;
        // A promise takes one value and throws on a second, so only the first answer is stored and
        // later ones are merely counted. The count is read before the successful dispatch, while
        // no other thread can be changing it.
        Responder respond = [&](Answer a) {
            if (++answers == 1) answered.set_value(a.body());
        };
        Call c;
        c.name = std::string(name) + "x";
        c.args = {{"id", "kept"}};
        // A false result has to leave both the call and the responder intact, not moved from. The
        // same two objects are then dispatched again under the listed name, which would fail if
        // either had been emptied.
        EXPECT_FALSE(t.try_dispatch(c, respond)) << name;
        EXPECT_EQ(c.name, std::string(name) + "x");
        EXPECT_EQ(c.args["id"], "kept");
        ASSERT_TRUE(respond);
        EXPECT_EQ(answers, 0);
        c.name = name;
        EXPECT_TRUE(t.try_dispatch(c, respond)) << name;
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        EXPECT_EQ(future.get(), std::string(name) == "diag_platform" ? "\"sync\"" : "\"async\"");
    }
}

TEST(CommandTable, SyncBodyDoesNotRunAfterAnArgumentError) {
    CommandTable t;
    bool ran = false;
    // The arguments are decoded by the body itself, so the flag is set only after both reads
    // succeed. The string "80" is not converted to a number; the second read throws and the rest
    // of the body is skipped.
    t.add("pty_resize", Mode::Sync, [&](const Args& a) {
        a.str("runId");
        a.get<std::uint16_t>("cols");
        ran = true;
        return Answer::null();
    });
    Call c;
    c.name = "pty_resize";
    c.args = {{"runId", "x"}, {"cols", "80"}};
    EXPECT_EQ(t.call_blocking(c).body(), "invalid args `cols` for command `pty_resize`: invalid type: string \"80\", expected u16");
    EXPECT_FALSE(ran);
}

TEST(CommandTable, AsyncCommandsRunOffTheCallingThreadAndAnswerOnce) {
    CommandTable t;
    auto caller = std::this_thread::get_id();
    t.add("workspace_file_size", Mode::Async, [caller](const Args& a) {
        EXPECT_NE(std::this_thread::get_id(), caller);
        return Answer::json(a.str("path"));
    });
    // Without a path, a.str throws inside the async body. The error still has to come back as the
    // answer, with the same wording a synchronous command would give.
    Call bad;
    bad.name = "workspace_file_size";
    Call good = bad;
    good.args = {{"path", "/p"}};
    EXPECT_EQ(t.call_blocking(bad).body(),
              "invalid args `path` for command `workspace_file_size`: command workspace_file_size missing required key path");
    EXPECT_EQ(t.call_blocking(good).body(), "\"/p\"");
}

TEST(Answer, RawBytesPassAsTheyAreAndTextThatIsNotUtf8IsReplaced) {
    auto bytes = Answer::bytes({0, 1, 255});
    EXPECT_EQ(bytes.kind(), Answer::Kind::Bytes);
    // The length is given explicitly because the first byte is NUL, which would otherwise end the
    // literal at once.
    EXPECT_EQ(bytes.body(), std::string("\x00\x01\xff", 3));
    // The window and vekctl both send what the events send: U+FFFD for each bad byte.
    auto text = Answer::json(Json{{"title", "a\xff\xfe" "b"}});
    ASSERT_FALSE(text.is_error()) << text.body();
    // Two bad bytes give two replacement characters, each EF BF BD in UTF-8. The literals are
    // split before the b because it is a hex digit and would be read as part of the escape.
    EXPECT_EQ(text.body(), "{\"title\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}");
    // The record keeps insertion order, so z stays ahead of a in the output. The lone C3 opens a
    // two-byte sequence that never continues and becomes one replacement character.
    OrderedJson record;
    record["z"] = "\xc3";
    record["a"] = 1;
    auto ordered = Answer::ordered(record);
    ASSERT_FALSE(ordered.is_error()) << ordered.body();
    EXPECT_EQ(ordered.body(), "{\"z\":\"\xEF\xBF\xBD\",\"a\":1}");
}

TEST(Answer, BodyThatThrowsBecomesAnErrorNotACrash) {
    CommandTable t;
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    t.add("diag_platform", Mode::Sync, [](const Args&) -> Answer { throw std::runtime_error("bad"); });
    Call c;
    c.name = "diag_platform";
    EXPECT_TRUE(t.call_blocking(c).is_error());
}

TEST(CommandTable, DeferredBodyAnswersLaterFromAnotherThreadExactlyOnce) {
    CommandTable t;
    std::thread later;
    t.add_deferred("model_fetch_read", Mode::Async, [&](const Args& a, Responder respond) {
        std::string id = a.str("id");
        later = std::thread([id, respond] {
            respond(Answer::json(id));
            respond(Answer::json("second"));  // a second answer is dropped
        });
    });
    std::vector<std::string> answers;
    std::mutex mu;
    Call c;
    c.name = "model_fetch_read";
    c.args = {{"id", "r1"}};
    ASSERT_TRUE(t.dispatch(c, [&](Answer a) {
        std::lock_guard lock(mu);
        answers.push_back(a.body());
    }));
    // Joining right after dispatch relies on the deferred body having run by then, since that body
    // is what assigns the thread. After the join both responses have been made, so the vector can
    // be read without the lock.
    later.join();
    EXPECT_EQ(answers, std::vector<std::string>{"\"r1\""});
}

TEST(CommandTable, DeferredBodyThatFailsBeforeAnsweringIsAnsweredWithTheFailure) {
    CommandTable t;
    // The body never uses its responder, so both answers below come from the adapter. A missing id
    // keeps the argument error text, while another exception is wrapped with the command's name.
    t.add_deferred("model_fetch_read", Mode::Async, [](const Args& a, Responder) {
        if (a.str("id") == "boom") throw std::runtime_error("broken");
    });
    EXPECT_THROW(t.add_deferred("model_fetch_read", Mode::Sync, [](const Args&, Responder) {}), std::logic_error);
    Call missing;
    missing.name = "model_fetch_read";
    EXPECT_EQ(t.call_blocking(missing).body(), "invalid args `id` for command `model_fetch_read`: command model_fetch_read missing required key id");
    Call boom;
    boom.name = "model_fetch_read";
    boom.args = {{"id", "boom"}};
    EXPECT_EQ(t.call_blocking(boom).body(), "command model_fetch_read failed: broken");
}

namespace {

using namespace std::chrono_literals;

// Where a test body runs: each adapter shape a command or plugin command can have.
enum class Shape { Sync, Async, Blocking, Deferred, DeferredOnPool, PluginSync, PluginAsync, PluginBlocking };

// The name serves for both registration and the call, so it must be listed with the mode its shape
// registers. For plugin shapes it must also match the plugin and command passed to the router in
// answer_of.
struct ShapeCase {
    Shape shape;
    const char* name;
    const char* prefix;  // of the error text the adapter answers
};

// The pool case has a different prefix because its failure happens inside the task given to
// answer_on_pool, which receives no command name.
const ShapeCase kShapes[] = {
    {Shape::Sync, "diag_platform", "command diag_platform failed: "},
    {Shape::Async, "workspace_file_size", "command workspace_file_size failed: "},
    {Shape::Blocking, "run_shell", "command run_shell failed: "},
    {Shape::Deferred, "model_fetch_read", "command model_fetch_read failed: "},
    {Shape::DeferredOnPool, "secret_set", "background task failed: "},
    {Shape::PluginSync, "plugin:store|get", "command plugin:store|get failed: "},
    {Shape::PluginAsync, "plugin:sql|load", "command plugin:sql|load failed: "},
    {Shape::PluginBlocking, "plugin:sql|execute", "command plugin:sql|execute failed: "},
};

struct ThrowCase {
    const char* what;
    std::function<void()> raise;
    const char* cause;  // as the answer names it
};

// Only a std::exception has its message repeated. A thrown int or string, even one holding text,
// is reported as an unknown failure.
const ThrowCase kThrows[] = {
    {"std::exception", [] { throw std::runtime_error("broken"); }, "broken"},
    {"int", [] { throw 42; }, "unknown failure"},
    {"std::string", [] { throw std::string("text"); }, "unknown failure"},
};

// Gives "main" one grant per full plugin command name, the same form that calls use.
Capability grant_main(std::initializer_list<const char*> keys) {
    Capability cap;
    for (const char* key : keys) cap.grants[key] = {Grant{{"main"}, std::nullopt}};
    return cap;
}

// Dispatches through the shape's adapter and waits a bounded time for its one answer.
// Empty: no answer came (or the failure escaped the adapter, described in *escaped).
std::optional<std::string> answer_of(const ShapeCase& c, const std::function<void()>& raise, std::string* escaped) {
    CommandTable table;
    PluginRouter router(grant_main({"plugin:store|get", "plugin:sql|load", "plugin:sql|execute"}));
    // Copies the raise function, because a body still running on a pool thread may outlast this
    // function when the wait below gives up. The return only satisfies the Answer type.
    auto body = [raise](const Args&) -> Answer {
        raise();
        return Answer::null();
    };
    switch (c.shape) {
        case Shape::Sync: table.add(c.name, Mode::Sync, body); break;
        case Shape::Async: table.add(c.name, Mode::Async, body); break;
        case Shape::Blocking: table.add_blocking(c.name, body); break;
        case Shape::Deferred:
            table.add_deferred(c.name, Mode::Async, [raise](const Args&, Responder) { raise(); });
            break;
        case Shape::DeferredOnPool:
            table.add_deferred(c.name, Mode::Sync, [raise](const Args&, Responder respond) {
                answer_on_pool(std::move(respond), [raise]() -> Answer {
                    raise();
                    return Answer::null();
                });
            });
            break;
        case Shape::PluginSync: router.add("store", "get", Mode::Sync, body); break;
        case Shape::PluginAsync: router.add("sql", "load", Mode::Async, body); break;
        case Shape::PluginBlocking: router.add_blocking("sql", "execute", body); break;
    }
    // Shared with the responder for the same reason: an answer that arrives after the time limit
    // still finds a live promise.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    Responder respond = [promise](Answer a) { promise->set_value(a.body()); };
    Call call;
    call.name = c.name;
    // Catches what is thrown on this thread during dispatch, so an escaped failure is reported for
    // its own shape and throw and does not end the whole test.
    try {
        if (PluginRouter::is_plugin_call(c.name)) {
            router.dispatch(call, respond);
        } else {
            table.dispatch(call, respond);
        }
    } catch (...) {
        *escaped = "the failure escaped the adapter";
        return std::nullopt;
    }
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace

// Runs 8 shapes against 3 kinds of throw, 24 pairs in all. A pair without an answer is recorded
// and skipped, so the others still run. For example, secret_set throwing 42 must answer
// "background task failed: unknown failure".
TEST(Adapters, EveryShapeAnswersABodyThatThrowsAnything) {
    for (const auto& shape : kShapes) {
        for (const auto& t : kThrows) {
            std::string escaped;
            auto answer = answer_of(shape, t.raise, &escaped);
            if (!answer) {
                ADD_FAILURE() << shape.name << " throwing " << t.what << ": " << (escaped.empty() ? "no answer" : escaped);
                continue;
            }
            EXPECT_EQ(*answer, std::string(shape.prefix) + t.cause) << shape.name << " throwing " << t.what;
        }
    }
}

TEST(Adapters, BlockingBodiesRunOnTheBlockingPoolAndWaitInline) {
    CommandTable table;
    PluginRouter router(grant_main({"plugin:sql|select"}));
    auto body = [](const Args&) -> Answer {
        auto outer = std::this_thread::get_id();
        // Called from a blocking-pool thread, this has to run the inner function on that same
        // thread. If it queued the work and waited, a pool full of such bodies would have no
        // worker left to finish them.
        auto inner = run_blocking([] { return std::this_thread::get_id(); });
        return Answer::json(Json{{"onBlockingPool", blocking_pool().owns_current_thread()},
                                 {"waitedInline", inner && *inner == outer}});
    };
    table.add_blocking("sql_batch", body);
    router.add_blocking("sql", "select", body);
    EXPECT_THROW(table.add_blocking("diag_platform", body), std::logic_error);  // listed as synchronous
    Call call;
    call.name = "sql_batch";
    EXPECT_EQ(table.call_blocking(call).body(), R"({"onBlockingPool":true,"waitedInline":true})");
    call.name = "plugin:sql|select";
    EXPECT_EQ(test::dispatch(router, call).body(), R"({"onBlockingPool":true,"waitedInline":true})");
}
