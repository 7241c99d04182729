/*
 * Turns the JSON of a dialog call into a typed request, or into the first error met. Open and save
 * share common_request, and open then reads its own flags; a message is read field by field. An
 * absent or null key leaves the request's default in place, while a value of the wrong type fails
 * the whole call.
 */
#include "host/plugins/dialog/dialog_options.h"

#include "core/native_error.h"

namespace vek::plugins {
namespace {

NativeError wrong(std::string_view key, std::string_view expected) {
    return invalid_argument("dialog option `" + std::string(key) + "` must be " + std::string(expected));
}

// An absent or null key leaves `out` alone.
Result<void> read_text(const Json& from, std::string_view key, std::optional<std::string>& out) {
    auto it = from.find(key);
    if (it == from.end() || it->is_null()) return {};
    if (!it->is_string()) return wrong(key, "a string");
    out = it->get<std::string>();
    return {};
}

Result<void> read_flag(const Json& from, std::string_view key, bool& out) {
    auto it = from.find(key);
    if (it == from.end() || it->is_null()) return {};
    if (!it->is_boolean()) return wrong(key, "a boolean");
    out = it->get<bool>();
    return {};
}

// One malformed entry rejects the whole list. Filters read before it stay in `out`, which is
// harmless because common_request then drops the request.
Result<void> read_filters(const Json& from, std::vector<FileFilter>& out) {
    auto it = from.find("filters");
    if (it == from.end() || it->is_null()) return {};
    if (!it->is_array()) return wrong("filters", "a list of {name, extensions}");
    for (const auto& f : *it) {
        // The order matters: value() throws on anything but an object, and the const [] lookups
        // below need keys already known to exist.
        if (!f.is_object() || !f.value("name", Json()).is_string() || !f.value("extensions", Json()).is_array()) {
            return wrong("filters", "a list of {name, extensions}");
        }
        FileFilter filter{f["name"].get<std::string>(), {}};
        for (const auto& ext : f["extensions"]) {
            if (!ext.is_string()) return wrong("filters", "a list of {name, extensions}");
            filter.extensions.push_back(ext.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return {};
}

Result<FileDialogRequest> common_request(const Json& options, FileDialogKind kind) {
    if (!options.is_object()) return wrong("options", "an object");
    FileDialogRequest request;
    request.kind = kind;
    if (auto r = read_text(options, "title", request.title); !r) return std::move(r).take_error();
    if (auto r = read_text(options, "defaultPath", request.default_path); !r) return std::move(r).take_error();
    if (auto r = read_filters(options, request.filters); !r) return std::move(r).take_error();
    return request;
}

}  // namespace

Result<FileDialogRequest> open_request(const Json& options) {
    auto request = common_request(options, FileDialogKind::Open);
    if (!request) return request;
    bool directory = false;
    if (auto r = read_flag(options, "directory", directory); !r) return std::move(r).take_error();
    if (auto r = read_flag(options, "multiple", request->multiple); !r) return std::move(r).take_error();
    // Replaces the kind set by common_request and leaves `multiple` alone, so {"directory": true,
    // "multiple": true} asks for several folders.
    if (directory) request->kind = FileDialogKind::OpenFolder;
    return request;
}

Result<FileDialogRequest> save_request(const Json& options) { return common_request(options, FileDialogKind::Save); }

Result<MessageRequest> message_request(const Json& fields) {
    MessageRequest request;
    std::optional<std::string> message;
    if (auto r = read_text(fields, "message", message); !r) return std::move(r).take_error();
    // Only an absent or null message is refused; an empty string passes.
    if (!message) return invalid_argument("command plugin:dialog|message missing required key message");
    request.message = std::move(*message);
    std::optional<std::string> kind;
    if (auto r = read_text(fields, "title", request.title); !r) return std::move(r).take_error();
    if (auto r = read_text(fields, "kind", kind); !r) return std::move(r).take_error();
    if (auto r = read_text(fields, "okButtonLabel", request.ok_label); !r) return std::move(r).take_error();
    if (auto r = read_text(fields, "cancelButtonLabel", request.cancel_label); !r) return std::move(r).take_error();
    // The match is exact: no kind means Info, but "Warning" with a capital is an error.
    if (!kind || *kind == "info") {
        request.kind = MessageKind::Info;
    } else if (*kind == "warning") {
        request.kind = MessageKind::Warning;
    } else if (*kind == "error") {
        request.kind = MessageKind::Error;
    } else {
        return wrong("kind", "\"info\", \"warning\" or \"error\"");
    }
    // The cancel label alone brings the second button: {"message": "Delete?", "cancelButtonLabel":
    // "Keep"} gives OkCancel, while an okButtonLabel by itself leaves the single Ok button.
    if (request.cancel_label) request.buttons = MessageButtons::OkCancel;
    return request;
}

}  // namespace vek::plugins
