// Screenshots and points: a size-bounded JPEG of a tab (viewport or whole page, optionally
// with element labels) and the element under a point read off the last screenshot.
#pragma once

#include <cstdint>

#include "browser/browser_args.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

// A full-page capture is cut to this many device pixels so that its PNG, base64 in one
// DevTools message, stays well under the connection's message limit.
inline constexpr std::uint64_t kFullPageMaxPixels = 8'000'000;

Result<OrderedJson> browser_screenshot(const ShotArgs& args);
Result<OrderedJson> browser_point(const PointArgs& args);

}  // namespace vek::browser
