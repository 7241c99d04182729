// The early start of the application's primary instance: it runs once the display is open and
// before GTK's own start-up, and a second launch that hands over to the first never runs it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "host/early_start_application.h"

namespace vek::host {
namespace {

constexpr const char* kChildEnv = "VEK_EARLY_START_SECOND_INSTANCE";
constexpr guint kChildLimitMs = 30000;

using AppPtr = GPtr<GtkApplication>;

std::string unique_id() { return "org.vek.test.EarlyStart" + std::to_string(::getpid()); }

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
bool have_display() { return std::getenv("DISPLAY") != nullptr; }

struct Trace {
    std::vector<std::string> steps;
    bool display_open_at_early_start = false;
};

AppPtr traced_app(const std::string& id, Trace& trace) {
    AppPtr app(new_early_start_application(id.c_str(), G_APPLICATION_DEFAULT_FLAGS, [&trace] {
        trace.display_open_at_early_start = gdk_display_get_default() != nullptr;
        trace.steps.push_back("early");
    }));
    g_signal_connect(app.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer t) {
                         static_cast<Trace*>(t)->steps.push_back("startup");
                     }),
                     &trace);
    g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer t) {
                         static_cast<Trace*>(t)->steps.push_back("activate");
                     }),
                     &trace);
    return app;
}

TEST(EarlyStartApplication, PrimaryRunsItOnceWithTheDisplayOpenBeforeStartUp) {
    if (std::getenv(kChildEnv)) GTEST_SKIP() << "runs in the parent only";
    if (!have_session_bus()) GTEST_SKIP() << "no session bus; run under dbus-run-session";
    if (!have_display()) GTEST_SKIP() << "no display; run under xvfb-run";
    Trace trace;
    AppPtr app = traced_app(unique_id(), trace);
    g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GApplication* a, gpointer) { g_application_quit(a); }), nullptr);
    ASSERT_EQ(g_application_run(G_APPLICATION(app.get()), 0, nullptr), 0);
    EXPECT_TRUE(trace.display_open_at_early_start);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"early", "startup", "activate"}));
}

// A second launch of the same application, run as a child process of the test below.
TEST(EarlyStartApplication, SecondInstanceSide) {
    const char* id = std::getenv(kChildEnv);
    if (!id) GTEST_SKIP() << "runs as the second instance only";
    Trace trace;
    AppPtr app = traced_app(id, trace);
    // It ends at once, having handed over (the first instance sees the activation).
    EXPECT_EQ(g_application_run(G_APPLICATION(app.get()), 0, nullptr), 0);
    EXPECT_TRUE(trace.steps.empty()) << "the second instance ran " << trace.steps.front();
}

TEST(EarlyStartApplication, SecondLaunchHandsOverWithoutRunningIt) {
    if (std::getenv(kChildEnv)) GTEST_SKIP() << "runs in the parent only";
    if (!have_session_bus()) GTEST_SKIP() << "no session bus; run under dbus-run-session";
    if (!have_display()) GTEST_SKIP() << "no display; run under xvfb-run";
    const std::string id = unique_id() + "Second";
    Trace trace;
    AppPtr app = traced_app(id, trace);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, nullptr));
    ASSERT_FALSE(g_application_get_is_remote(G_APPLICATION(app.get())));
    ASSERT_EQ(trace.steps, (std::vector<std::string>{"early", "startup"}));

    // The first instance keeps its main loop going while the second one starts and hands over.
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    ASSERT_NE(exe, nullptr);
    std::string self = exe;
    g_free(exe);
    gchar** envp = g_environ_setenv(g_get_environ(), kChildEnv, id.c_str(), TRUE);
    const gchar* argv[] = {self.c_str(), "--gtest_filter=EarlyStartApplication.SecondInstanceSide", nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, &error))
        << (error ? error->message : "");
    g_strfreev(envp);
    struct Child {
        bool done = false;
        int status = -1;
    } child;
    g_child_watch_add(pid, +[](GPid p, gint status, gpointer c) {
        static_cast<Child*>(c)->done = true;
        static_cast<Child*>(c)->status = status;
        g_spawn_close_pid(p);
    }, &child);
    bool timed_out = false;
    guint limit = g_timeout_add(kChildLimitMs, +[](gpointer t) {
        *static_cast<bool*>(t) = true;
        return G_SOURCE_REMOVE;
    }, &timed_out);
    while (!child.done && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(limit);
    ASSERT_TRUE(child.done) << "the second instance did not end";
    EXPECT_TRUE(g_spawn_check_wait_status(child.status, nullptr)) << "the second instance's checks failed";
    // Its launch reached the first instance as an activation; the early start did not run again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"early", "startup", "activate"}));
}

}  // namespace
}  // namespace vek::host
