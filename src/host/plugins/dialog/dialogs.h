// The dialogs the dialog plugin shows: file choosers and message boxes, behind a small
// interface the window host installs while its main loop runs. A process without windows
// (vekctl, unit tests) has none, and the dialog commands answer that no window can show one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vek::plugins {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

enum class FileDialogKind { Open, OpenFolder, Save };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

// Which buttons the box offers: one to acknowledge, or a choice between two.
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageRequest {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};

// The chosen paths, or nothing when the user cancelled.
using ChosenPaths = std::optional<std::vector<std::string>>;

// Each call answers its callback exactly once, on the toolkit's thread; a dialog the loop never
// showed answers as cancelled (no paths, or false).
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void choose_paths(FileDialogRequest request, std::function<void(ChosenPaths)> done) = 0;
    // Answers true when the user accepted (OK or Yes).
    virtual void show_message(MessageRequest request, std::function<void(bool)> done) = 0;
};

// Installs the dialogs the commands use; nullptr removes them (the host, before it goes away).
void install_dialogs(std::shared_ptr<Dialogs> dialogs);
// The installed dialogs, or the error the commands answer without a window.
Result<std::shared_ptr<Dialogs>> installed_dialogs();

}  // namespace vek::plugins
