// The read-only proof on the PATH the application's children get.
#include <chrono>
#include <mutex>

#include "shell/env/login_env.h"
#include "shell/risk/read_proof.h"

namespace vek::shell {
namespace {

// Working the effective PATH out costs a dozen file checks; it changes only when the login
// shell's start-up files do, so one answer serves for a short while.
constexpr auto kPathReuse = std::chrono::seconds(2);

std::string children_path() {
    static std::mutex mutex;
    static std::string value;
    static std::chrono::steady_clock::time_point taken;
    std::lock_guard lock(mutex);
    auto now = std::chrono::steady_clock::now();
    if (value.empty() || now - taken > kPathReuse) {
        auto path = effective_path();
        value = path && !path->empty() ? *path : std::string(kFallbackPath);
        taken = now;
    }
    return value;
}

}  // namespace

bool proves_read_only(std::string_view command) { return proves_read_only(command, children_path()); }

bool commands_read_only(std::span<const PlainCommand> commands) { return commands_read_only(commands, children_path()); }

}  // namespace vek::shell
