// Each request owns its callback: the dialog's response answers it, and a request the loop
// never reached is freed, which answers it as cancelled.
#include "host/gtk_dialogs.h"

#include <memory>
#include <string>
#include <vector>

namespace vek::host {
namespace {

// One queued dialog together with its callback, allocated on the heap. The callback type follows
// R: a message request is answered with a bool, a file request with the chosen paths. Ownership
// moves once: the idle source holds the request until `shown` is set, then the response handler
// does.
template <class R>
struct Request {
    R request;
    std::function<void(std::conditional_t<std::is_same_v<R, plugins::MessageRequest>, bool, plugins::ChosenPaths>)> done;
    ParentLookup parent;
    bool shown = false;     // owned by the dialog's response handler from then on
    bool answered = false;

    // Gives the same answers as a user's cancel: false for a message box, no paths for a chooser.
    // The response handlers set `answered` before calling `done`, so the callback runs once and
    // not again from here.
    ~Request() {
        if (answered) return;
        if constexpr (std::is_same_v<R, plugins::MessageRequest>) {
            done(false);
        } else {
            done(std::nullopt);
        }
    }
};

using FileRequest = Request<plugins::FileDialogRequest>;
using MessageRequest = Request<plugins::MessageRequest>;

// Runs `open` with the request on the main loop; always through the loop, also from the main
// thread, so the dispatcher's call returns first.
template <class T>
void on_main_loop(T* request, gboolean (*open)(gpointer)) {
    // GLib runs the destroy notify after `open` has returned G_SOURCE_REMOVE, and also when the
    // source is dropped without having run. `shown` tells the two apart: still false means no
    // dialog took the request, so it is deleted here.
    g_idle_add_full(G_PRIORITY_DEFAULT, open, request, +[](gpointer data) {
        auto* request = static_cast<T*>(data);
        if (!request->shown) delete request;
    });
}

// Copies the names, then frees both the list and its strings, which GTK hands over to the caller.
// An empty list becomes nullopt, so callers see it as a cancel and never get an empty vector.
plugins::ChosenPaths chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next) paths.emplace_back(static_cast<const char*>(item->data));
    g_slist_free_full(names, g_free);
    if (paths.empty()) return std::nullopt;
    return paths;
}

// Extensions come without a dot: "png" becomes the pattern "*.png", while "*" stays as it is and
// matches every file.
void add_filters(GtkFileChooser* chooser, const std::vector<plugins::FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// A default path names a folder to start in, or a file (whose folder is opened and, when
// saving, whose name is proposed).
void apply_default_path(GtkFileChooser* chooser, const plugins::FileDialogRequest& r) {
    // With "/data/out/a.txt" that is not a folder, the chooser starts in "/data/out" and a save
    // proposes "a.txt". A bare "a.txt" has the dirname ".", so the folder is left alone and only
    // the name is used.
    if (!r.default_path || r.default_path->empty()) return;
    const std::string& path = *r.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    g_autofree char* dir = g_path_get_dirname(path.c_str());
    g_autofree char* base = g_path_get_basename(path.c_str());
    if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
    if (r.kind == plugins::FileDialogKind::Save) gtk_file_chooser_set_current_name(chooser, base);
}

// Takes the request back from the signal's user data, so it is freed on return. Responses other
// than ACCEPT leave `chosen` empty, which means cancelled. The unref drops the reference that
// open_file_dialog got on creation.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileRequest> request(static_cast<FileRequest*>(data));
    plugins::ChosenPaths chosen;
    if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(dialog));
    request->answered = true;
    request->done(std::move(chosen));
    g_object_unref(dialog);
}

gboolean open_file_dialog(gpointer data) {
    auto* request = static_cast<FileRequest*>(data);
    const auto& r = request->request;
    GtkFileChooserAction action = r.kind == plugins::FileDialogKind::Save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.kind == plugins::FileDialogKind::OpenFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The parent is looked up when the dialog opens, not when it was requested, because the lookup
    // belongs on the main thread.
    GtkWindow* parent = request->parent ? request->parent() : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(r.title ? r.title->c_str() : nullptr, parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // A save names one file, so `multiple` is ignored for it.
    gtk_file_chooser_set_select_multiple(chooser, r.multiple && r.kind != plugins::FileDialogKind::Save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, r.filters);
    apply_default_path(chooser, r);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Must be set before this function returns, or the idle's destroy notify would delete the
    // request that the response handler still needs.
    request->shown = true;
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

GtkMessageType message_type(plugins::MessageKind kind) {
    switch (kind) {
        case plugins::MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case plugins::MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case plugins::MessageKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// Closing the box by other means than a button gives another response code, which counts as false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageRequest> request(static_cast<MessageRequest*>(data));
    request->answered = true;
    request->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean open_message_box(gpointer data) {
    auto* request = static_cast<MessageRequest*>(data);
    const auto& r = request->request;
    GtkWindow* parent = request->parent ? request->parent() : nullptr;
    // The message is shown as text, never as markup.
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            message_type(r.kind), GTK_BUTTONS_NONE, "%s", r.message.c_str());
    if (r.title) gtk_window_set_title(GTK_WINDOW(box), r.title->c_str());
    auto* dialog = GTK_DIALOG(box);
    bool yes_no = r.buttons == plugins::MessageButtons::YesNo;
    // An Ok box gets the accept button alone. YesNo uses the NO and YES codes, the other kinds
    // CANCEL and OK; on_message_response accepts both OK and YES, so a new code must be added
    // there too.
    if (r.buttons != plugins::MessageButtons::Ok) {
        gtk_dialog_add_button(dialog, r.cancel_label ? r.cancel_label->c_str() : (yes_no ? "_No" : "_Cancel"),
                              yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(dialog, r.ok_label ? r.ok_label->c_str() : (yes_no ? "_Yes" : "_OK"),
                          yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(dialog, yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    request->shown = true;
    g_signal_connect(box, "response", G_CALLBACK(on_message_response), request);
    gtk_widget_show_all(box);
    return G_SOURCE_REMOVE;
}

}  // namespace

// The request takes its own copy of the parent lookup, so it does not need this object once
// queued.
void GtkDialogs::choose_paths(plugins::FileDialogRequest request, std::function<void(plugins::ChosenPaths)> done) {
    on_main_loop(new FileRequest{std::move(request), std::move(done), parent_}, open_file_dialog);
}

void GtkDialogs::show_message(plugins::MessageRequest request, std::function<void(bool)> done) {
    on_main_loop(new MessageRequest{std::move(request), std::move(done), parent_}, open_message_box);
}

}  // namespace vek::host
