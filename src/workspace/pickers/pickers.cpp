// The picker commands. The answer travels with the callback handed to the chooser: when the
// chooser answers, the call is answered; when it drops the callback unanswered, the holder's
// destructor answers "dialog cancelled", so no call is left hanging.
#include "workspace/pickers/pickers.h"

#include <mutex>

#include "core/native_error.h"
#include "core/paths.h"
#include "workspace/page_paths.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"

namespace vek::workspace {

namespace {

constexpr std::string_view kDialogCancelled = "dialog cancelled";

std::mutex& chooser_mutex() {
    static std::mutex mu;
    return mu;
}

std::shared_ptr<FileChooser>& chooser_slot() {
    static std::shared_ptr<FileChooser> slot;
    return slot;
}

std::shared_ptr<FileChooser> installed_chooser() {
    std::lock_guard lock(chooser_mutex());
    return chooser_slot();
}

// Answers the call once: with the chooser's result, or as cancelled when it is dropped first.
class PendingPick {
public:
    PendingPick(PickerKind kind, std::function<void(Result<Json>)> respond)
        : kind_(kind), respond_(std::move(respond)) {}
    ~PendingPick() {
        if (respond_) respond_(bare_error(std::string(kDialogCancelled)));
    }
    PendingPick(const PendingPick&) = delete;
    PendingPick& operator=(const PendingPick&) = delete;

    void answer(const PickedPaths& picked) {
        auto respond = std::exchange(respond_, nullptr);
        if (respond) respond(picked_paths_json(kind_, picked));
    }

private:
    PickerKind kind_;
    std::function<void(Result<Json>)> respond_;
};

}  // namespace

void install_file_chooser(std::shared_ptr<FileChooser> chooser) {
    std::lock_guard lock(chooser_mutex());
    chooser_slot() = std::move(chooser);
}

Json picked_paths_json(PickerKind kind, const PickedPaths& picked) {
    if (kind == PickerKind::Folder) {
        if (!picked || picked->empty()) return Json(nullptr);
        return Json(display_path(picked->front()));
    }
    Json out = Json::array();
    if (picked) {
        // Picked files are read back by path to become attachments, so a name that is not
        // UTF-8 keeps its raw bytes; picked folders stay display text as workspace roots.
        for (const auto& path : *picked) {
            out.push_back(kind == PickerKind::Files ? path_for_page(path) : display_path(path));
        }
    }
    return out;
}

void pick_paths(PickerKind kind, std::function<void(Result<Json>)> respond) {
    auto chooser = installed_chooser();
    if (!chooser) {
        respond(native_error(NativeErrorKind::Unavailable,
                             "no desktop window is available in this process; the file and folder choosers open "
                             "only inside the application window"));
        return;
    }
    auto pending = std::make_shared<PendingPick>(kind, std::move(respond));
    chooser->choose(kind, [pending](PickedPaths picked) { pending->answer(picked); });
}

}  // namespace vek::workspace

namespace vek {

namespace {

void add_picker(ipc::CommandTable& table, const char* name, workspace::PickerKind kind) {
    table.add_deferred(name, ipc::Mode::Async, [kind](const ipc::Args&, ipc::Responder respond) {
        workspace::pick_paths(kind, [respond = std::move(respond)](Result<Json> answer) { respond(std::move(answer)); });
    });
}

}  // namespace

// vek:registrar register_picker_commands
void register_picker_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    add_picker(table, "attachment_pick_files", workspace::PickerKind::Files);
    add_picker(table, "workspace_pick_dirs", workspace::PickerKind::Folders);
    add_picker(table, "workspace_pick_dir", workspace::PickerKind::Folder);
}

}  // namespace vek
