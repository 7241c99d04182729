// The native file and folder choosers behind a small interface: the window host installs a
// chooser while its main loop runs, and the three picker commands ask it for paths. The
// commands never wait on a pool thread: the chooser's answer completes the call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

enum class PickerKind {
    Files,    // several files
    Folders,  // several folders
    Folder,   // one folder
};

// The chosen paths (as the file system names them), or nothing when the user cancelled.
using PickedPaths = std::optional<std::vector<std::string>>;

// Calls the callback once with the answer. A chooser that drops the callback without calling
// it makes the command answer "dialog cancelled".
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual void choose(PickerKind kind, std::function<void(PickedPaths)> done) = 0;
};

// Installs the chooser the commands use; nullptr removes it (the host, before it goes away).
void install_file_chooser(std::shared_ptr<FileChooser> chooser);

// The command's answer for a chooser's result: display texts, [] or null on cancel.
Json picked_paths_json(PickerKind kind, const PickedPaths& picked);

// Opens the chooser and answers through respond exactly once.
void pick_paths(PickerKind kind, std::function<void(Result<Json>)> respond);

}  // namespace vek::workspace
