// Process preparation done before any web view exists.
#pragma once

namespace vek::app {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is unset; any value present, even an
// empty one, is kept.
void prepare_webkit_environment();

// Long command lines make the risk classifier allocate and free blocks of a few megabytes at a
// time. With the allocator's defaults such blocks are mapped and unmapped, and a freed heap top
// is handed back to the kernel, so every assessment faults the same memory in again, which
// costs several times the work itself. The allocator keeps such blocks for reuse instead (a
// bounded amount). Process-wide: call once at start, before other threads run.
void keep_freed_memory_for_reuse();

}  // namespace vek::app
