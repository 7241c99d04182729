// The GTK desktop's hop to the main thread, without a display: requests from other threads
// wait for the main loop and get its answer; requests on the loop's own thread run at once.
#include <gtest/gtest.h>

#include <glib.h>

#include <future>
#include <thread>

#include "host/gtk_desktop.h"

namespace vek::host {
namespace {

// A desktop with no views: every label is unknown, so no widget is touched.
struct Recorded {
    std::vector<std::thread::id> lookups;
};

std::shared_ptr<GtkDesktop> desktop_without_views(Recorded& seen) {
    return std::make_shared<GtkDesktop>([&seen](const std::string&) -> WebKitWebView* {
        seen.lookups.push_back(std::this_thread::get_id());
        return nullptr;
    });
}

// Runs the default main loop on this thread until `done` is ready.
template <class T>
T run_loop_until(std::future<T>& done) {
    GMainContext* context = g_main_context_default();
    g_main_context_acquire(context);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    g_main_context_release(context);
    return done.get();
}

TEST(GtkDesktop, RequestsFromOtherThreadsRunOnTheLoopThread) {
    Recorded seen;
    auto desktop = desktop_without_views(seen);
    auto answer = std::async(std::launch::async, [&] {
        auto r = desktop->window_action("settings", plugins::WindowAction::Minimize);
        return r.ok() ? std::string("ok") : r.error();
    });
    EXPECT_EQ(run_loop_until(answer), "NOT_FOUND: window \"settings\" not found");
    ASSERT_EQ(seen.lookups.size(), 1u);
    EXPECT_EQ(seen.lookups[0], std::this_thread::get_id());
}

TEST(GtkDesktop, RequestsOnTheLoopThreadRunInline) {
    Recorded seen;
    auto desktop = desktop_without_views(seen);
    std::promise<std::string> result;
    auto done = result.get_future();
    struct Ctx {
        GtkDesktop* desktop;
        std::promise<std::string>* result;
    } ctx{desktop.get(), &result};
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* c = static_cast<Ctx*>(data);
            auto r = c->desktop->set_webview_zoom("preview", 1.5);
            c->result->set_value(r.ok() ? "ok" : r.error());
            return G_SOURCE_REMOVE;
        },
        &ctx);
    EXPECT_EQ(run_loop_until(done), "NOT_FOUND: webview \"preview\" not found");
    EXPECT_EQ(seen.lookups, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST(GtkDesktop, ADetachedDesktopAnswersThatTheWindowIsGone) {
    Recorded seen;
    auto desktop = desktop_without_views(seen);
    desktop->detach();
    auto answer = std::async(std::launch::async, [&] {
        auto r = desktop->window_is_maximized("main");
        return r.ok() ? std::string("ok") : r.error();
    });
    EXPECT_EQ(run_loop_until(answer), "UNAVAILABLE: the application window is gone; the application is closing");
    EXPECT_TRUE(seen.lookups.empty());
}

}  // namespace
}  // namespace vek::host
