#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <set>
#include <thread>

#include "ipc/command_table.h"

using namespace vek;
using namespace vek::ipc;

TEST(CommandNames, TheSurfaceHas165UniqueNames) {
    std::set<std::string_view> names;
    int sync = 0;
    for (const auto& c : command_infos()) {
        names.insert(c.name);
        sync += c.mode == Mode::Sync;
    }
    EXPECT_EQ(names.size(), 165u);
    EXPECT_EQ(sync, 76);
    for (auto n : {"model_fetch_start", "workspace_read_bytes", "gateway_auth", "get_app_urls", "lsp_install"}) {
        EXPECT_TRUE(names.contains(n)) << n;
    }
}

TEST(CommandTable, RefusesNamesOutsideTheSurfaceAndDuplicates) {
    CommandTable t;
    EXPECT_THROW(t.add("no_such", Mode::Sync, [](const Args&) { return Answer::null(); }), std::logic_error);
    EXPECT_THROW(t.add("diag_platform", Mode::Async, [](const Args&) { return Answer::null(); }), std::logic_error);
    t.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::null(); });
    EXPECT_THROW(t.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::null(); }), std::logic_error);
}

TEST(CommandTable, ExactNameMatchOnly) {
    CommandTable t;
    t.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::json("ok"); });
    for (const char* name : {"Diag_platform", "diag_platform ", "diag_platfor", ""}) {
        Call c;
        c.name = name;
        EXPECT_EQ(t.call_blocking(c).body(), "Command " + std::string(name) + " not found");
    }
    Call c;
    c.name = "diag_platform";
    EXPECT_EQ(t.call_blocking(c).body(), "\"ok\"");
}

TEST(CommandTable, SyncBodyDoesNotRunAfterAnArgumentError) {
    CommandTable t;
    bool ran = false;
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
    Call bad;
    bad.name = "workspace_file_size";
    Call good = bad;
    good.args = {{"path", "/p"}};
    EXPECT_EQ(t.call_blocking(bad).body(),
              "invalid args `path` for command `workspace_file_size`: command workspace_file_size missing required key path");
    EXPECT_EQ(t.call_blocking(good).body(), "\"/p\"");
}

TEST(Answer, RawBytesAndSerialisationFailure) {
    auto bytes = Answer::bytes({0, 1, 255});
    EXPECT_EQ(bytes.kind(), Answer::Kind::Bytes);
    EXPECT_EQ(bytes.body(), std::string("\x00\x01\xff", 3));
    auto invalid = Answer::json(Json("\xff"));
    EXPECT_TRUE(invalid.is_error());
}

TEST(Answer, BodyThatThrowsBecomesAnErrorNotACrash) {
    CommandTable t;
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
    later.join();
    EXPECT_EQ(answers, std::vector<std::string>{"\"r1\""});
}

TEST(CommandTable, DeferredBodyThatFailsBeforeAnsweringIsAnsweredWithTheFailure) {
    CommandTable t;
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
