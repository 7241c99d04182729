/*
 * These tests cover cancelling work by a string id. Registering an id yields a registration that
 * holds a shared token; native_cancel reaches that token through the id, from any thread, and
 * running code asks cancel_requested while with_cancel_token has made the token current. The
 * registry is shared by the whole process, so the tests use different ids.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/cancel.h"

using namespace vek;
using namespace std::chrono_literals;

TEST(CancelRegistry, CancelBeforeRegistrationWins) {
    // A cancel for an id nobody has registered yet is remembered, so the later registration starts
    // out cancelled.
    native_cancel("early");
    auto reg = cancel_register("early");
    EXPECT_TRUE(reg.token()->cancelled());
}

TEST(CancelRegistry, RegisterThenCancelReachesTheBody) {
    auto reg = cancel_register("later");
    EXPECT_FALSE(reg.token()->cancelled());
    std::thread t([] { native_cancel("later"); });
    EXPECT_TRUE(reg.token()->wait_for(5s));
    t.join();
    with_cancel_token(reg.token(), [] { EXPECT_TRUE(cancel_requested()); });
    // The token is current only inside with_cancel_token; outside it this thread has nothing to be
    // cancelled by.
    EXPECT_FALSE(cancel_requested());
}

TEST(CancelRegistry, ReleaseRemovesTheEntry) {
    {
        // The entry lives as long as the registration, so leaving the block removes it.
        auto reg = cancel_register("released");
        EXPECT_TRUE(cancel_registry_contains("released"));
    }
    EXPECT_FALSE(cancel_registry_contains("released"));
}

TEST(CancelRegistry, WithoutIdNeverCancelled) {
    auto reg = cancel_register(std::nullopt);
    // An empty id must not match a registration made without one.
    native_cancel("");
    with_cancel_token(reg.token(), [] { EXPECT_FALSE(cancel_requested()); });
}

TEST(CancelRegistry, PurgeKeepsExactlySixtySeconds) {
    auto now = CancelToken::Clock::now();
    // Age counts from the time given to the constructor, not from the cancel call. Exactly 60 s is
    // kept, and one nanosecond more is purged.
    auto exact = std::make_shared<CancelToken>(now - 60s);
    auto older = std::make_shared<CancelToken>(now - 60s - 1ns);
    auto live = std::make_shared<CancelToken>(now - 600s);
    exact->cancel();
    older->cancel();
    cancel_registry_insert_for_test("exact", exact);
    cancel_registry_insert_for_test("older", older);
    cancel_registry_insert_for_test("live", live);
    cancel_registry_purge_at(now);
    EXPECT_TRUE(cancel_registry_contains("exact"));
    EXPECT_FALSE(cancel_registry_contains("older"));
    EXPECT_TRUE(cancel_registry_contains("live"));  // never cancelled: never purged
}

TEST(CancelToken, CallbackRunsOnceEvenWhenAlreadyCancelled) {
    auto token = cancel_token_new();
    int calls = 0;
    token->on_cancel([&] { ++calls; });
    token->cancel();
    token->cancel();
    // A callback added after the cancel runs at once. The second cancel did not repeat the first
    // callback, so the total is 1 + 1 = 2.
    token->on_cancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}
