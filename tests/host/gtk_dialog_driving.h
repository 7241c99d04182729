// Driving real GTK dialogs in tests: GTK started in a private HOME (the choosers remember recent
// folders there), the loop pumped, the shown dialog found, and keys sent by xdotool to its window
// as a user presses them.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace vek::test {

// Starts GTK with HOME and the XDG folders in a new folder made from `dir_template`; false
// without a display.
inline bool init_gtk_in_private_home(const char* dir_template) {
    std::string t = dir_template;
    std::string home = ::mkdtemp(t.data());
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    return gtk_init_check(nullptr, nullptr);
}

inline void pump(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
}

// The last mapped top-level window that `is_kind` accepts.
template <class Kind>
GtkWidget* shown_toplevel(Kind is_kind) {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = tops; item != nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (is_kind(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(tops);
    return found;
}

// Starts xdotool with `actions` for the dialog's window, without waiting for it. xdotool talks to
// the X server GTK opened, which another suite may have moved DISPLAY away from since. Answers
// the error text, empty when it started.
inline std::string drive_dialog(GtkWidget* dialog, const std::vector<std::string>& actions) {
    auto xid = GDK_WINDOW_XID(gtk_widget_get_window(dialog));
    std::vector<std::string> args = {"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(xid)};
    args.insert(args.end(), actions.begin(), actions.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", gdk_display_get_name(gtk_widget_get_display(dialog)), TRUE);
    GError* error = nullptr;
    bool started = g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_strfreev(env);
    std::string out = started ? "" : (error != nullptr ? error->message : "xdotool did not start");
    if (error != nullptr) g_error_free(error);
    return out;
}

}  // namespace vek::test
