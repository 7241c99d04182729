/*
 * Places the main window at start, remembers its geometry and carries out the desktop shell's
 * requests on it. start_desktop_presence creates a Presence, which connects the window's signals
 * and installs the shell, then places, colours and shows the window. Later requests reach
 * GtkMainWindow, which passes them to the main thread. Move, resize and state signals restart a
 * short timer that writes the state file, and place_main_window reads that file at the next start.
 * Geometry is stored in physical pixels, while GTK works in logical ones, so each crossing
 * multiplies or divides by the scale factor.
 */
#include "host/main_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdio>

#include "app/desktop/autostart.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/launch_background.h"
#include "app/desktop/tray.h"
#include "app/desktop/tray_icon.h"
#include "app/desktop/window_placement.h"
#include "core/files.h"
#include "core/paths.h"
#include "host/tray/status_notifier.h"
#include "host/tray/tray_icon_png.h"

namespace vek::host {
namespace {

// Each move or resize event restarts this delay, so a long drag ends in one write, 400 ms after
// its last event.
constexpr guint kSaveDelayMs = 400;
constexpr std::size_t kMaxStateFileBytes = 1 << 20;
constexpr unsigned kStateFileMode = 0644;

// Empty when there is no config directory; then nothing is restored and nothing is saved.
std::optional<std::string> state_file_path() {
    auto dir = app_config_dir();
    if (!dir) return std::nullopt;
    return join_path(*dir, app::kWindowStateFile);
}

// Lists the monitors in physical pixels: a 1920x1080 monitor at x=1920 with scale 2 becomes
// 3840x2160 at x=3840. Negative sizes are clamped to 0 before the cast to unsigned. Monitors GDK
// returns as null are skipped, so an index into the result need not equal GDK's monitor number.
std::vector<app::ScreenArea> read_screens(GdkDisplay* display) {
    std::vector<app::ScreenArea> screens;
    if (!display) return screens;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        auto physical = [scale](const GdkRectangle& r) {
            return app::Rect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                             static_cast<std::uint32_t>(std::max(0, r.height * scale))};
        };
        app::ScreenArea area;
        area.bounds = physical(geometry);
        area.work = app::usable_work_area(area.bounds, physical(work));
        area.scale = scale;
        screens.push_back(area);
    }
    return screens;
}

// Uses the same physical units as read_screens, so the result can be compared with the listed
// screens. Null is expected, since a display may have no primary monitor.
std::optional<app::Rect> monitor_rect(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    return app::Rect{g.x * scale, g.y * scale, static_cast<std::uint32_t>(g.width * scale),
                     static_cast<std::uint32_t>(g.height * scale)};
}

// Returns RGBA rows packed without gaps, or an image of size zero when the data does not decode
// and the window has no icon.
app::RgbaImage decode_png(const std::uint8_t* data, std::size_t size, GtkWindow* window) {
    GdkPixbuf* pixbuf = nullptr;
    // The stream only borrows `data`, which must stay valid until the pixbuf has been read from
    // it.
    if (GInputStream* in = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr)) {
        pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
        g_object_unref(in);
    }
    // The window's own icon stands in for an image that does not decode.
    if (!pixbuf && window && gtk_window_get_icon(window)) pixbuf = GDK_PIXBUF(g_object_ref(gtk_window_get_icon(window)));
    app::RgbaImage image;
    if (!pixbuf) return image;
    // Both branches yield a reference of our own, so `rgba` and `pixbuf` are each released once
    // below, even when they are the same object.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf)) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    // Rows start `stride` bytes apart and may end in padding, so only width * 4 bytes of each are
    // copied; a width of 22 takes 88.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        image.pixels.insert(image.pixels.end(), pixels + static_cast<std::ptrdiff_t>(y) * stride,
                            pixels + static_cast<std::ptrdiff_t>(y) * stride + image.width * 4);
    }
    g_object_unref(rgba);
    g_object_unref(pixbuf);
    return image;
}

// Runs `work` on the main thread (at once when already there).
void on_main(std::function<void()> work) {
    // The boxed function is deleted by the destroy notify, so it is freed whether the work ran or
    // its source was dropped.
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The window as app::MainWindow sees it. The GTK objects outlive it: the window lives as long
// as the process; `alive` turns every late request into nothing once the presence is gone.
class GtkMainWindow : public app::MainWindow {
public:
    GtkMainWindow(GtkApplication* app, GtkWindow* window, WebKitWebView* view)
        : app_(app), window_(window), view_(view), alive_(std::make_shared<bool>(true)) {}
    ~GtkMainWindow() override { *alive_ = false; }

    // Showing alone would leave a minimised window minimised, so it is also deiconified, then
    // raised with present.
    void show() override {
        run([](GtkMainWindow& w) {
            gtk_widget_show(GTK_WIDGET(w.window_));
            gtk_window_deiconify(w.window_);
            gtk_window_present(w.window_);
        });
    }
    // Saving comes first because remember_geometry ignores a window that is not visible.
    void hide() override {
        run([](GtkMainWindow& w) {
            w.save_state();
            gtk_widget_hide(GTK_WIDGET(w.window_));
        });
    }
    void apply_background(app::Rgb c) override {
        run([c](GtkMainWindow& w) { w.paint_background(c); });
    }
    // Success means only that the request was passed on. The hint stays until the focus-in handler
    // clears it.
    Result<void> request_attention() override {
        run([](GtkMainWindow& w) { gtk_window_set_urgency_hint(w.window_, TRUE); });
        return {};
    }
    // Saves directly, since a pending save timer would not fire once the loop has ended.
    void quit() override {
        run([](GtkMainWindow& w) {
            w.save_state();
            g_application_quit(G_APPLICATION(w.app_));
        });
    }

    // Colours both the web view and the window behind it. The CSS provider is added once and then
    // reloaded, so a new colour replaces the old one. For {16, 32, 255} the rule ends in #1020ff.
    void paint_background(app::Rgb c) {
        GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1.0};
        webkit_web_view_set_background_color(view_, &rgba);
        if (!css_) {
            css_ = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        char css[64];
        std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", c[0], c[1], c[2]);
        gtk_css_provider_load_from_data(css_, css, -1, nullptr);
    }

    // Keeps the geometry of the last normal (not maximised) state and the maximised flag.
    void remember_geometry() {
        // A hidden window keeps the values remembered while it was visible.
        if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
        int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        maximized_ = gtk_window_is_maximized(window_);
        // While maximised only the flag changes; `saved_` keeps the last normal size, the one to
        // return to after unmaximising.
        if (maximized_) return;
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(window_, &w, &h);
        gtk_window_get_position(window_, &x, &y);
        if (w <= 0 || h <= 0) return;
        // At scale 2 a window of 800x600 is kept as 1600x1200. The false here is a placeholder:
        // save_state writes `maximized_` instead.
        saved_ = app::SavedMain{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale), x * scale,
                                y * scale, false};
    }

    // Replaces the "main" entry of the state file, keeping any other window's; the file is
    // written whole through a temporary file, so a reader never sees half of it.
    void save_state() {
        // Picks up the current geometry first, so callers need not do it. With no normal geometry
        // seen yet, the file is left untouched.
        remember_geometry();
        if (!saved_) return;
        auto path = state_file_path();
        if (!path) return;
        Json doc = Json::object();
        if (auto text = read_regular_file(*path, kMaxStateFileBytes)) {
            // Parsing is asked not to throw; a file that is damaged or holds something other than
            // an object is replaced by a fresh object.
            Json old = Json::parse(*text, nullptr, false);
            if (old.is_object()) doc = std::move(old);
        }
        doc[std::string(app::kMainWindowLabel)] = {{"width", saved_->width}, {"height", saved_->height},
                                                   {"x", saved_->x},         {"y", saved_->y},
                                                   {"maximized", maximized_}};
        std::string dir = path->substr(0, path->rfind('/'));
        if (!create_dirs(dir, 0700)) return;
        if (auto written = write_file_atomic(*path, doc.dump(), kStateFileMode); !written) {
            std::fprintf(stderr, "[vek-agent] window state not saved: %s\n", written.error().c_str());
        }
    }

    void schedule_save() {
        if (save_timer_) g_source_remove(save_timer_);
        // The id is cleared before saving because the source ends with this call; a later
        // g_source_remove on it would name a source that no longer exists.
        save_timer_ = g_timeout_add(kSaveDelayMs, +[](gpointer self) -> gboolean {
            auto* w = static_cast<GtkMainWindow*>(self);
            w->save_timer_ = 0;
            w->save_state();
            return G_SOURCE_REMOVE;
        }, this);
    }

    // The timer holds a plain pointer to this object, so ~Presence calls this before letting go of
    // the window.
    void cancel_timer() {
        if (save_timer_) g_source_remove(save_timer_);
        save_timer_ = 0;
    }

    GtkApplication* app_;
    GtkWindow* window_;
    WebKitWebView* view_;
    GtkCssProvider* css_ = nullptr;
    // In physical pixels; empty until the window has been seen visible and not maximised.
    std::optional<app::SavedMain> saved_;
    bool maximized_ = false;
    guint save_timer_ = 0;
    std::shared_ptr<bool> alive_;

private:
    template <class F>
    void run(F f) {
        // The closure holds its own share of the flag, so it can still read it after the object is
        // gone. `self` is a plain pointer and may be used only after that check.
        on_main([self = this, alive = alive_, f] {
            if (*alive) f(*self);
        });
    }
};

// The inverse of remember_geometry: a stored width of 1600 at scale 2 becomes 800 again.
// Maximising comes last, so the normal geometry is already set for a later unmaximise.
void restore_saved(GtkWindow* window, const app::SavedMain& saved) {
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_resize(window, static_cast<int>(saved.width) / scale, static_cast<int>(saved.height) / scale);
    gtk_window_move(window, saved.x / scale, saved.y / scale);
    if (saved.maximized) gtk_window_maximize(window);
}

// The position is worked out in physical pixels and divided by the target screen's scale, not the
// window's, just before it goes to GTK.
void place_centred(GtkWindow* window, const app::ScreenArea& screen, std::size_t index, app::Size size,
                   std::string_view reason) {
    // Before the window is mapped its frame is not known: it counts as none.
    app::Size frame{};
    int scale = std::max(1, static_cast<int>(screen.scale));
    auto at = app::centred_position(screen, size, frame);
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_resize(window, static_cast<int>(size.width) / scale, static_cast<int>(size.height) / scale);
    gtk_window_move(window, at.first / scale, at.second / scale);
    std::fprintf(stderr, "%s\n", app::placement_line(size, at, index, screen, reason).c_str());
}

// Gathers the saved state, the screens and the current and primary monitors, and leaves the choice
// to decide_placement. A missing or unreadable file simply means no saved state.
void place_main_window(GtkWindow* window) {
    std::optional<app::SavedMain> saved;
    if (auto path = state_file_path()) {
        if (auto text = read_regular_file(*path, kMaxStateFileBytes)) saved = app::parse_saved_main(*text);
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto screens = read_screens(display);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // A window that is not yet realised has no GdkWindow, so no current monitor is known.
    std::optional<app::Rect> current =
        gdk_window ? monitor_rect(gdk_display_get_monitor_at_window(display, gdk_window)) : std::nullopt;
    std::optional<app::Rect> primary = display ? monitor_rect(gdk_display_get_primary_monitor(display)) : std::nullopt;
    auto placement = app::decide_placement(saved, screens, app::screen_index(screens, current, primary));
    switch (placement.kind) {
        case app::Placement::Kind::LeaveAsConfigured:
            return;
        case app::Placement::Kind::Restore:
            // Relies on decide_placement choosing Restore only when `saved` has a value; likewise
            // Place must carry a valid index into `screens`.
            restore_saved(window, *saved);
            return;
        case app::Placement::Kind::Place:
            place_centred(window, screens[placement.screen], placement.screen, placement.size, placement.reason);
            return;
    }
}

// Ties the window, its signal handlers, the shell and the tray to one lifetime. The handlers
// receive a plain `this`, so they must not outlive it.
class Presence : public DesktopPresence {
public:
    Presence(GtkApplication* app, GtkWindow* window, WebKitWebView* view, AppHostPtr events)
        : window_(std::make_shared<GtkMainWindow>(app, window, view)), events_(std::move(events)) {
        connect_window_signals(window);
        app::install_desktop_shell({window_, events_});
    }

    // Signals are disconnected before the timer is cancelled, so no late event can start a new
    // one. Then the tray and shell are uninstalled, which drops the references handed out at
    // installation.
    ~Presence() override {
        for (gulong id : handlers_) g_signal_handler_disconnect(window_->window_, id);
        window_->cancel_timer();
        app::install_tray(nullptr);
        app::install_desktop_shell({});
    }

    void build_tray() {
        auto tray = std::make_shared<app::Tray>(app::autostart_is_enabled());
        auto icons = app::build_tray_icon(decode_png(kTrayIconPng, sizeof kTrayIconPng, window_->window_));
        auto item = StatusNotifier::start(tray, std::move(icons));
        if (!item) {
            // Without a session bus there is nowhere to show a tray; the window still works.
            std::fprintf(stderr, "[vek-agent] %s\n", item.error().c_str());
            return;
        }
        // Kept as a member so the tray item lives as long as the presence. The tray is installed
        // only after the item has started, so a failure leaves none installed.
        status_notifier_ = std::move(*item);
        app::install_tray(tray);
    }

private:
    void connect_window_signals(GtkWindow* window) {
        handlers_.push_back(g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            // Closing hides the window; the application stays in the tray until Quit.
            static_cast<Presence*>(self)->window_->hide();
            // TRUE stops GTK's default handling, which would destroy the window.
            return TRUE;
        }), this));
        handlers_.push_back(g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
            gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
            static_cast<Presence*>(self)->events_->emit("window-focus", true);
            // FALSE lets GTK go on with its own focus handling.
            return FALSE;
        }), this));
        handlers_.push_back(g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            static_cast<Presence*>(self)->events_->emit("window-focus", false);
            return FALSE;
        }), this));
        handlers_.push_back(g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            static_cast<Presence*>(self)->window_->schedule_save();
            return FALSE;
        }), this));
        // Catches maximising and unmaximising, so the saved flag follows; it shares the timer with
        // configure events.
        handlers_.push_back(g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            static_cast<Presence*>(self)->window_->schedule_save();
            return FALSE;
        }), this));
    }

    std::shared_ptr<GtkMainWindow> window_;
    AppHostPtr events_;
    std::vector<gulong> handlers_;
    std::shared_ptr<StatusNotifier> status_notifier_;
};

}  // namespace

std::unique_ptr<DesktopPresence> start_desktop_presence(GtkApplication* app, GtkWindow* window, WebKitWebView* view,
                                                        AppHostPtr events, bool start_hidden) {
    // Must come first: its constructor installs the shell that apply_background is called through
    // below. Placement also precedes showing, so the window does not appear elsewhere and then
    // jump.
    auto presence = std::make_unique<Presence>(app, window, view, std::move(events));
    place_main_window(window);
    if (auto color = app::read_launch_background()) {
        app::desktop_shell().window->apply_background(*color);
    }
    presence->build_tray();
    if (start_hidden) {
        // Only the web view is marked visible. A later show() shows just the window widget, and
        // without this the window would open empty.
        gtk_widget_show(GTK_WIDGET(view));
    } else {
        gtk_widget_show_all(GTK_WIDGET(window));
    }
    return presence;
}

}  // namespace vek::host
