#include "app/startup.h"

#include <malloc.h>

#include <cstdlib>

namespace vek::app {

void prepare_webkit_environment() {
    // The DMA-BUF renderer fails on many virtual and older GPUs.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

void keep_freed_memory_for_reuse() {
    constexpr int kMapThreshold = 8 << 20;
    constexpr int kTrimThreshold = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace vek::app
