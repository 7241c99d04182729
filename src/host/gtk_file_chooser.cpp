// Native choosers for the picker commands. Each request owns its callback: the response
// handler answers it, and a request the loop never reached is freed, which answers it cancelled.
#include "host/gtk_file_chooser.h"

#include <memory>
#include <string>
#include <vector>

namespace vek::host {

namespace {

struct Request {
    workspace::PickerKind kind;
    std::function<void(workspace::PickedPaths)> done;
    ParentLookup parent;
    bool handed_over = false;  // owned by the dialog's response handler from then on
};

workspace::PickedPaths chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next) {
        paths.emplace_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
    if (paths.empty()) return std::nullopt;
    return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    workspace::PickedPaths picked;
    if (response == GTK_RESPONSE_ACCEPT) picked = chosen_paths(GTK_FILE_CHOOSER(dialog));
    request->done(std::move(picked));
    g_object_unref(dialog);
}

gboolean open_dialog(gpointer data) {
    auto* request = static_cast<Request*>(data);
    bool folders = request->kind != workspace::PickerKind::Files;
    GtkWindow* parent = request->parent ? request->parent() : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, parent, folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request->kind != workspace::PickerKind::Folder);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    request->handed_over = true;
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

}  // namespace

void NativeFileChooser::choose(workspace::PickerKind kind, std::function<void(workspace::PickedPaths)> done) {
    auto* request = new Request{kind, std::move(done), parent_, false};
    // Always through the loop, also from the main thread: the dispatcher's call returns first.
    // A loop that goes away before the idle runs frees the request, and the caller hears that
    // the dialog was cancelled.
    g_idle_add_full(G_PRIORITY_DEFAULT, open_dialog, request, +[](gpointer data) {
        auto* request = static_cast<Request*>(data);
        if (!request->handed_over) delete request;
    });
}

}  // namespace vek::host
