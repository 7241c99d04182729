// Giving freed heap back to the kernel once a burst of work is over. The allocator keeps what a
// burst freed (every thread's arena, and above a raised trim threshold), so hundreds of runs
// that ended would go on holding their memory; it is handed back in one go once requests have
// been quiet for a moment, never in the middle of a burst.
#pragma once

#include <chrono>

namespace vek {

// How long after the last request the heap is released.
inline constexpr std::chrono::milliseconds kHeapReleaseQuiet{500};

// Asks for a release kHeapReleaseQuiet after the last such request. Any thread; never waits.
void release_heap_when_quiet();

// How many releases have run (benchmarks and tests).
unsigned heap_releases_done();

}  // namespace vek
