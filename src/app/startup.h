// Process preparation done before any web view exists.
#pragma once

namespace vek::app {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is unset; any value present, even an
// empty one, is kept.
void prepare_webkit_environment();

}  // namespace vek::app
