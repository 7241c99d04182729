#include "host/gtk_desktop.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <iterator>

namespace vek::host {
namespace {

using plugins::WindowAction;

// A request from another thread waits this long for the main loop before giving up, so a
// stalled or finished loop cannot hold a pool thread forever.
constexpr auto kMainThreadAnswerTimeout = std::chrono::seconds(10);

NativeError no_window_toolkit() {
    return native_error(NativeErrorKind::Unavailable, "the application window is gone; the application is closing");
}

NativeError toolkit_timed_out() {
    return native_error(NativeErrorKind::Unavailable, "the application window did not answer in time; try again");
}

// The pointer buttons GDK reports in a state mask, in button order.
constexpr GdkModifierType kButtonMasks[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK, GDK_BUTTON4_MASK,
                                            GDK_BUTTON5_MASK};

Result<void> begin_move_drag(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!surface || !pointer) {
        return native_error(NativeErrorKind::Unavailable, "the window has no pointer to drag it with");
    }
    GdkModifierType state{};
    gdk_device_get_state(pointer, surface, nullptr, &state);
    gint button = 0;
    for (gint i = 0; i < static_cast<gint>(std::size(kButtonMasks)) && button == 0; ++i) {
        if (state & kButtonMasks[i]) button = i + 1;
    }
    // The window manager moves the window only while a button is down; without one the
    // request would be dropped silently and the title bar would seem to ignore the drag.
    if (button == 0) {
        return native_error(NativeErrorKind::Unavailable,
                            "no pointer button is held; a window drag starts only while the button is pressed");
    }
    gint root_x = 0;
    gint root_y = 0;
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    gtk_window_begin_move_drag(window, button, root_x, root_y, gtk_get_current_event_time());
    return {};
}

void toggle_maximize(GtkWindow* window) {
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

Result<void> apply(GtkWindow* window, WindowAction action) {
    switch (action) {
        case WindowAction::Minimize:
            gtk_window_iconify(window);
            return {};
        case WindowAction::ToggleMaximize:
            toggle_maximize(window);
            return {};
        case WindowAction::ToggleMaximizeIfResizable:
            if (gtk_window_get_resizable(window)) toggle_maximize(window);
            return {};
        case WindowAction::Close:
            gtk_window_close(window);
            return {};
        case WindowAction::StartDragging:
            return begin_move_drag(window);
    }
    return internal_error("unknown window action");
}

gboolean store_clipboard(gpointer clipboard) {
    // Hands the text to a clipboard manager when one runs, so it outlives this process.
    gtk_clipboard_store(GTK_CLIPBOARD(clipboard));
    return G_SOURCE_REMOVE;
}

}  // namespace

template <class T>
Result<T> GtkDesktop::on_main_thread(std::function<Result<T>()> work) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) return work();
    // Not g_main_context_invoke: once the loop has stopped it would run the work right here,
    // on a thread that must not touch the toolkit.
    struct Job {
        std::function<Result<T>()> work;
        std::promise<Result<T>> done;
    };
    using Held = std::shared_ptr<Job>;
    auto job = std::make_shared<Job>(Job{std::move(work), {}});
    auto answer = job->done.get_future();
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            auto& held = *static_cast<Held*>(data);
            held->done.set_value(held->work());
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Held>(job).release(), +[](gpointer data) { std::unique_ptr<Held>(static_cast<Held*>(data)); });
    g_source_attach(source, context);
    g_source_unref(source);
    if (answer.wait_for(kMainThreadAnswerTimeout) != std::future_status::ready) return toolkit_timed_out();
    return answer.get();
}

Result<WebKitWebView*> GtkDesktop::view(const std::string& label) const {
    if (!lookup_) return no_window_toolkit();
    WebKitWebView* found = lookup_(label);
    if (!found) return not_found("webview \"" + label + "\" not found");
    return found;
}

Result<GtkWindow*> GtkDesktop::window(const std::string& label) const {
    if (!lookup_) return no_window_toolkit();
    WebKitWebView* found = lookup_(label);
    GtkWidget* top = found ? gtk_widget_get_toplevel(GTK_WIDGET(found)) : nullptr;
    if (!top || !GTK_IS_WINDOW(top)) return not_found("window \"" + label + "\" not found");
    return GTK_WINDOW(top);
}

Result<void> GtkDesktop::window_action(const std::string& label, WindowAction action) {
    return on_main_thread<void>([self = shared_from_this(), label, action]() -> Result<void> {
        auto target = self->window(label);
        if (!target) return std::move(target).take_error();
        return apply(*target, action);
    });
}

Result<bool> GtkDesktop::window_is_maximized(const std::string& label) {
    return on_main_thread<bool>([self = shared_from_this(), label]() -> Result<bool> {
        auto target = self->window(label);
        if (!target) return std::move(target).take_error();
        return gtk_window_is_maximized(*target) != FALSE;
    });
}

Result<void> GtkDesktop::set_webview_zoom(const std::string& label, double zoom) {
    return on_main_thread<void>([self = shared_from_this(), label, zoom]() -> Result<void> {
        auto target = self->view(label);
        if (!target) return std::move(target).take_error();
        webkit_web_view_set_zoom_level(*target, zoom);
        return {};
    });
}

Result<void> GtkDesktop::write_clipboard_text(const std::string& text) {
    return on_main_thread<void>([self = shared_from_this(), text]() -> Result<void> {
        if (!self->lookup_) return no_window_toolkit();
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return native_error(NativeErrorKind::Unavailable, "no display to hold the clipboard");
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Storing may wait for a clipboard manager in a nested loop: after the answer, not inside it.
        g_idle_add(store_clipboard, clipboard);
        return {};
    });
}

}  // namespace vek::host
