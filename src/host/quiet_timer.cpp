/*
 * Restarts a GLib timeout on every poke, so the stored action runs only after calls have stopped
 * for the chosen time.
 */
#include "host/quiet_timer.h"

#include <malloc.h>

#include <utility>

namespace vek::host {

QuietTimer::QuietTimer(guint quiet_ms, std::function<void()> action)
    : quiet_ms_(quiet_ms), action_(std::move(action)) {}

QuietTimer::~QuietTimer() {
    if (source_) g_source_remove(source_);
}

void QuietTimer::poke() {
    if (source_) g_source_remove(source_);
    source_ = g_timeout_add(quiet_ms_, &QuietTimer::fire, this);
}

gboolean QuietTimer::fire(gpointer self) {
    auto* timer = static_cast<QuietTimer*>(self);
    // Cleared before the action, so the action itself may poke again.
    timer->source_ = 0;
    timer->action_();
    return G_SOURCE_REMOVE;
}

void release_free_heap() { ::malloc_trim(0); }

}  // namespace vek::host
