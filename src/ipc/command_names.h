// The application's 165 command names with their mode, as data.
#pragma once

#include <span>
#include <string_view>

namespace vek::ipc {

enum class Mode { Sync, Async };

struct CommandInfo {
    std::string_view name;
    Mode mode;
};

std::span<const CommandInfo> command_infos();

}  // namespace vek::ipc
