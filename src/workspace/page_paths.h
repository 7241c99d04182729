// Paths as the page holds them. A path whose bytes are not valid UTF-8 cannot travel as JSON
// text, so it goes out as its lossy display form, a NUL, and a token holding its raw bytes;
// the page shows it and sends it back as it came, and the native side takes the raw bytes
// from the token. No real path holds a NUL, so the form never names another file.
#pragma once

#include <string>
#include <string_view>

namespace vek::workspace {

// display_path of the path when it is valid UTF-8; otherwise the display form followed by
// "\0vek-raw:" and the raw bytes in unpadded base64url.
std::string path_for_page(std::string_view raw);

// The raw bytes of a path the page sent: the token's bytes for the form above, when they
// agree with the display form before it; otherwise the text itself.
std::string path_from_page(std::string_view text);

}  // namespace vek::workspace
