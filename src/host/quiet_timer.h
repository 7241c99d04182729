// A one-shot action run on the main loop once a stream of events has gone quiet.
#pragma once

#include <glib.h>

#include <functional>

namespace vek::host {

// poke() (re)starts the wait; the action runs once `quiet_ms` after the last poke, and again
// only after a later poke. Main-thread only; destruction cancels a pending run.
class QuietTimer {
public:
    QuietTimer(guint quiet_ms, std::function<void()> action);
    ~QuietTimer();
    QuietTimer(const QuietTimer&) = delete;
    QuietTimer& operator=(const QuietTimer&) = delete;

    void poke();
    bool pending() const { return source_ != 0; }

private:
    static gboolean fire(gpointer self);

    guint quiet_ms_;
    std::function<void()> action_;
    guint source_ = 0;
};

// Hands the allocator's free pages back to the kernel, in every arena.
void release_free_heap();

}  // namespace vek::host
