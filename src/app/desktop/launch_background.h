// The launch background: the colour the main window shows before the interface paints, kept
// in ~/.vek-agent/launch-background as "#rrggbb".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::app {

using Rgb = std::array<std::uint8_t, 3>;

// "#" and exactly six hexadecimal digits after trimming surrounding white space.
std::optional<Rgb> parse_hex_color(std::string_view text);

// ~/.vek-agent/launch-background, or nothing without a home directory.
std::optional<std::string> launch_background_path();

// The stored colour, when the file holds one.
std::optional<Rgb> read_launch_background();

// Stores the colour (trimmed, lower case) unless the file already holds it, replacing the
// file whole. Errors: "invalid color: <text>", "app data dir unavailable", or the system's text.
Result<Rgb> store_launch_background(std::string_view color);

}  // namespace vek::app
