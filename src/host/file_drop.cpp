/*
 * Takes file drags away from the web view and reports them as events. Handlers connected to the
 * view's GTK drag signals run before its built-in ones; returning TRUE or stopping the emission
 * keeps a file drag from the page, while other drags pass through. Motion announces the drag, the
 * drop asks for the data, and the data handler turns the URI list into paths and finishes the
 * drag. A state object owned by the view links these steps.
 */
#include "host/file_drop.h"

#include <gtk/gtk.h>

#include <memory>

#include "core/text.h"

namespace vek::host {
namespace {

constexpr const char* kUriListTarget = "text/uri-list";

struct GFreeText {
    void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeText>;

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// The local path of one file: URI, or nothing.
std::optional<std::string> local_path(std::string_view uri) {
    std::string text(uri);
    gchar* host_raw = nullptr;
    GText path(g_filename_from_uri(text.c_str(), &host_raw, nullptr));
    GText host(host_raw);
    if (!path) return std::nullopt;
    if (host && std::string_view(host.get()) != "localhost") return std::nullopt;
    std::string out(path.get());
    // The path goes into a JSON string, which must be UTF-8.
    if (out.empty() || !is_valid_utf8(out)) return std::nullopt;
    return out;
}

// What one web view knows of the drag over it.
struct DropState {
    std::function<void(std::string_view, const Json&)> emit;
    GdkDragContext* active = nullptr;  // the file drag over the view, not owned
    // True from the drop until its data arrives, so that a leave in between does not clear the
    // active drag.
    bool awaiting_data = false;
};

bool offers_uri_list(GdkDragContext* context) {
    GdkAtom wanted = gdk_atom_intern_static_string(kUriListTarget);
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
    }
    return false;
}

// A drag the host takes: it carries file URIs and did not start in this view.
bool is_file_drag(GtkWidget* view, GdkDragContext* context) {
    // A drag that began in this view is left to the page, even if it offers URIs.
    return gtk_drag_get_source_widget(context) != view && offers_uri_list(context);
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!is_file_drag(view, context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // Motion signals repeat as the pointer moves; only the first of each drag sends an event, so
    // its position is the point of entry.
    if (state->active != context) {
        state->active = context;
        state->emit(kDragDropEvent, drag_drop_payload(DragPhase::Over, x, y));
    }
    return TRUE;  // the page does not see this drag
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (state->active != context) return;
    // GTK sends a leave before every drop as well; the drop keeps the context.
    if (!state->awaiting_data) state->active = nullptr;
    // Sent for the leave that precedes a drop too, so a listener can see over, leave and then drop
    // for one drag.
    state->emit(kDragDropEvent, drag_drop_payload(DragPhase::Leave, 0, 0));
    g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!is_file_drag(view, context)) return FALSE;
    // Set again because the leave before the drop has cleared it. Both fields are in place before
    // the data is requested, as the data handler checks them.
    state->active = context;
    state->awaiting_data = true;
    gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriListTarget), time);
    return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto* state = static_cast<DropState*>(data);
    // Data that this drop did not ask for goes on to the view's own handler.
    if (!state->awaiting_data || state->active != context) return;
    state->awaiting_data = false;
    state->active = nullptr;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    std::vector<std::string> paths;
    gint length = 0;
    const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
    if (bytes && length > 0) {
        paths = dropped_paths(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    // Reports success to the source only if a path was usable; the FALSE tells it not to delete
    // the files, as they are merely referred to.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty()) state->emit(kDragDropEvent, drag_drop_payload(DragPhase::Drop, x, y, paths));
}

}  // namespace

std::vector<std::string> dropped_paths(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty() && paths.size() < kMaxDroppedPaths) {
        auto end = uri_list.find('\n');
        std::string_view line = trim_line(uri_list.substr(0, end));
        uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        // GTK may end the list with a zero byte.
        if (auto zero = line.find('\0'); zero != std::string_view::npos) line = trim_line(line.substr(0, zero));
        if (auto path = local_path(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

Json drag_drop_payload(DragPhase phase, int x, int y, const std::vector<std::string>& paths) {
    const char* type = phase == DragPhase::Over ? "over" : phase == DragPhase::Leave ? "leave" : "drop";
    Json payload = {{"type", type}, {"position", {{"x", x}, {"y", y}}}};
    if (phase == DragPhase::Drop) payload["paths"] = paths;
    return payload;
}

void attach_file_drop(GtkWidget* view, std::function<void(std::string_view, const Json&)> emit) {
    auto* state = new DropState{std::move(emit)};
    // The view owns the state and frees it, while the handlers hold a bare pointer. Attach a view
    // only once: a second call would replace and free the state that the first handlers still use.
    g_object_set_data_full(G_OBJECT(view), "vek-file-drop", state, +[](gpointer p) { delete static_cast<DropState*>(p); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace vek::host
