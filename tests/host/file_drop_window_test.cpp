// A real drag of a file from another window onto the web view under X: the pointer is moved by
// XTest, GTK speaks XDND, and the host reports "over", then "drop" with the dropped path.
#include <gtest/gtest.h>

#ifdef VEK_HAVE_XTEST
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/file_drop.h"

namespace vek::host {
namespace {

// A display of this test's own: the pointer it moves must not meet the windows of the other
// suites that share the test session's display. Absent when Xvfb cannot be started.
class PrivateXServer {
public:
    // Starts Xvfb in a child process and learns its display number through a pipe: -displayfd
    // makes the server pick a free number and write it there once it is ready. On failure display_
    // stays empty and the test falls back to the DISPLAY it was given.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached when Xvfb could not be executed. The child is still a copy of the test
            // process, so it leaves with _exit, which skips the exit handlers and stdio flushing
            // that belong to the parent.
            _exit(127);
        }
        // The parent must drop its write end before reading: with it open, a child that died would
        // not show as end of file and the read would wait for the poll to time out.
        close(fds[1]);
        display_ = read_display_number(fds[0]);
        close(fds[0]);
    }
    ~PrivateXServer() {
        // pid_ is -1 when the pipe or the fork failed, and kill(-1) would signal every process
        // this user may signal. Waiting afterwards leaves no zombie behind.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same child a second time.
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    // Reads byte by byte up to the newline, so "99\n" becomes ":99". End of file, a read error or
    // 10 seconds without a byte also end the loop; the time limit starts anew for each byte.
    static std::string read_display_number(int fd) {
        std::string number;
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n') number += c;
        return number.empty() ? "" : ":" + number;
    }
    pid_t pid_ = -1;
    std::string display_;
};

constexpr const char* kDroppedUri = "file:///tmp/vek%20drop/report%20final.pdf\r\n";

// Handles all ready events without blocking, then sleeps 2 ms so that waiting does not keep a
// processor busy.
void pump_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
}

// Pumps the main loop until `done` holds or `limit` passes; a loaded machine may take a while to
// map windows, load the page or finish the XDND exchange.
template <typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds without
    // pumping, even with a limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Xlib buffers requests, so the move is flushed to reach the server now. The 40 ms of pumping let
// GTK handle this step before the next one. Screen -1 means the screen the pointer is on.
void pointer_to(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    pump_for(std::chrono::milliseconds(40));
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    // The 8 is the bits per unit, and the length leaves out the terminating zero.
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                           reinterpret_cast<const guchar*>(kDroppedUri), static_cast<gint>(std::strlen(kDroppedUri)));
}

GtkWidget* window_at(int x, int y, int w, int h, GtkWidget* child) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    gtk_window_move(GTK_WINDOW(window), x, y);
    return window;
}

TEST(FileDropWindow, AFileDraggedFromAnotherWindowReachesThePageAsItsPath) {
    PrivateXServer server;
    // DISPLAY has to be set before GTK initialises, because that is when GTK opens its connection.
    if (!server.display().empty()) setenv("DISPLAY", server.display().c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        GTEST_SKIP() << "needs an X display";
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTest";

    GtkWidget* source = gtk_event_box_new();
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    bool drag_began = false;
    // The swapped connection passes &drag_began as the first argument, so the handler needs no
    // other parameters.
    g_signal_connect_swapped(source, "drag-begin", G_CALLBACK(+[](bool* began) { *began = true; }), &drag_began);
    GtkWidget* source_window = window_at(0, 0, 200, 200, source);

    GtkWidget* view = webkit_web_view_new();
    std::vector<Json> events;
    attach_file_drop(view, [&](std::string_view name, const Json& payload) {
        EXPECT_EQ(name, kDragDropEvent);
        events.push_back(payload);
    });
    // The source spans x 0 to 199 and the view x 400 to 799, both inside the 1024-pixel screen.
    // The pointer coordinates below depend on these positions.
    GtkWidget* view_window = window_at(400, 0, 400, 300, view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>drop here</p>", "about:blank");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source_window) && gtk_widget_get_mapped(view_window) &&
                                        !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); },
                           std::chrono::seconds(30)))
        << "the windows were not shown";
    pump_for(std::chrono::milliseconds(300));

    pointer_to(display, 100, 100);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    pump_for(std::chrono::milliseconds(60));
    // GTK begins a drag once the pointer has moved far enough with the button held, hence the
    // small steps. Moves up to x = 200 are always made; those up to 260 only while drag-begin has
    // not arrived.
    for (int x = 110; x <= 200 || (!drag_began && x <= 260); x += 10) pointer_to(display, x, 100);
    ASSERT_TRUE(pump_until([&] { return drag_began; }, std::chrono::seconds(10))) << "the drag did not begin";
    // The path slopes down from (200, 110) to (600, 150), the middle of the view window.
    for (int x = 200; x <= 600; x += 20) pointer_to(display, x, 100 + (x - 100) / 10);
    auto seen = [&](const char* type) {
        for (const auto& e : events) if (e["type"] == type) return true;
        return false;
    };
    // The button stays down until the view has reported the drag, since a release before the
    // target accepts it would end without a drop. The result is not checked here: a missing event
    // fails the assertions below.
    pump_until([&] { return seen("over"); }, std::chrono::seconds(10));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pump_until([&] { return seen("drop"); }, std::chrono::seconds(15));

    // This must stop the test, as front() and back() need at least one event.
    ASSERT_FALSE(events.empty()) << "no drag reached the view";
    // The number of "over" events depends on timing, so only the first and last events are pinned.
    EXPECT_EQ(events.front()["type"], "over");
    const Json& last = events.back();
    EXPECT_EQ(last["type"], "drop");
    // The two %20 escapes have become spaces and the line ending is gone.
    EXPECT_EQ(last["paths"], Json::array({"/tmp/vek drop/report final.pdf"}));

    gtk_widget_destroy(view_window);
    gtk_widget_destroy(source_window);
    pump_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace vek::host
#endif
