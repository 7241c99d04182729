/*
 * Keeps the process's one dialogs object in a mutex-guarded slot that installing replaces and
 * lookup copies from, with an error while it is empty.
 */
#include "host/plugins/dialog/dialogs.h"

#include <mutex>

#include "core/native_error.h"

namespace vek::plugins {
namespace {

struct Slot {
    std::mutex mu;
    std::shared_ptr<Dialogs> dialogs;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

void install_dialogs(std::shared_ptr<Dialogs> dialogs) {
    std::lock_guard lock(slot().mu);
    slot().dialogs = std::move(dialogs);
}

Result<std::shared_ptr<Dialogs>> installed_dialogs() {
    std::lock_guard lock(slot().mu);
    if (!slot().dialogs) {
        return native_error(NativeErrorKind::Unavailable,
                            "no application window is available in this process; dialogs are shown only inside "
                            "the application window");
    }
    // The copy shares ownership, so a caller's dialogs survive being uninstalled during its call.
    return slot().dialogs;
}

}  // namespace vek::plugins
