// Desktop automation in a process whose own GTK exposes itself on the same accessibility bus
// connection (as the application's window does): reads of another window stay fast and correct
// while the toolkit's loop runs on the main thread.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "gui/gui_environment.h"
#include "gui/snapshot.h"

namespace vek::gui {
namespace {

TEST(GuiBridge, ASnapshotWhileTheToolkitRunsItsLoop) {
    if (!test::desktop_available()) GTEST_SKIP() << "needs a display and a session bus";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(own);
    test::TargetWindow w("vekguibridge");
    auto started = std::chrono::steady_clock::now();
    auto result = std::async(std::launch::async, [&] {
        GuiSnapshotArgs args;
        args.pid = w.pid();
        auto out = render_accessibility_snapshot(args);
        g_main_context_wakeup(nullptr);
        return out;
    });
    // The toolkit's loop sleeps in poll on the shared connection, as a window's main thread does.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, TRUE);
    }
    auto out = result.get();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(out) << out.error();
    EXPECT_NE(out->text.find("button \"Increment\""), std::string::npos) << out->text << "\n" << ms << " ms";
    EXPECT_FALSE(out->element_cap) << ms << " ms";
    gtk_widget_destroy(own);
}

}  // namespace
}  // namespace vek::gui
