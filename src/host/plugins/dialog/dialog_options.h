// The dialog commands' options as the interface sends them, decoded into requests.
#pragma once

#include <array>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "host/plugins/dialog/dialogs.h"

namespace vek::plugins {

// The keys of a message call: "message" (required), "title", "kind" ("info", "warning" or
// "error"), "okButtonLabel", "cancelButtonLabel" (a second button: the box then asks).
inline constexpr std::array<std::string_view, 5> kMessageKeys = {"message", "title", "kind", "okButtonLabel",
                                                                 "cancelButtonLabel"};

// "options" of open: title, filters [{name, extensions}], defaultPath, multiple, directory.
Result<FileDialogRequest> open_request(const Json& options);
// "options" of save: title, filters, defaultPath.
Result<FileDialogRequest> save_request(const Json& options);
Result<MessageRequest> message_request(const Json& fields);

}  // namespace vek::plugins
