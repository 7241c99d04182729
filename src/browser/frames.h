// Screencast frames for the live browser view: keeps a screencast running on the default tab
// while somebody polls, and takes a still when the page sends no frames.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

inline constexpr std::chrono::milliseconds kStillAfterSilence{1200};
inline constexpr std::uint32_t kFrameMaxWidth = 1280;
inline constexpr int kFrameQuality = 60;

// The newest frame newer than `since`, or null. Never opens a tab: a session without a tab
// to show answers null.
Result<OrderedJson> browser_frame(std::optional<std::uint64_t> since);

}  // namespace vek::browser
