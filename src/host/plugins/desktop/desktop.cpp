/*
 * Holds one process-wide desktop pointer behind a mutex; installing replaces it, and a lookup
 * returns a shared copy, so a desktop in use outlives its removal.
 */
#include "host/plugins/desktop/desktop.h"

#include <mutex>

namespace vek::plugins {
namespace {

std::mutex& desktop_mutex() {
    static std::mutex mu;
    return mu;
}

// Call only with desktop_mutex() held: the returned reference gives unguarded access to the
// pointer.
std::shared_ptr<Desktop>& desktop_slot() {
    static std::shared_ptr<Desktop> slot;
    return slot;
}

}  // namespace

void install_desktop(std::shared_ptr<Desktop> desktop) {
    std::lock_guard lock(desktop_mutex());
    desktop_slot() = std::move(desktop);
}

Result<std::shared_ptr<Desktop>> installed_desktop() {
    std::lock_guard lock(desktop_mutex());
    if (!desktop_slot()) {
        return native_error(NativeErrorKind::Unavailable,
                            "no desktop window is available in this process; window and clipboard commands run "
                            "only inside the application window");
    }
    return desktop_slot();
}

}  // namespace vek::plugins
