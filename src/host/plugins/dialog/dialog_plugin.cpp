// The dialog plugin: open and save choosers and message boxes in the application window. The
// call waits for the user without holding a thread: the dialog's answer completes it.
// vek:registrar register_dialog_plugin
#include "app/command_registry.h"
#include "host/plugins/dialog/dialog_options.h"
#include "host/plugins/dialog/dialogs.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;
using ipc::Responder;

// The request, not the number of paths, decides the shape: choosing "/a" answers ["/a"] with
// `multiple` set and "/a" without it. The empty check also keeps front() valid.
Json chosen_json(const plugins::FileDialogRequest& request, const plugins::ChosenPaths& chosen) {
    if (!chosen || chosen->empty()) return nullptr;
    if (request.multiple) return Json(*chosen);
    return Json(chosen->front());
}

// Takes the decoding result unopened so that bad options are answered here too. Each path responds
// once: at once on an error, otherwise from the dialog's callback.
void choose(Result<plugins::FileDialogRequest> request, Responder respond) {
    if (!request) return respond(Answer(std::move(request).take_error()));
    auto dialogs = plugins::installed_dialogs();
    if (!dialogs) return respond(Answer(std::move(dialogs).take_error()));
    // `wanted` is copied into both the call and the callback. Moving it into the call could leave
    // the callback an emptied request, since the order in which arguments are evaluated is
    // unspecified.
    auto wanted = std::move(*request);
    (*dialogs)->choose_paths(wanted, [wanted, respond](plugins::ChosenPaths chosen) {
        respond(Answer::json(chosen_json(wanted, chosen)));
    });
}

void show_message(Result<plugins::MessageRequest> request, Responder respond) {
    if (!request) return respond(Answer(std::move(request).take_error()));
    auto dialogs = plugins::installed_dialogs();
    if (!dialogs) return respond(Answer(std::move(dialogs).take_error()));
    (*dialogs)->show_message(std::move(*request), [respond](bool accepted) { respond(Answer::json(accepted)); });
}

}  // namespace

void register_dialog_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    using ipc::Mode;
    plugins.add_deferred("dialog", "open", Mode::Async, [](const Args& a, Responder respond) {
        // Without options an empty object is decoded, which gives a plain single-file chooser.
        choose(plugins::open_request(a.opt<Json>("options").value_or(Json::object())), std::move(respond));
    });
    plugins.add_deferred("dialog", "save", Mode::Async, [](const Args& a, Responder respond) {
        choose(plugins::save_request(a.opt<Json>("options").value_or(Json::object())), std::move(respond));
    });
    plugins.add_deferred("dialog", "message", Mode::Async, [](const Args& a, Responder respond) {
        Json fields = Json::object();
        // Absent keys are left out of `fields`, so message_request applies the defaults and
        // reports a missing message itself.
        for (auto key : plugins::kMessageKeys) {
            if (auto value = a.opt<Json>(key)) fields[std::string(key)] = std::move(*value);
        }
        show_message(plugins::message_request(fields), std::move(respond));
    });
}

}  // namespace vek
