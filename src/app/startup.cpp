#include "app/startup.h"

#include <cstdlib>

namespace vek::app {

void prepare_webkit_environment() {
    // The DMA-BUF renderer fails on many virtual and older GPUs.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

}  // namespace vek::app
