// Serves the `vekpreview` scheme to the web views: the answers come from app/preview, every
// one with its cache policy, "nosniff" and the preview content-security policy.
#pragma once

#include <webkit2/webkit2.h>

namespace vek::host {

// Registers the scheme on the context. Preview pages get an origin of their own that is
// neither the bundle's nor able to reach the ipc: bridge.
void register_preview_scheme(WebKitWebContext* context);

}  // namespace vek::host
