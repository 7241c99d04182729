// Desktop automation in a process whose own GTK exposes itself on the same accessibility bus
// connection (as the application's window does): reads of another window stay fast and correct
// while the toolkit's loop runs on the main thread.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "gui/gui_environment.h"
#include "app/command_registry.h"
#include "gui/snapshot.h"
#include "support/calls.h"

// The calls of this GTK process go to the desktop helper (vekctl run) like the window's do.
namespace vek::gui {
namespace {

TEST(GuiBridge, ASnapshotWhileTheToolkitRunsItsLoop) {
    if (!test::desktop_available()) GTEST_SKIP() << "needs a display and a session bus";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(own);
    test::TargetWindow w("vekguibridge");
    auto started = std::chrono::steady_clock::now();
    auto surface = make_command_surface();
    auto result = std::async(std::launch::async, [&] {
        auto out = surface->invoke_blocking(test::make_call("gui_snapshot", {{"args", {{"pid", w.pid()}}}}));
        g_main_context_wakeup(nullptr);
        return out;
    });
    // The toolkit's loop sleeps in poll on the shared connection, as a window's main thread does.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, TRUE);
    }
    auto answer = result.get();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(answer.is_error()) << answer.body();
    auto out = answer.as_json();
    std::string text = out["text"];
    EXPECT_NE(text.find("button \"Increment\""), std::string::npos) << text << "\n" << ms << " ms";
    EXPECT_EQ(out["element_cap"], false) << ms << " ms";
    // The refs live in the helper: acting on one goes there too.
    auto pos = text.find("button \"Increment\" #");
    std::string ref = text.substr(pos + 20, text.find(' ', pos + 20) - pos - 20);
    auto press = std::async(std::launch::async, [&] {
        auto out = surface->invoke_blocking(test::make_call("gui_act", {{"args", {{"ref", ref}, {"action", "press"}}}}));
        g_main_context_wakeup(nullptr);
        return out;
    });
    while (press.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    auto pressed = press.get();
    EXPECT_EQ(pressed.body(), "\"press " + ref + " \\\"Increment\\\" done\"");
    gtk_widget_destroy(own);
}

// An accessibility bus that is named but gone (a display property or address left by an ended
// session) is an error the caller reads; libatspi would abort the helper.
TEST(GuiBridge, ABusThatIsGoneIsAnErrorNotAnAbort) {
    if (!test::desktop_available()) GTEST_SKIP() << "needs a display and a session bus";
    const char* helper = std::getenv("VEK_GUI_HELPER");
    ASSERT_NE(helper, nullptr);
    std::string command = std::string("printf '%s\\n' '{\"call\":\"gui_snapshot\",\"args\":{\"args\":{\"pid\":1}}}' | "
                                      "AT_SPI_BUS_ADDRESS=unix:path=/nonexistent/vek-a11y-bus '") +
                          helper + "' run - 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string answer;
    char chunk[4096];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, out)) answer.append(chunk, n);
    int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << "the helper ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(answer.find("cannot connect to the accessibility bus"), std::string::npos) << answer;
}

}  // namespace
}  // namespace vek::gui
